"""A second start of an install directory whose launcher runs: it sends the user to that one's
application instead of starting a second server on the same data folder."""

import signal
import subprocess
import time
import urllib.request

import pytest

from launcher_harness import (Install, _port_turn, opener_args, opener_on_path, opens_of,
                              processes_of, wait_for)
from server_scripts import REPORTING_SERVER, SILENT_SERVER

WARNING = "Warning: server did not respond within 60 seconds. The URL may not work yet.\n"

# REPORTING_SERVER that first notes its start in the data folder, as an application keeps its
# state there.
COUNTING_SERVER = r"""
require('fs').appendFileSync(require('path').join(process.env.DATA_DIR, 'starts.txt'),
                             process.pid + '\n');
""" + REPORTING_SERVER


def already_running(port):
    return f"Quillmoor is already running at http://localhost:{port}/app\n"


def answers(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=10) as response:
        return response.status == 200


def starts(install):
    path = install.root / "data" / "starts.txt"
    return path.read_text().split() if path.exists() else []


def stop(running):
    running.signal(signal.SIGINT)
    return running.wait(30)


def test_a_second_start_sends_the_user_to_the_running_one(install, tmp_path):
    install.write_server(COUNTING_SERVER)
    opened, env = opener_on_path(install.build, tmp_path / "opener")
    first, report = install.start_server()
    try:
        port = report["port"]
        with opens_of(install.root / "data") as data_opens:
            second = install.run(env=env, timeout=30)
            assert data_opens() == 0, "the second start touched the data folder"
        assert second.returncode == 0, second
        assert second.out == already_running(port)
        assert second.err == ""
        wait_for(opened.exists, 10, "the browser opener's start")
        assert opened.read_text().split() == opener_args(install.build, f"http://localhost:{port}/app")
        assert first.proc.poll() is None, first.result()
        assert answers(port)
        assert len(starts(install)) == 1
        assert len(processes_of(install, b"server.js")) == 1
        result = stop(first)
    finally:
        first.close()
    assert result.returncode == 0, result


def test_after_the_first_launcher_ended_a_start_runs_its_own_server(install):
    """Ended by Ctrl-C, the first launcher took its server with it: the next start starts its
    own. (A launcher killed from outside leaves its server running: test_left_server.py.)"""
    install.write_server(COUNTING_SERVER)
    first, report = install.start_server()
    try:
        assert stop(first).returncode == 0
        (install.root / "report.json").unlink()
        second, again = install.start_server()
        try:
            assert "already running" not in second.result().out
            assert again["pid"] != report["pid"]
            assert len(starts(install)) == 2
            result = stop(second)
        finally:
            second.close()
    finally:
        first.close()
    assert result.returncode == 0, result


def test_two_install_directories_run_two_servers(build, tmp_path):
    installs = []
    for name in ("one", "two"):
        inst = Install.create(build, tmp_path / name)
        inst.add_node()
        inst.write_server(COUNTING_SERVER)
        installs.append(inst)
    runs = []
    try:
        reports = []
        for inst in installs:
            running, report = inst.start_server()
            runs.append(running)
            reports.append(report)
        assert reports[0]["port"] != reports[1]["port"]
        for inst, running, report in zip(installs, runs, reports):
            assert running.proc.poll() is None, running.result()
            assert answers(report["port"])
            assert len(starts(inst)) == 1
        results = [stop(r) for r in runs]
    finally:
        for r in runs:
            r.close()
    assert [r.returncode for r in results] == [0, 0], results


@pytest.mark.minute
def test_a_url_that_never_answers_is_waited_for_sixty_seconds_from_its_writing(install, tmp_path):
    """The first launcher's server accepts and never answers: the second start gives up when the
    first's own readiness budget ends, not 60 s after its own start."""
    install.write_server(SILENT_SERVER)
    opened, env = opener_on_path(install.build, tmp_path / "opener")
    first, report = install.start_server()
    try:
        time.sleep(10)
        started = time.monotonic()
        second = install.run(env=env, timeout=90)
        waited = time.monotonic() - started
        assert second.returncode == 0, second
        assert second.out == already_running(report["port"])
        assert second.err == WARNING
        # The first wrote its URL before its server started, which under Wine takes seconds.
        assert 30 < waited < 57, waited
        time.sleep(1)
        assert not opened.exists()
        assert first.proc.poll() is None, first.result()
        result = stop(first)
    finally:
        first.close()
    assert result.returncode == 0, result


# Ends with status 7 before it ever listens.
EARLY_ENDING_SERVER = r"""
process.exit(7);
"""

# Answers, and ends with status 3 a second after its first request, the readiness probe's.
LATE_ENDING_SERVER = r"""
const http = require('http');
const server = http.createServer((req, res) => {
  res.end('ok');
  setTimeout(() => process.exit(3), 1000);
});
server.listen(Number(process.env.PORT), '127.0.0.1');
"""


@pytest.mark.parametrize("server, error", [
    (EARLY_ENDING_SERVER, "Error: server exited before it was ready\n"),
    (LATE_ENDING_SERVER, "Error: server exited with code 3\n"),
], ids=["before-ready", "after-ready"])
def test_a_start_beside_a_launcher_at_its_enter_prompt_runs_its_own_server(install, server, error):
    """A launcher at its fatal exit's prompt runs no server: a second start is not sent to its
    URL (which would wait out the readiness budget for a port that never answers) but starts
    its own."""
    install.write_server(server)
    with _port_turn():
        first = install.start(stdin=subprocess.PIPE)
    try:
        wait_for(lambda: "Press Enter to exit...\n" in first.result().out, 60, "the first's prompt")
        assert first.result().err == error, first.result()
        install.write_server(COUNTING_SERVER)
        second, report = install.start_server()
        try:
            assert "already running" not in second.result().out, second.result()
            assert answers(report["port"])
            assert len(starts(install)) == 1
            result = stop(second)
        finally:
            second.close()
        assert result.returncode == 0, result
        # The first still waits at its prompt, and ends once a line comes.
        assert first.proc.poll() is None, first.result()
        first.proc.stdin.write(b"\n")
        first.proc.stdin.flush()
        ended = first.wait(30)
    finally:
        first.close()
    assert ended.returncode == 1, ended
    assert ended.err == error, ended
    assert ended.out.endswith("Press Enter to exit...\n"), ended
