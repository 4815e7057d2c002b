"""The console's input mode around the Windows build (under Wine): Quick Edit off while the
server runs, every other bit as it was, and the mode as it was once the launcher has ended.
The launcher runs from a batch file under a pseudo-terminal, with console_mode.exe (built by
the windows preset) reading the mode before it, from its server and after it: the console is
cmd's and outlives the launcher, as a user's console window does."""

import fcntl
import os
import pty
import re
import select
import signal
import struct
import subprocess
import termios
import time
import tty

import pytest

from archive_server import ArchiveServer
from availability import other_platform, unavailable
from launcher_harness import Install, processes_of, wait_for
from test_environment_and_readiness import add_recording_opener

# A new console's input mode under Wine, Quick Edit and the extended flags among its bits.
NEW_CONSOLE = 0x1F7
QUICK_EDIT = 0x40
# What Wine's console writes to a terminal besides the text: control sequences and CRs.
_CONTROL = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]|\r")

# Listens, runs console_mode.exe (QM_TEST_HELPER) into during.txt and then writes report.json;
# once the launcher has handed its URL to the recording opener (opened.txt) it ends with the
# status in QM_TEST_END, or stays when that is "stay".
MODE_SERVER = r"""
const fs = require('fs');
const http = require('http');
const {execFileSync} = require('child_process');
const end = process.env.QM_TEST_END;
let waiting = false;
const server = http.createServer((req, res) => {
  res.end('ok');
  if (waiting || end === 'stay') return;
  waiting = true;
  const poll = setInterval(() => {
    if (fs.existsSync('opened.txt')) { clearInterval(poll); process.exit(Number(end)); }
  }, 20);
});
server.listen(Number(process.env.PORT), '127.0.0.1', () => {
  execFileSync(process.env.QM_TEST_HELPER, [process.env.QM_TEST_DURING]);
  fs.writeFileSync('report.json', JSON.stringify({port: server.address().port}));
});
"""


class ConsoleRun:
    """`cmd /c` of a batch file that reads the mode into before.txt (setting it first when
    `set_mode` is given), runs the launcher, notes its exit code in code.txt and reads the mode
    into after.txt; its console on a pseudo-terminal whose output the case reads."""

    def __init__(self, inst, tmp_path, env, set_mode=None):
        build = inst.build
        helper = build.exe.parent / "console_mode.exe"
        if not helper.is_file():
            unavailable(f"{helper} is missing: the windows preset builds it")
        self.tmp = tmp_path
        self.inst = inst
        self.helper = build.native_path(helper)
        first = f"{self.helper} {build.native_path(tmp_path / 'before.txt')}"
        if set_mode is not None:
            first += f" {set_mode:#x}"
        batch = tmp_path / "case.bat"
        batch.write_text("\r\n".join([
            f"@{first}",
            f"@{inst.native(build.exe_name)}",
            f"@echo %ERRORLEVEL% >{build.native_path(tmp_path / 'code.txt')}",
            f"@{self.helper} {build.native_path(tmp_path / 'after.txt')}", ""]))
        self.env = dict(env or {}, QM_TEST_HELPER=self.helper,
                        QM_TEST_DURING=build.native_path(tmp_path / "during.txt"))
        self.master, slave = pty.openpty()
        # Wide enough that no line of the launcher's wraps; raw, as Wine's console sets it, so
        # that a CR typed is the console's Enter even when Wine has not set it so yet (or has
        # put back what it found), rather than a line feed that the console takes for Ctrl-J.
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 250, 0, 0))
        tty.setraw(slave)
        self.output = b""
        self.proc = subprocess.Popen(build.command("cmd", ["/c", build.native_path(batch)]),
                                     stdin=slave, stdout=slave, stderr=slave,
                                     env=build.env(self.env), cwd=tmp_path, start_new_session=True)
        os.close(slave)

    def said(self):
        """What the console has shown so far, without the terminal's control sequences."""
        while select.select([self.master], [], [], 0)[0]:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                break
            if not chunk:
                break
            self.output += chunk
        return _CONTROL.sub("", self.output.decode(errors="replace"))

    def until(self, predicate, timeout, what):
        def met():
            if predicate():
                return True
            assert self.proc.poll() is None, f"cmd ended before {what}: {self.said()!r}"
            return False
        wait_for(met, timeout, what)

    def type(self, data):
        os.write(self.master, data)

    def launcher_pid(self):
        found = processes_of(self.inst, b"quillmoor")
        return found[0] if found else None

    def mode(self, name):
        text = (self.tmp / f"{name}.txt").read_text().strip()
        assert text.startswith("0x"), f"{name}: {text}"
        return int(text, 16)

    def finish(self, timeout=90):
        deadline = time.monotonic() + timeout
        while self.proc.poll() is None:
            self.said()
            assert time.monotonic() < deadline, f"cmd did not end: {self.said()!r}"
            time.sleep(0.05)
        self.said()
        return int((self.tmp / "code.txt").read_text().strip())

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        for pid in processes_of(self.inst):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        os.close(self.master)


@pytest.fixture
def console_install(build, tmp_path):
    if not build.windows:
        other_platform("the console's input mode is the Windows build's")
    inst = Install.create(build, tmp_path / "inst")
    inst.add_node()
    inst.write_server(MODE_SERVER)
    add_recording_opener(inst)
    return inst


@pytest.mark.parametrize("end", ["own end", "fatal exit", "ctrl-c"])
def test_quick_edit_is_off_while_the_server_runs_and_back_after(build, console_install, tmp_path,
                                                                  end):
    code = {"own end": "0", "fatal exit": "3", "ctrl-c": "stay"}[end]
    run = ConsoleRun(console_install, tmp_path, {"QM_TEST_END": code})
    try:
        run.until(lambda: "Close this window to stop the server." in run.said(), 120, "the banner")
        assert run.mode("before") == NEW_CONSOLE
        assert run.mode("during") == NEW_CONSOLE & ~QUICK_EDIT
        if end == "fatal exit":
            run.until(lambda: "Press Enter to exit..." in run.said(), 60, "the Enter prompt")
            assert "Error: server exited with code 3" in run.said()
            run.type(b"\r")
        elif end == "ctrl-c":
            run.until(run.launcher_pid, 30, "the launcher's process")
            os.kill(run.launcher_pid(), signal.SIGINT)
        got = run.finish()
        said = run.said()
        assert got == (1 if end == "fatal exit" else 0), said
        assert ("Shutting down..." in said) == (end == "ctrl-c"), said
        port = console_install.report()["port"]
        assert f"Quillmoor is running at http://localhost:{port}/app\n" in said, said
        assert run.mode("after") == NEW_CONSOLE, said
    finally:
        run.close()


def test_a_console_without_quick_edit_is_left_as_it_is(build, console_install, tmp_path):
    without = NEW_CONSOLE & ~QUICK_EDIT & ~0x20  # Quick Edit and insert mode off
    run = ConsoleRun(console_install, tmp_path, {"QM_TEST_END": "0"}, set_mode=without)
    try:
        assert run.finish() == 0, run.said()
        assert run.mode("before") == without
        assert run.mode("during") == without
        assert run.mode("after") == without
    finally:
        run.close()


def test_a_ctrl_c_during_provisioning_leaves_the_mode_as_it_was(build, tmp_path):
    if not build.windows:
        other_platform("the console's input mode is the Windows build's")
    archives = ArchiveServer()
    try:
        archives.serve("/node.zip", body=b"PK" * 4096, stall_after=16)
        inst = Install.create(build, tmp_path / "inst")
        inst.write_server(MODE_SERVER)
        inst.write("manifest.json", '{"version": "1", "node": {"url": "%s", "sha256": "%s"}}'
                   % (archives.url("/node.zip"), "0" * 64))
        run = ConsoleRun(inst, tmp_path, {})
        try:
            run.until(lambda: "Downloading Node.js" in run.said(), 120, "the download")
            assert run.mode("before") == NEW_CONSOLE
            run.until(run.launcher_pid, 30, "the launcher's process")
            os.kill(run.launcher_pid(), signal.SIGINT)
            run.finish()
            said = run.said()
            assert "Shutting down" not in said, said
            assert not (tmp_path / "during.txt").exists()
            assert run.mode("after") == NEW_CONSOLE, said
        finally:
            run.close()
    finally:
        archives.close()
