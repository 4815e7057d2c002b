"""Black-box fixtures: real install directories with the built launcher of either build, and the
servers on loopback that tests of several files share, one fixture for each."""

import os
import pathlib
import shutil
import signal

import pytest

from launcher_harness import Build, Install
from tls_servers import Nginx, Tinyproxy, TrustedAuthority, loopback_host_name

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD_ROOT = pathlib.Path(os.environ.get("QM_BUILD_ROOT", ROOT / "build"))


def _builds():
    """The builds to run against: native and windows, or those QM_BUILDS names (sanitize is the
    native build with AddressSanitizer and UndefinedBehaviorSanitizer)."""
    wanted = os.environ.get("QM_BUILDS", "native,windows").split(",")
    return [b for b in ("native", "windows", "sanitize") if b in wanted]


def pytest_configure(config):
    # A background job of a script starts with SIGINT ignored, and its children inherit that;
    # a launcher started from a console has the default action, so the tests give it that.
    if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
        signal.signal(signal.SIGINT, signal.default_int_handler)
    config.addinivalue_line("markers", "minute: a case that waits out one of the launcher's minute-long bounds")
    config.addinivalue_line("markers", "rebuild: a case that compiles the launcher again, and so mostly computes")
    config.addinivalue_line("markers", "own_prefix: a Windows case in a Wine prefix of its own, which mostly waits")
    config.addinivalue_line("markers", "xdist_group(name): cases that never run side by side")


def pytest_generate_tests(metafunc):
    if "build" in metafunc.fixturenames:
        metafunc.parametrize("build", _builds(), indirect=True)


@pytest.fixture(scope="session")
def _build_objects():
    objects = {}
    for name in _builds():
        objects[name] = Build.locate(name, BUILD_ROOT, ROOT)
    return objects


@pytest.fixture
def build(request, _build_objects):
    return _build_objects[request.param]


@pytest.fixture
def install(build, tmp_path):
    """An install directory with the launcher and node, but no server script yet."""
    inst = Install.create(build, tmp_path / "Quillmoor")
    inst.add_node()
    return inst


@pytest.fixture(scope="module")
def tls(tmp_path_factory):
    """nginx serving a folder over HTTPS with a certificate of an authority the system trusts,
    also under this machine's name; yields the server and the folder."""
    work = tmp_path_factory.mktemp("tls")
    root = work / "www"
    root.mkdir()
    trusted = TrustedAuthority()
    try:
        nginx = Nginx(work / "nginx", trusted.authority, root, named=loopback_host_name())
        try:
            yield nginx, root
        finally:
            nginx.close()
    finally:
        trusted.close()


@pytest.fixture
def proxy(tmp_path):
    """A forward proxy (tinyproxy) on loopback that asks for no sign-in."""
    p = Tinyproxy(tmp_path / "proxy")
    yield p
    p.close()
