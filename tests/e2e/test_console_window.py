"""Ctrl-C typed into a real console window (the Windows build under Wine, on a virtual X
display with a window manager): the launcher hears the key from its console, the way a user's
Ctrl-C reaches it, rather than as a signal sent to its process."""

import itertools
import json
import os
import select
import shutil
import subprocess
import time

import pytest

from availability import other_platform, unavailable
from launcher_harness import Install, port_closed, wait_for, without_wine
from server_scripts import IGNORING_SERVER
from test_environment_and_readiness import BANNER, add_recording_opener

_titles = itertools.count()


def _started(args, log, env=None):
    return subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                            env=env, start_new_session=True)


def _stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


@pytest.fixture
def display(build, tmp_path):
    """A virtual X display of this case's own, on a number Xvfb finds free, with a window
    manager on it; both end with the case."""
    if not build.windows:
        other_platform("a console window with its own keyboard is the Windows build's")
    missing = [t for t in ("Xvfb", "openbox", "xdotool", "wmctrl") if shutil.which(t) is None]
    if missing:
        unavailable(f"{', '.join(missing)} not installed (scripts/install-deps installs them)")
    log = open(tmp_path / "display.log", "w+b")
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
                             "-nolisten", "tcp"], stdin=subprocess.DEVNULL, stdout=log,
                            stderr=subprocess.STDOUT, pass_fds=(write_end,), start_new_session=True)
    os.close(write_end)
    wm = None
    try:
        number = b""
        deadline = time.monotonic() + 60
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            assert left > 0 and xvfb.poll() is None, f"Xvfb gave no display: {_log(log)}"
            if select.select([read_end], [], [], left)[0]:
                chunk = os.read(read_end, 16)
                assert chunk, f"Xvfb gave no display: {_log(log)}"
                number += chunk
        env = dict(os.environ, DISPLAY=f":{int(number)}")
        wm = _started(["openbox", "--sm-disable"], log, env)
        wait_for(lambda: subprocess.run(["wmctrl", "-m"], env=env, capture_output=True).returncode
                 == 0, 60, f"window manager: {_log(log)}")
        yield env["DISPLAY"]
    finally:
        os.close(read_end)
        if wm is not None:
            _stop(wm)
        _stop(xvfb)
        log.close()


def _log(log):
    log.flush()
    return open(log.name, "rb").read().decode(errors="replace")


WINESERVER = "/usr/lib/wine/wineserver"


@pytest.fixture
def window_prefix(build, display):
    """A Wine prefix of the case's own, its wineserver started afresh on the display and ended
    with the case. Wine's desktop process, which the first program of a wineserver starts,
    decides for every later window whether it is drawn on X: under the prefix of the rest of
    the suite it is already running without a display."""
    prefix = build.wine_prefix.parent / "wine-window"
    env = dict(os.environ, WINEPREFIX=str(prefix))
    # What an earlier run left behind may still be bound to a display that is gone.
    subprocess.run([WINESERVER, "-k"], env=env, capture_output=True, timeout=60)
    subprocess.run([WINESERVER, "-w"], env=env, capture_output=True, timeout=60)
    yield {"WINEPREFIX": str(prefix), "DISPLAY": display}
    subprocess.run([WINESERVER, "-k"], env=env, capture_output=True, timeout=60)
    subprocess.run([WINESERVER, "-w"], env=env, capture_output=True, timeout=60)


def _window(title, env):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                           env=env, capture_output=True, text=True)
    return found.stdout.split()[0] if found.returncode == 0 and found.stdout.split() else None


def test_ctrl_c_typed_into_the_console_window_stops_a_server_that_ignores_it(build, window_prefix,
                                                                          tmp_path):
    helper = build.exe.parent / "new_console.exe"
    if not helper.is_file():
        unavailable(f"{helper} is missing: the windows preset builds it")
    inst = Install.create(build, tmp_path / "q")
    inst.add_node()
    inst.write_server(IGNORING_SERVER)
    opened = add_recording_opener(inst)
    out, err = tmp_path / "launcher.out", tmp_path / "launcher.err"
    title = f"qm-console-{os.getpid()}-{next(_titles)}"
    env = build.env(window_prefix)
    with open(tmp_path / "new_console.log", "w+b") as log:
        console = _started(build.command(helper, [title, build.native_path(out),
                                                  build.native_path(err), inst.native(build.exe_name)]),
                           log, env)
        try:
            def launcher_said():
                return out.read_bytes().decode(errors="replace") if out.exists() else ""

            def until(predicate, timeout, what):
                def met():
                    assert console.poll() is None, (
                        f"the launcher ended before {what}: {console.returncode}, "
                        f"{launcher_said()!r}, {_log(log)}")
                    return predicate()
                wait_for(met, timeout, what)

            report_file = inst.root / "report.json"
            until(report_file.exists, 120, "the server's report")
            # Past the banner and the browser opener's start: a Ctrl-C that meets a process
            # start half done under Wine leaves a stuck launcher behind.
            until(lambda: opened.exists() and "Close this window" in launcher_said(), 60,
                  "the banner and the browser opener")
            port = json.loads(report_file.read_text())["port"]
            window = []
            until(lambda: window.append(_window(title, env)) or window[-1], 60,
                  f"a visible window titled {title}")
            # The key goes to the window as a user's would; should the window not take keys yet,
            # the key is typed again, within a bound. Once the launcher has answered, the window
            # goes with it, and the wait is for the launcher's end alone.
            def answered():
                return "Shutting down" in launcher_said() or console.poll() is not None

            typed = 0
            deadline = time.monotonic() + 60
            while not answered():
                assert time.monotonic() < deadline, f"Ctrl-C typed {typed} times: {launcher_said()!r}"
                key = subprocess.run(["xdotool", "key", "--window", window[-1], "ctrl+c"], env=env,
                                     capture_output=True, text=True)
                assert key.returncode == 0 or answered(), f"xdotool: {key.stderr}"
                typed += 1
                wait_until = time.monotonic() + 5
                while not answered() and time.monotonic() < wait_until:
                    time.sleep(0.05)
            console.wait(60)
        finally:
            if console.poll() is None:
                os.killpg(console.pid, 9)
                console.wait()
    said = launcher_said()
    assert console.returncode == 0, (console.returncode, said, err.read_bytes())
    assert BANNER.format(port=port) in said, said
    assert said.endswith("\nShutting down...\n"), said
    assert said.count("Shutting down") == 1, said
    assert b"Error" not in without_wine(build, err.read_bytes())
    assert port_closed(port), "the server still listens after the Ctrl-C"
