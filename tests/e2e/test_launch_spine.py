"""The launch sequence's start, fatal exit, server process and shutdown, on both builds."""

import json
import os
import signal
import subprocess
import time

import pytest

from availability import other_platform
from launcher_harness import Install, free_port, port_closed, processes_of
from servers import FAILING_SERVER, IGNORING_SERVER, REPORTING_SERVER

INCOMPLETE = "The portable build is incomplete or corrupted.\n"


def expect_missing(result, what, path):
    assert result.returncode == 1
    assert result.err == f"Error: {what} not found at {path}\n{INCOMPLETE}"
    assert result.out == "Press Enter to exit...\n"


def marker_script(build, marker):
    """A server script that writes `marker`, an absolute path whatever its working folder."""
    return f"require('fs').writeFileSync({json.dumps(build.native_path(marker))}, 'yes');"


# Each ends the launch at a missing file, whatever standard input holds.
MISSING_FILE_CASES = [
    # node in place, server script in place, standard input
    pytest.param(False, True, b"", id="node-eof"),
    pytest.param(False, True, b"\n", id="node-enter"),
    pytest.param(False, True, b"typed text\r\nmore\n", id="node-text"),
    pytest.param(True, False, b"", id="script-eof"),
]


@pytest.mark.parametrize("with_node, with_script, stdin", MISSING_FILE_CASES)
def test_a_missing_file_ends_the_launch_before_the_server(build, tmp_path, with_node, with_script, stdin):
    inst = Install.create(build, tmp_path / "q")
    marker = tmp_path / "started.txt"
    if with_node:
        inst.add_node()
    if with_script:
        inst.write_server(marker_script(build, marker))
    result = inst.run(stdin=stdin, timeout=30)
    if with_node:
        expect_missing(result, "server.js", inst.native("app", "server.js"))
    else:
        expect_missing(result, "node.exe" if build.windows else "node", inst.native(*build.node_rel))
        # Not even a node found elsewhere (on the PATH) ran the script; once the install has its
        # own, the same script does write the marker.
        assert not marker.exists()
        inst.add_node()
        inst.run(timeout=60)
        assert marker.read_text() == "yes"


def test_fatal_exit_waits_for_enter(install):
    running = install.start(stdin=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 60
        while "Press Enter to exit...\n" not in running.result().out:
            assert running.proc.poll() is None, running.result()
            assert time.monotonic() < deadline, running.result()
            time.sleep(0.05)
        # The prompt is out and no line has come: the launcher waits.
        time.sleep(2)
        assert running.proc.poll() is None, running.result()
        running.proc.stdin.write(b"\n")
        running.proc.stdin.flush()
        result = running.wait(30)
    finally:
        running.close()
    assert result.returncode == 1
    assert result.out == "Press Enter to exit...\n"


def test_server_gets_its_surroundings(build, tmp_path):
    inst = Install.create(build, tmp_path / "Quill moor é ü")
    inst.add_node()
    inst.write_server(REPORTING_SERVER)
    running = inst.start(args=["--ignored", "arg with space"])
    try:
        report = inst.report()
        assert report["cwd"] == inst.native()
        assert report["argv"] == [inst.native("app", "server.js")]
        assert report["stdin"] == ""
        running.signal(signal.SIGINT)
        result = running.wait(30)
    finally:
        running.close()
    assert result.returncode == 0
    assert "server out\n" in result.out
    assert "server err\n" in result.err
    assert result.out.endswith("\nShutting down...\n")


def test_output_is_utf8_with_lf_line_ends(build, tmp_path):
    inst = Install.create(build, tmp_path / "Grüße 日本")
    result = inst.run(timeout=30)
    assert "\r" not in result.out + result.err
    assert inst.native(*build.node_rel) in result.err
    assert "Grüße 日本".encode() in result.stderr


def test_server_ending_by_itself_ends_the_launcher_with_zero(install):
    install.write_server(FAILING_SERVER)
    result = install.run(timeout=60)
    assert result.returncode == 0
    # After the banner, nothing of the launcher's own follows the server's last words.
    assert result.out.endswith("Close this window to stop the server.\n\nabout to fail\n")
    assert result.err == "failing now\n"


def shutdown_signals(build):
    if build.windows:
        return [signal.SIGINT]
    return [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]


@pytest.mark.parametrize("server", ["obliging", "ignoring"])
@pytest.mark.parametrize("to_group", [False, True], ids=["launcher", "group"])
def test_console_events_stop_the_server(build, tmp_path, to_group, server):
    for sig in shutdown_signals(build):
        inst = Install.create(build, tmp_path / f"q-{sig.name}")
        inst.add_node()
        inst.write_server(IGNORING_SERVER if server == "ignoring" else REPORTING_SERVER)
        running = inst.start()
        try:
            port = inst.report()["port"]
            if server == "ignoring":
                # The server has the event first and goes on: only the launcher's forced
                # termination can end it.
                for pid in processes_of(inst, b"server.js"):
                    os.kill(pid, sig)
                ignored = inst.root / "ignored.txt"
                wait_until(lambda: ignored.exists() and sig.name in ignored.read_text(), f"{sig.name} ignored")
                assert not port_closed(port, timeout=0), sig
            (running.signal_group if to_group else running.signal)(sig)
            result = running.wait(30)
        finally:
            running.close()
        assert result.returncode == 0, (sig, result)
        assert "server out\n" in result.out, sig
        assert result.out.endswith("\nShutting down...\n"), sig
        assert result.out.count("Shutting down") == 1, sig
        assert port_closed(port), f"the server still listens after {sig.name}"


def wait_until(predicate, what, timeout=20):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, f"no {what} within {timeout} s"
        time.sleep(0.05)


def test_interrupt_before_the_watcher_ends_the_launcher_at_once(install):
    # The fatal exit's prompt waits on a pipe that never delivers: only the default
    # handling of the interrupt can end the launcher now.

    build = install.build
    proc = subprocess.Popen(build.command(install.exe), stdin=subprocess.PIPE,
                            stdout=open(install.root / "o.txt", "wb"),
                            stderr=open(install.root / "e.txt", "wb"), env=build.env())
    try:
        deadline = time.monotonic() + 30
        while b"Press Enter" not in (install.root / "o.txt").read_bytes():
            assert time.monotonic() < deadline, "no prompt"
            time.sleep(0.05)
        proc.send_signal(signal.SIGINT)
        rc = proc.wait(15)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    # Killed by the signal on POSIX. Wine's default console control handler ends the process
    # with exit code 0 (it logs "Terminating process ... on event 0"), where Windows would give
    # STATUS_CONTROL_C_EXIT; either way not the 1 that the prompt's end would give.
    assert rc == (0 if build.windows else -signal.SIGINT)
    assert b"Shutting down" not in (install.root / "o.txt").read_bytes()


def test_long_install_path_is_handled_on_windows(build, tmp_path):
    """The launcher finds itself and its files through extended-length paths. Wine 8 cannot
    start a program whose full path is longer than MAX_PATH (CreateProcessW expands the name
    into a MAX_PATH buffer), so the server start itself is not exercised here."""
    if not build.windows:
        other_platform("extended-length paths are a Windows matter")
    deep = tmp_path
    while len(build.native_path(deep)) < 300:
        deep = deep / ("long-folder-name-" + "x" * 30)
    inst = Install.create(build, deep / "q")
    result = inst.run(timeout=30, cwd=tmp_path)
    expect_missing(result, "node.exe", inst.native(*build.node_rel))
    assert len(inst.native(*build.node_rel)) > 260
    inst.add_node()
    result = inst.run(timeout=30, cwd=tmp_path)
    expect_missing(result, "server.js", inst.native("app", "server.js"))
