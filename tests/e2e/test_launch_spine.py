"""The launch sequence's start, fatal exit, server process and shutdown, on both builds."""

import contextlib
import json
import os
import pathlib
import signal
import subprocess
import time

import pytest

from availability import other_platform
from launcher_harness import Install, free_port, port_closed, processes_of, wait_for, without_wine
from server_scripts import DYING_SERVER, FAILING_SERVER, IGNORING_SERVER, INTERRUPTED_SERVER, REPORTING_SERVER
from test_environment_and_readiness import add_recording_opener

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
        second = inst.run(timeout=60)
        # The script writes the marker and ends, before it ever listens.
        assert (second.returncode, second.err) == (1, "Error: server exited before it was ready\n"), second
        assert marker.read_text() == "yes", second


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
    # Input waits on the launcher's own standard input: the server must see none of it.
    running = inst.start(args=["--ignored", "arg with space"], stdin=b"typed ahead\n")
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


SERVER_ENDINGS = [
    # QM_TEST_END for the server, the launcher's stdin, its exit code, its line after the
    # server's last words, and the platform the case belongs to (None: both).
    pytest.param("3", b"\n", 1, "Error: server exited with code 3\n", None, id="status-3-enter"),
    pytest.param("3", b"", 1, "Error: server exited with code 3\n", None, id="status-3-eof"),
    pytest.param("0", b"", 0, None, None, id="status-0"),
    pytest.param("SIGKILL", b"", 1, "Error: server was ended by signal 9\n", "posix", id="signal"),
    pytest.param("-1073741819", b"", 1, "Error: server exited with code 0xC0000005\n", "windows",
                 id="ntstatus"),
]


@pytest.mark.parametrize("end, stdin, code, line, only", SERVER_ENDINGS)
def test_server_ending_by_itself_after_it_was_ready(install, end, stdin, code, line, only):
    if only is not None and only != ("windows" if install.build.windows else "posix"):
        other_platform(f"a {only} matter")
    install.write_server(FAILING_SERVER)
    add_recording_opener(install)
    result = install.run(stdin=stdin, env={"QM_TEST_END": end}, timeout=60)
    assert result.returncode == code, result
    # After the banner, the server's last words, then only the launcher's error and prompt.
    last_words = "Close this window to stop the server.\n\nabout to fail\n"
    if line is None:
        assert result.out.endswith(last_words)
        assert result.err == "failing now\n"
    else:
        assert result.out.endswith(last_words + "Press Enter to exit...\n")
        assert result.err == "failing now\n" + line


@contextlib.contextmanager
def launcher_on_open_stdin(install, env=None):
    """The launcher with a stdin pipe that delivers nothing until written to, so a prompt
    really waits."""
    build = install.build
    out, err = install.root / "o.txt", install.root / "e.txt"
    with open(out, "wb") as o, open(err, "wb") as e:
        proc = subprocess.Popen(build.command(install.exe), stdin=subprocess.PIPE, stdout=o,
                                stderr=e, env=build.env(env))
    try:
        yield proc, out, err
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        proc.stdin.close()


def launcher_err(install, err):
    """What the launcher wrote to the standard error file: under Wine the browser hand-off's own
    diagnostics land there too, after the launcher's last line."""
    return without_wine(install.build, err.read_bytes()).decode("utf-8")


def wait_for_prompt(out, timeout=60):
    deadline = time.monotonic() + timeout
    while b"Press Enter" not in out.read_bytes():
        assert time.monotonic() < deadline, "no prompt"
        time.sleep(0.05)


def test_prompt_after_the_server_ended_waits_for_enter(install):
    install.write_server(FAILING_SERVER)
    add_recording_opener(install)
    with launcher_on_open_stdin(install) as (proc, out, err):
        wait_for_prompt(out)
        time.sleep(1)
        assert proc.poll() is None, "the launcher did not wait at the prompt"
        proc.stdin.write(b"\n")
        proc.stdin.flush()
        assert proc.wait(15) == 1
    assert launcher_err(install, err).endswith("Error: server exited with code 3\n")


# What has ended the launch when the interrupt comes at its Enter prompt (no server script: the
# watcher never started), and the launcher's last line on standard error.
PROMPT_INTERRUPTS = [
    pytest.param(None, "Error: server.js not found at {script}\n" + INCOMPLETE, id="before-the-watcher"),
    pytest.param(DYING_SERVER, "Error: server exited before it was ready\n", id="before-ready"),
    pytest.param(FAILING_SERVER, "Error: server exited with code 3\n", id="after-ready"),
]


@pytest.mark.parametrize("server, line", PROMPT_INTERRUPTS)
def test_interrupt_at_the_prompt_is_the_systems(install, server, line):
    """The prompt waits on a pipe that never delivers: only the system's default handling of the
    interrupt can end the launcher now."""
    if server is not None:
        install.write_server(server)
        add_recording_opener(install)
    with launcher_on_open_stdin(install) as (proc, out, err):
        wait_for_prompt(out)
        proc.send_signal(signal.SIGINT)
        rc = proc.wait(15)
    assert launcher_err(install, err).endswith(line.format(script=install.native("app", "server.js")))
    assert b"Shutting down" not in out.read_bytes()
    # Killed by the signal on POSIX. Wine's default console control handler ends the process
    # with exit code 0 (it logs "Terminating process ... on event 0"), where Windows would give
    # STATUS_CONTROL_C_EXIT; either way not the 1 that the prompt's end would give, and the
    # missing shutdown line tells the system's end from the watcher's.
    assert rc == (0 if install.build.windows else -signal.SIGINT)


def server_unix_pid(install, report):
    """The Unix process of the server: under Wine the pid it reports is a Windows one."""
    if not install.build.windows:
        return report["pid"]
    found = processes_of(install, b"node.exe")
    assert len(found) == 1, found
    return found[0]


def has_ended(pid):
    """Whether the process `pid` has ended (a zombie counts: its parent has yet to collect it)."""
    try:
        stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except FileNotFoundError:
        return True
    return stat.rsplit(")", 1)[1].split()[0] in ("Z", "X")


@pytest.mark.parametrize("server_first", [False, True], ids=["together", "server-first"])
def test_interrupt_the_server_answers_by_exiting_is_a_shutdown(install, server_first):
    """The console gives Ctrl-C to the server too; one that exits with an error of its own
    before the launcher has acted is still being shut down. The launcher's own Ctrl-C follows
    the server's end at once: the launcher gives it a short grace only."""
    install.write_server(INTERRUPTED_SERVER)
    opened = add_recording_opener(install)
    for attempt in range(3):
        (install.root / "report.json").unlink(missing_ok=True)
        opened.unlink(missing_ok=True)
        running = install.start()
        try:
            report = install.report(running=running)
            # Past the banner, and past the browser opener's start: under Wine a Ctrl-C that
            # meets a process start half done leaves a stuck copy of the launcher behind.
            deadline = time.monotonic() + 30
            while not opened.exists():
                assert time.monotonic() < deadline, f"no browser opened: {running.result()}"
                time.sleep(0.05)
            if server_first:
                pid = server_unix_pid(install, report)
                os.kill(pid, signal.SIGINT)
                deadline = time.monotonic() + 10
                while not has_ended(pid):
                    assert time.monotonic() < deadline, "the server did not end on its Ctrl-C"
                    time.sleep(0.005)
                running.signal(signal.SIGINT)
            else:
                running.signal_group(signal.SIGINT)
            result = running.wait(30)
        finally:
            running.close()
        assert result.returncode == 0, (attempt, result)
        assert result.out.endswith("\nShutting down...\n"), (attempt, result)
        assert "Error" not in result.err, (attempt, result)
        assert port_closed(report["port"])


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
                wait_for(lambda: ignored.exists() and sig.name in ignored.read_text(), 20, f"{sig.name} ignored")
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
