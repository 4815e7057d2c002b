"""Runs the built launcher the way a user would: from its own install directory."""

import contextlib
import ctypes
import dataclasses
import fcntl
import itertools
import json
import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

RUN_TIMEOUT = 90
# Wine's own diagnostics, one line each: "<thread>:<class>:<channel>:<function> <text>".
# Wine writes one in a single write, but into a stream that other processes write to as well, so
# it may begin in the middle of another's line.
_WINE_LINE = re.compile(rb"[0-9a-f]{4}:(?:err|fixme|warn|trace):[A-Za-z0-9_]+:[^\n]*\n")
_run_numbers = itertools.count()
_IN_OPEN = 0x20


def without_wine(build, data):
    """A stream's bytes without Wine's diagnostics (only the Windows build has them)."""
    return _WINE_LINE.sub(b"", data) if build.windows else data


@dataclasses.dataclass
class Build:
    name: str
    exe: pathlib.Path
    node: pathlib.Path
    wine_run: pathlib.Path
    wine_prefix: pathlib.Path

    @property
    def windows(self):
        return self.name == "windows"

    @property
    def exe_name(self):
        return self.exe.name

    @property
    def node_rel(self):
        return ("node", "node.exe") if self.windows else ("node", "bin", "node")

    @classmethod
    def locate(cls, name, build_root, source_root):
        binary_dir = build_root / name
        exe = binary_dir / ("quillmoor.exe" if name == "windows" else "quillmoor")
        if not exe.is_file():
            raise RuntimeError(f"{exe} is missing: build the {name} preset first")
        if name == "windows":
            node = build_root / "node-win" / "node.exe"
        else:
            node = pathlib.Path(shutil.which("node")).resolve()
        if not node.is_file():
            raise RuntimeError(f"{node} is missing: scripts/test fetches it")
        return cls(name, exe, node, source_root / "scripts" / "wine-run", build_root / "wine")

    def command(self, exe, args=()):
        if self.windows:
            return [str(self.wine_run), str(exe), *args]
        return [str(exe), *args]

    def env(self, extra=None):
        env = dict(os.environ)
        env["WINEPREFIX"] = str(self.wine_prefix)
        if self.windows:
            # Wine's errors go into the launcher's standard error, where Result separates them:
            # a failure that comes from Wine then explains itself.
            env.setdefault("WINEDEBUG", "-all,err+all")
        env.update(extra or {})
        return env

    def native_path(self, path):
        """`path` as the launcher sees it: Wine maps / to drive Z:."""
        path = str(path)
        if self.windows:
            return "Z:" + path.replace("/", "\\")
        return path


@dataclasses.dataclass
class Result:
    returncode: int
    stdout: bytes
    stderr: bytes
    # What Wine itself reported (its diagnostics, and the state of the prefix when the launcher
    # ended without a word); not part of the launcher's output.
    wine: bytes = b""

    @classmethod
    def of(cls, build, returncode, stdout, stderr):
        if not build.windows:
            return cls(returncode, stdout, stderr)
        result = cls(returncode, stdout, without_wine(build, stderr),
                     b"".join(_WINE_LINE.findall(stderr)))
        if returncode not in (0, None) and not stdout and not result.stderr:
            result.wine += _wine_state(build)
        return result

    @property
    def out(self):
        return self.stdout.decode("utf-8")

    @property
    def err(self):
        return self.stderr.decode("utf-8")


class Running:
    """A launcher started in the background, its output going to files (Node.js for Windows
    under Wine fails on pipes)."""

    def __init__(self, install, args, stdin, env, cwd=None):
        self.install = install
        install._running.append(self)
        n = next(_run_numbers)
        self._out = open(install.root.parent / f"launcher-{n}.out", "w+b")
        self._err = open(install.root.parent / f"launcher-{n}.err", "w+b")
        if stdin is subprocess.PIPE:
            # Lines the test writes later to proc.stdin; output still goes to files.
            self._in = None
        else:
            self._in = open(install.root.parent / f"launcher-{n}.in", "w+b")
            self._in.write(stdin)
            self._in.flush()
            self._in.seek(0)
        build = install.build
        # When the launcher was started, for the cases that time its bounds: on the monotonic
        # clock, and on the wall clock that a server script can read as well.
        self.started = time.monotonic()
        self.started_at = time.time()
        self.proc = subprocess.Popen(
            build.command(install.exe, args),
            stdin=self._in or subprocess.PIPE,
            stdout=self._out,
            stderr=self._err,
            env=build.env(env),
            cwd=cwd or install.root.parent,
            start_new_session=True,
        )

    def signal(self, sig):
        self.proc.send_signal(sig)

    def signal_group(self, sig):
        """`sig` to the launcher and the server alike, as a terminal's Ctrl-C does."""
        os.killpg(self.proc.pid, sig)

    def wait(self, timeout=RUN_TIMEOUT):
        try:
            rc = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise
        return self.result(rc)

    def result(self, rc=None):
        # Read through new descriptions: seeking the ones the child shares would move the
        # offset it writes at.
        return Result.of(self.install.build, rc, pathlib.Path(self._out.name).read_bytes(),
                         pathlib.Path(self._err.name).read_bytes())

    def kill(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()

    def close(self):
        if self.proc.poll() is None:
            self.kill()
        for f in (self._out, self._err, self._in, self.proc.stdin):
            if f is not None:
                f.close()


@dataclasses.dataclass
class Install:
    build: Build
    root: pathlib.Path
    # The launchers started from this object, the last one last.
    _running: list = dataclasses.field(default_factory=list, repr=False, compare=False)

    @classmethod
    def create(cls, build, root):
        root.mkdir(parents=True)
        shutil.copy2(build.exe, root / build.exe_name)
        return cls(build, root)

    @property
    def exe(self):
        return self.root / self.build.exe_name

    @property
    def node_path(self):
        return self.root.joinpath(*self.build.node_rel)

    def add_node(self):
        self.node_path.parent.mkdir(parents=True, exist_ok=True)
        os.symlink(self.build.node, self.node_path)

    def write(self, rel, content):
        path = self.root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(content, encoding="utf-8")
        return path

    def write_server(self, body):
        return self.write("app/server.js", body)

    def native(self, *rel):
        """A path under the install directory as the launcher names it."""
        sep = "\\" if self.build.windows else "/"
        return self.build.native_path(self.root) + "".join(sep + r for r in rel)

    def run(self, args=(), stdin=b"", env=None, timeout=RUN_TIMEOUT, cwd=None):
        running = self.start(args, stdin, env, cwd)
        try:
            return running.wait(timeout)
        finally:
            running.close()

    def start(self, args=(), stdin=b"", env=None, cwd=None):
        return Running(self, args, stdin, env, cwd)

    def start_server(self, env=None, timeout=30):
        """Starts the launcher and waits for its server's report, taking turns with the
        launchers of test processes running side by side: each chooses the first free port from
        3000, so two choosing at once may pick the same one. The report comes once the server
        listens, which ends the choice. `env` may be a call that makes the environment when the
        turn has come, for a case whose variables name a time from the launcher's start."""
        with _port_turn():
            running = self.start(env=env() if callable(env) else env)
            try:
                return running, self.report(timeout=timeout, running=running)
            except BaseException:
                running.close()
                raise

    def report(self, name="report.json", timeout=30, running=None):
        """What the server wrote about itself, waited for. The wait ends when the `running`
        launcher (the one started last, unless given) does, and a failure shows what it
        printed."""
        if running is None and self._running:
            running = self._running[-1]
        path = self.root / name
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if path.exists():
                try:
                    return json.loads(path.read_text(encoding="utf-8"))
                except ValueError:
                    pass
            if running is not None and running.proc.poll() is not None:
                raise AssertionError(f"the launcher ended before the server wrote {name}: "
                                     f"{running.result(running.proc.returncode)}")
            time.sleep(0.05)
        shown = f": the launcher printed {running.result()}" if running is not None else ""
        raise AssertionError(f"the server wrote no {name} within {timeout} s{shown}")


def _wine_state(build):
    """The Wine processes of the machine and the prefix's temporary folder, for a failure
    that Wine's diagnostics alone do not explain."""
    ps = subprocess.run(["ps", "-eo", "pid,ppid,stat,etimes,args"], capture_output=True, text=True).stdout
    wine = [line for line in ps.splitlines() if "wine" in line.lower() or ".exe" in line.lower()]
    temp = build.wine_prefix / "drive_c" / "users" / os.environ.get("USER", "root") / "Temp"
    listing = sorted(p.name for p in temp.iterdir()) if temp.is_dir() else "missing"
    return ("the launcher ended without a word; Wine processes:\n" + "\n".join(wine) +
            f"\nthe prefix's Temp folder: {listing}\n").encode()


@contextlib.contextmanager
def _port_turn():
    # Only launchers that share a loopback compete for its ports: a run in a network namespace of
    # its own takes turns with its own test processes, not with a run beside it.
    loopback = os.stat("/proc/self/ns/net").st_ino
    with open(pathlib.Path(tempfile.gettempdir()) / f"qm-e2e-port-turn-{loopback}.lock", "a") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        yield


def processes_of(install, also=b""):
    """Pids of the processes whose command line names a file of `install` (and holds `also`)."""
    marks = {str(install.root).encode(), install.build.native_path(install.root).encode()}
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            cmdline = (entry / "cmdline").read_bytes()
        except OSError:
            continue
        if any(mark in cmdline for mark in marks) and also in cmdline:
            found.append(int(entry.name))
    return found


@contextlib.contextmanager
def opens_of(path):
    """Yields a call that tells how often the file `path` (not a symbolic link: the watch
    would follow it) has been opened since the block began. Every exec of it is an open that
    the kernel reports before the new program runs, so a process killed right after its start
    counts too. Linux only (inotify)."""
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
    if fd < 0:
        raise OSError(ctypes.get_errno(), "inotify_init1")
    opened = 0

    def count():
        nonlocal opened
        while True:
            try:
                events = os.read(fd, 4096)
            except BlockingIOError:
                return opened
            offset = 0
            while offset < len(events):
                # struct inotify_event: wd, mask, cookie, len, then len bytes of name.
                mask, length = int.from_bytes(events[offset + 4:offset + 8], "little"), \
                    int.from_bytes(events[offset + 12:offset + 16], "little")
                opened += bool(mask & _IN_OPEN)
                offset += 16 + length

    try:
        if libc.inotify_add_watch(fd, os.fsencode(path), _IN_OPEN) < 0:
            raise OSError(ctypes.get_errno(), f"inotify_add_watch {path}")
        yield count
    finally:
        os.close(fd)


def has_ipv6_loopback():
    """Whether a socket can be bound to ::1 here."""
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, f"no {what} within {timeout} s"
        time.sleep(0.05)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_closed(port, timeout=10):
    """Whether nothing listens on 127.0.0.1:port, allowing `timeout` for the owner to go."""
    deadline = time.monotonic() + timeout
    while True:
        with socket.socket() as s:
            s.settimeout(1)
            if s.connect_ex(("127.0.0.1", port)) != 0:
                return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)


def opener_on_path(build, folder):
    """A browser opener in `folder`, outside the install directory, and the environment that
    puts it first on a launcher's own PATH: a second start puts no runtime folder there. It
    writes its arguments to opened.txt in `folder`, whole: it writes them under another name and
    renames that into place, so a case that sees the file sees what it holds."""
    folder.mkdir()
    if build.windows:
        (folder / "cmd.bat").write_text(
            '@echo %*>"%~dp0opened.tmp"\r\n@move /y "%~dp0opened.tmp" "%~dp0opened.txt" >nul\r\n')
        # Wine builds the Windows PATH from its registry and puts WINEPATH in front of it.
        env = {"WINEPATH": build.native_path(folder)}
    else:
        opener = folder / "xdg-open"
        opener.write_text('#!/bin/sh\ncd "$(dirname "$0")" && echo "$@" > opened.tmp && '
                          'mv opened.tmp opened.txt\n')
        opener.chmod(0o755)
        env = {"PATH": f"{folder}:/usr/bin:/bin"}
    return folder / "opened.txt", env


def opener_args(build, url):
    """What the opener is given for `url`: cmd's "/c start URL" on Windows."""
    return ["/c", "start", url] if build.windows else [url]
