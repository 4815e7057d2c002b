"""A server that talks a lot, one that is slow to answer, and many starts in a row."""

import os
import pathlib
import signal
import time

import pytest

from faults import fill_data_folder, snapshot
from launcher_harness import port_closed, processes_of, wait_for
from server_scripts import LATE_SERVER, LOUD_SERVER, REPORTING_SERVER
from test_environment_and_readiness import BANNER, WARNING, add_recording_opener


def alive(pid):
    """Whether `pid` runs; a zombie that only waits to be reaped by init does not."""
    try:
        state = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except OSError:
        return False
    return state != "Z"


def peak_memory_kib(pid):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    raise AssertionError("no VmHWM")


def test_a_server_writing_100_mb_does_not_hold_up_the_launcher(install):
    install.write_server(LOUD_SERVER)
    running = install.start()
    try:
        port = install.report()["port"]
        banner = BANNER.format(port=port)
        wait_for(lambda: banner in running.result().out, 60, "banner")
        wait_for(lambda: (install.root / "done.json").exists(), 120, "end of the output")
        if not install.build.windows:
            # The output goes straight from the server to the console; none of it passes
            # through the launcher. AddressSanitizer's shadow memory and quarantine alone take
            # some 30 MiB; either bound is far below the 100 MB held by a launcher that kept it.
            bound = 64 if install.build.name == "sanitize" else 32
            assert peak_memory_kib(running.proc.pid) < bound * 1024
        started = time.monotonic()
        running.signal(signal.SIGINT)
        result = running.wait(30)
        assert time.monotonic() - started < 10
    finally:
        running.close()
    assert result.returncode == 0
    # Every piece arrived whole, and between them exactly the launcher's own lines.
    piece = (b"quillmoor server output\n" * 2731)[:65536]
    assert result.stderr == piece * 800
    assert result.stdout.count(piece) == 800
    assert result.stdout.replace(piece, b"").decode() == banner + "\nShutting down...\n"
    assert port_closed(port)


@pytest.mark.minute
def test_a_server_that_answers_after_50_seconds_gets_the_banner(install):
    opened = add_recording_opener(install)
    install.write_server(LATE_SERVER)
    # Both the server's delay and the measurement count from the launcher's start (once the
    # harness has its port turn), before the launcher's own budget begins: a slow start of node
    # (Wine, load) then costs no margin.
    running, report = install.start_server(
        env=lambda: {"QM_TEST_ANSWER_AT": str(int((time.time() + 50) * 1000))})
    try:
        port = report["port"]
        wait_for(lambda: "Quillmoor is running" in running.result().out, 75, "banner")
        elapsed = time.monotonic() - running.started
        wait_for(opened.exists, 10, "browser opened")
        partial = running.result()
        running.signal(signal.SIGINT)
        result = running.wait(30)
    finally:
        running.close()
    assert 50 <= elapsed < 60, elapsed
    assert partial.out == BANNER.format(port=port)
    assert WARNING not in partial.err
    assert f"http://localhost:{port}/app" in opened.read_text()
    assert result.returncode == 0


def test_fifty_starts_and_interrupts_leave_nothing_behind(install, tmp_path):
    install.write_server(REPORTING_SERVER)
    data = fill_data_folder(install)
    report = install.root / "report.json"
    layout = None
    for cycle in range(50):
        if report.exists():
            report.unlink()
        running = install.start()
        try:
            got = install.report()
            running.signal(signal.SIGINT)
            result = running.wait(30)
        finally:
            running.close()
        assert result.returncode == 0, (cycle, result)
        assert result.out.endswith("\nShutting down...\n"), (cycle, result)
        assert port_closed(got["port"]), cycle
        wait_for(lambda: not processes_of(install), 10, f"end of every process after cycle {cycle}")
        if not install.build.windows:
            wait_for(lambda: not alive(got["pid"]), 10, f"end of the server after cycle {cycle}")
        assert snapshot(install.root / "data") == data, cycle
        now = sorted(p.name for p in install.root.iterdir())
        layout = layout or now
        assert now == layout, cycle
    assert ".write-test" not in os.listdir(install.root / "data")
