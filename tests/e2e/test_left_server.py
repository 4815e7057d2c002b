"""A launcher ended by force leaves its server running; the next start of its install directory
ends that server, and only that one, before it starts its own."""

import os
import pathlib
import signal
import subprocess
import time
import urllib.request

import pytest

from availability import other_platform, unavailable
from launcher_harness import processes_of, wait_for
from test_other_users_files import other_user

# Notes its start in the data folder, writes report.json (its port, its id and its parent's, the
# launcher's) and listens on PORT until it is ended. It prints nothing, so the launcher's lines
# are all the output holds.
SERVER = r"""
const fs = require('fs');
const http = require('http');
const path = require('path');
fs.appendFileSync(path.join(process.env.DATA_DIR, 'starts.txt'), process.pid + '\n');
const server = http.createServer((req, res) => { res.end('ok'); });
server.listen(Number(process.env.PORT), '127.0.0.1', () => {
  fs.writeFileSync('report.json', JSON.stringify(
      {port: server.address().port, pid: process.pid, ppid: process.ppid}));
});
"""

# Stays until it is ended, having written its id (as its platform counts them) to the file named
# by its one argument.
WAITING_NODE = r"""
require('fs').writeFileSync(process.argv[2], String(process.pid));
setInterval(() => {}, 1000);
"""


def ended_line(pid):
    return (f"Ended the Quillmoor server (process {pid}) that an earlier start left running "
            "without its launcher.\n")


def answers(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=10) as response:
        return response.status == 200


def end_launcher_alone(install, running, report):
    """Ends the launcher by force and leaves its server be: SIGKILL on POSIX, TerminateProcess
    of quillmoor.exe under Wine, whose id the server reported as its parent's. Wine's taskkill /F
    does the same but does not wait for the end; end_process.exe waits for the end the system
    signals, by which Wine's server has let go of the launcher's handles and locks."""
    build = install.build
    if build.windows:
        helper = build.exe.parent / "end_process.exe"
        if not helper.is_file():
            unavailable(f"{helper} is missing: the windows preset builds it")
        done = subprocess.run(build.command(helper, [str(report["ppid"])]), env=build.env(),
                              capture_output=True, timeout=60)
        assert done.returncode == 0 and b"ended" in done.stdout, done
    else:
        running.signal(signal.SIGKILL)
    running.proc.wait(30)


def servers_of(install):
    return processes_of(install, b"server.js")


def starts(install):
    path = install.root / "data" / "starts.txt"
    return path.read_text().split() if path.exists() else []


def stop(running):
    """Ctrl-C once the banner is out."""
    wait_for(lambda: "Close this window" in running.result().out, 60, "the banner")
    running.signal(signal.SIGINT)
    return running.wait(30)


def test_the_next_start_ends_the_server_a_killed_launcher_left_and_serves_on_its_port(install):
    install.write_server(SERVER)
    first, report = install.start_server()
    try:
        end_launcher_alone(install, first, report)
        assert answers(report["port"])
        assert len(servers_of(install)) == 1
        (install.root / "report.json").unlink()
        second, again = install.start_server()
        try:
            out = second.result().out
            assert out.startswith(ended_line(report["pid"])), out
            assert out.count("earlier start") == 1, out
            assert again["pid"] != report["pid"]
            # The first free port again: the one the ended server held.
            assert again["port"] == report["port"]
            assert answers(again["port"])
            # Ended and waited for; under Wine its Unix process may take a moment more to go.
            wait_for(lambda: len(servers_of(install)) == 1, 5, "the first server's end")
            assert len(starts(install)) == 2
            result = stop(second)
        finally:
            second.close()
    finally:
        first.close()
    assert result.returncode == 0, result
    assert result.err == "", result
    wait_for(lambda: servers_of(install) == [], 10, "the server's end")


class Bystander:
    """A process of the test's that a hand-written record names: this install directory's own
    node, or a program that is not the server; its id and creation time as the system tells
    them."""

    def __init__(self, install, kind, workdir):
        build = install.build
        self.build = build
        self._out = open(workdir / f"{kind}.out", "w+b")
        if kind == "other-users-node":
            # The runtime's very file, by the path it links to: the install directory is its
            # owner's alone.
            user = other_user()
            self.proc = subprocess.Popen(
                [str(build.node), "-e", "console.log(process.pid); setInterval(() => {}, 1000)"],
                user=user.pw_uid, group=user.pw_gid, extra_groups=[], cwd="/",
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, start_new_session=True)
            self.pid = int(self.proc.stdout.readline())
            self.proc.stdout.close()
            self.created = self._created_of(self.pid)
        elif kind == "node":
            id_file = workdir / "node.pid"
            script = workdir / "waiting.js"
            script.write_text(WAITING_NODE)
            args = [build.native_path(script), build.native_path(id_file)]
            self.proc = subprocess.Popen(build.command(install.node_path, args),
                                         stdin=subprocess.DEVNULL, stdout=self._out,
                                         stderr=subprocess.STDOUT, env=build.env(),
                                         start_new_session=True)
            wait_for(lambda: id_file.exists() and id_file.read_text(), 60, "node's id")
            self.pid = int(id_file.read_text())
            self.created = self._created_of(self.pid)
        elif build.windows:
            helper = build.exe.parent / "process_times.exe"
            if not helper.is_file():
                unavailable(f"{helper} is missing: the windows preset builds it")
            self.proc = subprocess.Popen(build.command(helper), stdin=subprocess.DEVNULL,
                                         stdout=self._out, stderr=subprocess.STDOUT,
                                         env=build.env(), start_new_session=True)
            said = pathlib.Path(self._out.name)
            wait_for(lambda: said.read_text().endswith("\n"), 60, "process_times' line")
            pid, created = said.read_text().split()
            self.pid, self.created = int(pid), int(created)
        else:
            self.proc = subprocess.Popen(["sleep", "300"], start_new_session=True)
            self.pid = self.proc.pid
            self.created = self._created_of(self.pid)

    def _created_of(self, pid):
        if not self.build.windows:
            stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
            return int(stat[stat.rindex(")") + 2:].split()[19])
        helper = self.build.exe.parent / "process_times.exe"
        if not helper.is_file():
            unavailable(f"{helper} is missing: the windows preset builds it")
        done = subprocess.run(self.build.command(helper, [str(pid)]), env=self.build.env(),
                              capture_output=True, timeout=60)
        assert done.returncode == 0, done
        return int(done.stdout.split()[0])

    def running(self):
        return self.proc.poll() is None

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        self._out.close()


def write_record(install, lines):
    """A running record as a launcher that was killed leaves it, nobody holding it."""
    millis = int(time.time() * 1000)
    text = "".join(f"{line}\n" for line in ["http://localhost:3004/app", millis, *lines])
    path = install.root / ".quillmoor.running"
    path.write_text(text)
    path.chmod(0o600)


# Which process of the recorded id the test starts, and whether the record names its creation
# time; each differs from the server in one point.
BYSTANDERS = {
    "node-of-another-time": ("node", False),
    "another-program-of-its-time": ("program", True),
    "another-users-node-of-its-time": ("other-users-node", True),
}


@pytest.mark.parametrize("kind", list(BYSTANDERS))
def test_a_record_naming_a_process_that_is_not_the_server_leaves_it_running(install, tmp_path,
                                                                            kind):
    """This install directory's own node started since with the recorded id (a creation time
    that is not the recorded one), a program of the recorded id and time that is not the
    runtime, and the runtime of the recorded id and time run by another user: none is touched,
    and the start goes on as it would without them."""
    what, its_time = BYSTANDERS[kind]
    if what == "other-users-node" and install.build.windows:
        other_platform("Wine runs every process as its one user")
    install.write_server(SERVER)
    other = Bystander(install, what, tmp_path)
    try:
        created = other.created if its_time else other.created + 1
        write_record(install, [other.pid, created])
        running, report = install.start_server()
        try:
            assert other.running()
            assert answers(report["port"])
            ended = stop(running)
        finally:
            running.close()
        assert ended.returncode == 0, ended
        assert ended.out.startswith("\nQuillmoor is running at"), ended
        assert ended.err == "", ended
        assert other.running()
    finally:
        other.close()


def test_a_record_of_an_earlier_version_is_taken_as_before(install):
    """A record without a server's lines, as earlier launchers write it: the start goes on."""
    install.write_server(SERVER)
    write_record(install, [])
    running, report = install.start_server()
    try:
        assert answers(report["port"])
        ended = stop(running)
    finally:
        running.close()
    assert ended.returncode == 0, ended
    assert ended.out.startswith("\nQuillmoor is running at"), ended
