"""Ending a case that cannot run: in CI (CI=true) that is a failure with its reason, for a CI
run must run every case of its platform; elsewhere a skip. A case of the other platform skips
everywhere."""

import os

import pytest


def in_ci():
    """Whether this run is CI's: the CI variable set to anything but empty, 0 or false."""
    return os.environ.get("CI", "").strip().lower() not in ("", "0", "false")


def unavailable(reason):
    """Ends the case for want of a tool, a privilege or a fixture: a failure in CI, else a skip."""
    __tracebackhide__ = True
    if in_ci():
        pytest.fail(f"cannot run here (CI=true requires it): {reason}", pytrace=False)
    pytest.skip(reason)


def other_platform(reason):
    """Ends a case that belongs to the other build's platform: a skip, in CI too."""
    __tracebackhide__ = True
    pytest.skip(reason)
