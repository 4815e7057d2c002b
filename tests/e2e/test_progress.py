"""The live progress line in a real terminal: shown while a slow download runs, gone from the
screen afterwards, so that only the provisioning lines remain."""

import os
import re
import shlex
import shutil
import signal
import subprocess
import time

import pytest

from archive_server import ArchiveServer
from availability import unavailable
from launcher_harness import Install
from runtime_archives import node_archive
from server_scripts import REPORTING_SERVER
from test_provisioning import CACHE, downloading, mb, run_until_ready, temp_folder, write_manifest

PROGRESS = re.compile(r"^  \d+(\.\d)? [kMGT]?B( of \d+(\.\d)? [kMGT]?B \(\d+%\))?(  .*/s.*)?$")
RATE_AND_TIME = re.compile(r" of .*\(\d+%\)  \d+(\.\d)? [kMGT]?B/s  \d+:\d\d left$")
DOWNLOAD_SECONDS = 2.5


class Tmux:
    """A tmux server of the test's own, with one detached session of a fixed size."""

    def __init__(self, tmp_path):
        self.socket = str(tmp_path / "tmux.sock")

    def __call__(self, *args, check=True):
        return subprocess.run(["tmux", "-S", self.socket, *args], capture_output=True, text=True,
                              timeout=10, check=check)

    def start(self, command, cwd):
        self("-f", "/dev/null", "new-session", "-d", "-s", "qm", "-x", "160", "-y", "50",
             "-c", str(cwd), command)
        # The pane stays after the launcher ends, so its last screen can still be read.
        self("set-option", "-t", "qm", "remain-on-exit", "on")

    def screen(self):
        return self("capture-pane", "-p", "-t", "qm").stdout.split("\n")

    def pane_dead(self):
        return self("display-message", "-p", "-t", "qm", "#{pane_dead}").stdout.strip() == "1"

    def close(self):
        self("kill-server", check=False)


@pytest.fixture
def tmux(tmp_path):
    if shutil.which("tmux") is None:
        unavailable("tmux is not installed")
    t = Tmux(tmp_path)
    try:
        t("-f", "/dev/null", "new-session", "-d", "-s", "probe", "true")
    except (subprocess.SubprocessError, OSError) as e:
        unavailable(f"tmux cannot run here: {e}")
    yield t
    t.close()


def test_progress_shows_while_downloading_and_leaves_only_the_lines(build, tmux, tmp_path):
    node = node_archive(build, CACHE)
    server = ArchiveServer()
    try:
        url = server.serve("/node.zip", body=node.data, rate=int(len(node.data) / DOWNLOAD_SECONDS))
        inst = Install.create(build, tmp_path / "q")
        inst.write_server(REPORTING_SERVER)
        write_manifest(inst, node={"url": url, "sha256": node.sha256})
        _, env = temp_folder(build, tmp_path)
        # Under Wine the terminal is the Windows console of the launcher.
        env = build.env(env)
        variables = [f"{k}={env[k]}" for k in ("TMPDIR", "WINEPREFIX") if k in env]
        tmux.start(shlex.join(["env", *variables, *build.command(inst.exe)]), tmp_path)

        seen = []
        deadline = time.monotonic() + 60
        while not (inst.root / "report.json").exists():
            assert time.monotonic() < deadline, "\n".join(tmux.screen())
            assert not tmux.pane_dead(), "\n".join(tmux.screen())
            seen += [line for line in tmux.screen() if PROGRESS.match(line)]
            time.sleep(0.05)
        screen = tmux.screen()
        tmux("send-keys", "-t", "qm", "C-c")
        stop = time.monotonic() + 30
        while not tmux.pane_dead() and time.monotonic() < stop:
            time.sleep(0.1)
    finally:
        server.close()

    assert len(seen) >= 5, seen
    assert any(RATE_AND_TIME.search(line) for line in seen), seen
    total = re.search(r" of (\S+ \S+) ", seen[-1]).group(1)
    assert all(f" of {total} " in line for line in seen if " of " in line), seen
    expected = (downloading("Node.js", url) + f"Extracting Node.js ({mb(len(node.data))} MB)...\n"
                + "Node.js ready.\n\n").split("\n")[:-1]
    assert screen[:len(expected)] == expected, screen
    leftovers = [line for line in screen if PROGRESS.match(line) or "entries written" in line]
    assert leftovers == [], screen


def test_a_slow_download_to_a_file_writes_only_the_lines(build, tmp_path):
    node = node_archive(build, CACHE)
    server = ArchiveServer()
    try:
        url = server.serve("/node.zip", body=node.data, rate=int(len(node.data) / 1.5))
        inst = Install.create(build, tmp_path / "q")
        inst.write_server(REPORTING_SERVER)
        write_manifest(inst, node={"url": url, "sha256": node.sha256})
        _, env = temp_folder(build, tmp_path)
        _, result = run_until_ready(inst, env)
    finally:
        server.close()
    expected = (downloading("Node.js", url) + f"Extracting Node.js ({mb(len(node.data))} MB)...\n"
                + "Node.js ready.\n\n")
    assert result.stdout.startswith(expected.encode())
    assert b"\r" not in result.stdout and b"\x1b" not in result.stdout
    assert b" of " not in result.stdout
