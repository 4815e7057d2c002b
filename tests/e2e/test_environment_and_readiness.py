"""The server's surroundings, the port, the readiness probe and the browser hand-off."""

import contextlib
import errno
import fcntl
import http.server
import json
import os
import pathlib
import signal
import socket
import threading
import time

import pytest

from availability import other_platform, unavailable
from launcher_harness import Install, has_ipv6_loopback, opens_of, port_closed, wait_for
from server_scripts import DYING_SERVER, IDLE_SERVER, REPORTING_SERVER, SILENT_SERVER, STATUS_SERVER

WAITING = "Waiting for another Quillmoor launcher to finish installing...\n"

BANNER = (
    "\nQuillmoor is running at http://localhost:{port}/app\n"
    "If a browser tab did not open automatically, copy the URL above and paste it into your browser.\n"
    "Close this window to stop the server.\n\n"
)
WARNING = "Warning: server did not respond within 60 seconds. The URL may not work yet.\n"


def runtime_folders(build):
    """The runtime folders in the order they are put on PATH, last first."""
    if build.windows:
        return [("node",), ("python",), ("python", "Scripts")]
    return [("node", "bin"), ("python", "bin")]


def add_recording_opener(inst):
    """A browser opener in the first runtime folder, found on PATH before the real one. It
    writes its environment to opener-env.txt first, then its arguments to opened.txt (renamed
    into place whole), and a line to each of its standard streams."""
    if inst.build.windows:
        inst.write("node/cmd.bat", "\r\n".join([
            '@set>"%~dp0..\\opener-env.txt"',
            "@echo opener says hello",
            "@echo opener complains 1>&2",
            '@echo %*>"%~dp0..\\opened.tmp"',
            '@move /y "%~dp0..\\opened.tmp" "%~dp0..\\opened.txt" >nul', ""]))
    else:
        path = inst.write("node/bin/xdg-open", "\n".join([
            "#!/bin/sh",
            'env > "$(dirname "$0")/../../opener-env.txt"',
            "echo opener says hello",
            "echo opener complains >&2",
            'echo "$@" > "$(dirname "$0")/../../opened.tmp"',
            'mv "$(dirname "$0")/../../opened.tmp" "$(dirname "$0")/../../opened.txt"', ""]))
        path.chmod(0o755)
    return inst.root / "opened.txt"


def _listener(address, port):
    """A listener on address:port, or None when another program has the port already."""
    s = socket.socket(socket.AF_INET6 if ":" in address else socket.AF_INET)
    # Connections of earlier cases may linger in TIME_WAIT on these ports.
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind((address, port))
    except OSError as e:
        s.close()
        if e.errno == errno.EADDRINUSE:
            return None
        raise
    s.listen()
    return s


def port_is_free(port):
    """Whether nothing listens on the port on either loopback address."""
    addresses = ["127.0.0.1"] + (["::1"] if has_ipv6_loopback() else [])
    socks = [_listener(address, port) for address in addresses]
    for s in socks:
        if s is not None:
            s.close()
    return None not in socks


@contextlib.contextmanager
def held_ports(ports, address="127.0.0.1"):
    """Listeners on `ports`; a port another program holds already stays with it (other test
    runs on this machine start servers from 3000 too)."""
    socks = []
    try:
        for port in ports:
            s = _listener(address, port)
            if s is not None:
                socks.append(s)
        yield
    finally:
        for s in socks:
            s.close()


class _Answers200(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


class _ReusingServer(http.server.ThreadingHTTPServer):
    allow_reuse_address = True
    daemon_threads = True


@contextlib.contextmanager
def http_servers_on(ports):
    """An HTTP server answering 200 on 127.0.0.1 at each of `ports` that no other program holds
    already."""
    servers = []
    try:
        for port in ports:
            try:
                server = _ReusingServer(("127.0.0.1", port), _Answers200)
            except OSError as e:
                if e.errno != errno.EADDRINUSE:
                    raise
                continue
            threading.Thread(target=server.serve_forever, daemon=True).start()
            servers.append(server)
        yield
    finally:
        for server in servers:
            server.shutdown()
            server.server_close()


def stop(running):
    running.signal(signal.SIGINT)
    return running.wait(30)


def test_server_environment(build, tmp_path):
    inst = Install.create(build, tmp_path / "q")
    inst.add_node()
    for folder in runtime_folders(build)[1:]:
        inst.root.joinpath(*folder).mkdir(parents=True, exist_ok=True)
    inst.write_server(REPORTING_SERVER)
    inst.write(".env.local", "\r\n".join([
        "\ufeffFIRST=bom",
        "  # COMMENTED=out",
        "A=1",
        "SPLIT = x = y ",
        "A=2",
        "PRESET=from file",
        "EMPTYSET=from file",
        "DATA_DIR=elsewhere",
        "PORT=1",
        "PATH=nowhere",
        "no equals sign",
        "QUOTED=\"$HOME\"",
    ]))
    running = inst.start(env={"PRESET": "from launcher", "EMPTYSET": "", "PATH": "/usr/bin:/bin"})
    try:
        report = inst.report()
        env = report["env"]
        assert env["DATA_DIR"] == inst.native("data")
        assert (inst.root / "data").is_dir()
        assert not (inst.root / "data" / ".write-test").exists()
        # The launcher's choice, not the file's: a privileged server could bind port 1 too.
        assert env["PORT"] == str(report["port"])
        assert 3000 <= report["port"] <= 3009, report["port"]
        sep = ";" if build.windows else ":"
        expected = [inst.native(*f) for f in reversed(runtime_folders(build))]
        parts = env["PATH"].split(sep)
        assert parts[: len(expected)] == expected
        assert_old_path(build, parts[len(expected):])
        assert env["A"] == "2"
        assert env["SPLIT"] == "x = y"
        assert env["PRESET"] == "from launcher"
        assert env["EMPTYSET"] == "from file"
        assert env["QUOTED"] == '"$HOME"'
        assert env["\ufeffFIRST"] == "bom"
        assert "no equals sign" not in env
        assert not any("COMMENTED" in name for name in env), sorted(env)
        result = stop(running)
    finally:
        running.close()
    assert result.returncode == 0


def assert_old_path(build, rest):
    if build.windows:
        # Wine builds the Windows PATH from its own registry, not from the Unix one.
        assert any("system32" in part.lower() for part in rest), rest
    else:
        assert rest == ["/usr/bin", "/bin"]


PATH_CASES = [
    # The launcher's own PATH, and the folders of the server's after the install's one runtime
    # folder. Wine builds the Windows PATH from its registry, whatever the Unix one is: there
    # only the first row runs, and the rest is the system's folders.
    pytest.param("/usr/bin:/bin", ["/usr/bin", "/bin"], id="two-folders"),
    # An empty element would make the server's own program searches look in its folder.
    pytest.param("", [], id="empty"),
]


@pytest.mark.parametrize("given, rest", PATH_CASES)
def test_only_existing_runtime_folders_go_on_path(build, tmp_path, given, rest):
    if build.windows and not given:
        other_platform("Wine builds the Windows PATH from its registry, whatever the Unix one is")
    inst = Install.create(build, tmp_path / "q")
    inst.add_node()
    inst.write_server(REPORTING_SERVER)
    running = inst.start(env={"PATH": given})
    try:
        parts = inst.report()["env"]["PATH"].split(";" if build.windows else ":")
        assert parts[0] == inst.native(*runtime_folders(build)[0])
        if build.windows:
            assert_old_path(build, parts[1:])
        else:
            assert parts[1:] == rest
        result = stop(running)
    finally:
        running.close()
    assert result.returncode == 0


@pytest.mark.parametrize("count, address", [(5, "127.0.0.1"), (1, "::1")], ids=["ipv4", "ipv6-only"])
def test_port_skips_busy_ports(install, count, address):
    """`count` ports held on `address` from the first free one (test runs beside this one may
    hold some from 3000 already): the launcher takes the next free one after them."""
    if ":" in address and not has_ipv6_loopback():
        unavailable("this machine has no IPv6 loopback to hold a port on")
    free = [p for p in range(3000, 3010) if port_is_free(p)]
    if len(free) < 2 or free[0] + count > 3009:
        unavailable(f"other programs hold most of the ports from 3000 to 3009: only {free} are free")
    busy = range(free[0], free[0] + count)
    install.write_server(IDLE_SERVER)
    with held_ports(busy, address):
        expected = next(p for p in range(busy.stop, 3010) if port_is_free(p))
        running = install.start()
        try:
            assert install.report()["env"]["PORT"] == str(expected)
            result = stop(running)
        finally:
            running.close()
    assert result.returncode == 0


# The no-free-port error's sentence on ports in use, by build.
# By platform: the sanitizer build is a POSIX build too.
HELD_PORTS = {
    "posix": ("A program can also hold a port without listening on it, which lists of listening "
               "ports do not show: on Linux 6.8 or later, ss -tanB (iproute2 6.8 or later) lists "
               "such sockets, and no older listing shows them."),
    "windows": ("A program can also hold a port without listening on it, which netstat -ano does "
                "not show: netstat -anoq lists such ports as BOUND, with the ID of the process "
                "that holds them."),
}


def test_no_free_port_is_fatal(install):
    """Ten ports held by servers that answer: the launcher must not send the user to one."""
    opened = add_recording_opener(install)
    install.write_server("require('fs').writeFileSync('started.txt', 'yes');")
    with http_servers_on(range(3000, 3010)):
        result = install.run(timeout=30)
        time.sleep(0.5)
    assert result.returncode == 1
    assert result.err == ("Error: no free port from 3000 to 3009. " +
                          HELD_PORTS["windows" if install.build.windows else "posix"] + "\n")
    assert result.out == "Press Enter to exit...\n"
    assert not (install.root / "started.txt").exists()
    assert not opened.exists()


def test_unloadable_http_library_is_fatal_before_the_server_starts(install, tmp_path):
    """An empty libcurl.so.4 first on the library path: the probe could never succeed, so no
    server is started at all. libcurl loads on a thread of its own that a busy machine may leave
    waiting past the server's start, so the launch is held at the install lock (held here, with
    node missing) until that thread has ended; node is put back before the lock is let go. A
    server stopped right after its start would not live to run a line, so its exec is counted
    where the kernel reports it."""
    if install.build.windows:
        other_platform("libcurl is the POSIX build's HTTP client")
    libs = tmp_path / "libs"
    libs.mkdir()
    (libs / "libcurl.so.4").write_bytes(b"")
    install.node_path.unlink()
    install.node_path.write_text(f'#!/bin/sh\nexec "{install.build.node}" "$@"\n')
    install.node_path.chmod(0o755)
    install.write_server("require('fs').writeFileSync('started.txt', 'yes');")
    install.write("manifest.json", json.dumps(
        {"version": "1", "node": {"url": "http://127.0.0.1:9/node.zip", "sha256": "0" * 64}}))
    node, aside = install.root / "node", tmp_path / "node.aside"
    started = time.monotonic()
    # The watch follows the file's inode through the folder's moves.
    with opens_of(install.node_path) as node_opens:
        node.rename(aside)
        with open(install.root / ".quillmoor.lock", "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            running = install.start(env={"LD_LIBRARY_PATH": str(libs)})
            try:
                wait_for(lambda: WAITING in running.result().out, 10, "the waiting line")
                # While it waits for the lock the launcher has no thread but the loading one
                # beside its main thread.
                tasks = pathlib.Path(f"/proc/{running.proc.pid}/task")
                wait_for(lambda: len(list(tasks.iterdir())) == 1, 10, "end of the libcurl loading thread")
                aside.rename(node)
                fcntl.flock(lock, fcntl.LOCK_UN)
                result = running.wait(30)
            finally:
                running.close()
        assert node_opens() == 0, result
    assert time.monotonic() - started < 5
    assert result.returncode == 1
    assert result.err == ("Error: cannot use the HTTP client: cannot load libcurl.so.4: "
                          f"{libs / 'libcurl.so.4'}: file too short\n")
    assert result.out == WAITING + "Press Enter to exit...\n"
    assert not (install.root / "started.txt").exists()


def test_http_library_failing_after_the_server_started_stops_the_server(install, tmp_path):
    """libcurl.so.4 a FIFO first on the library path: the loading thread's open waits for a
    writer, so the launch goes on and starts the server with the load still under way. Once
    the server listens the FIFO is closed empty, the load fails, and the launcher stops the
    server again before it says why."""
    if install.build.windows:
        other_platform("libcurl is the POSIX build's HTTP client")
    libs = tmp_path / "libs"
    libs.mkdir()
    fifo = libs / "libcurl.so.4"
    os.mkfifo(fifo)
    install.write_server(REPORTING_SERVER)
    running = install.start(env={"LD_LIBRARY_PATH": str(libs)})
    try:
        report = install.report(running=running)
        assert running.proc.poll() is None, running.result()
        # The loading thread is the FIFO's one reader: this open finds it, and the close ends
        # its read at once.
        fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        os.close(fd)
        result = running.wait(30)
    finally:
        running.close()
    assert result.returncode == 1, result
    assert result.err.endswith("Error: cannot use the HTTP client: cannot load libcurl.so.4: "
                               f"{fifo}: file too short\n"), result.err
    assert result.out.endswith("Press Enter to exit...\n"), result.out
    assert "Quillmoor is running" not in result.out
    assert port_closed(report["port"])


def test_ready_server_gets_banner_then_browser(install):
    opened = add_recording_opener(install)
    install.write_server(STATUS_SERVER)
    install.write(".env.local", "QM_FROM_ENV_FILE=for the server only\n")
    running = install.start(env={"QM_TEST_STATUS": "404"})
    try:
        port = install.report()["port"]
        deadline = time.monotonic() + 30
        while not opened.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        assert opened.exists(), "the browser opener was not started"
        time.sleep(0.5)
        out_before_stop = running.result().out
        result = stop(running)
    finally:
        running.close()
    url = f"http://localhost:{port}/app"
    args = opened.read_text().split()
    assert args == (["/c", "start", url] if install.build.windows else [url])
    # The opener sees the launcher's own environment as prepared, without the file's entries,
    # and nothing it prints reaches the console.
    opener_env = dict(line.split("=", 1) for line in opener_environment(install).splitlines() if "=" in line)
    server_env = install.report()["env"]
    assert "QM_FROM_ENV_FILE" in server_env
    assert "QM_FROM_ENV_FILE" not in opener_env
    for name in ("DATA_DIR", "PORT", "PATH"):
        # Windows names ignore case (Wine spells it Path or PATH).
        lookup = lambda env: [v for k, v in env.items() if k.upper() == name]
        assert lookup(opener_env) == lookup(server_env) != [], name
    assert out_before_stop == BANNER.format(port=port)
    assert "opener" not in result.out + result.err
    assert result.err == ""
    assert result.returncode == 0


def opener_environment(install):
    text = (install.root / "opener-env.txt").read_bytes()
    return text.decode("utf-8", "replace").replace("\r\n", "\n")


def test_server_exiting_during_start_is_reported(install):
    install.write_server(DYING_SERVER)
    started = time.monotonic()
    result = install.run(timeout=60)
    # Well short of the readiness budget: the server's end was noticed, not waited out.
    assert time.monotonic() - started < 45
    assert result.returncode == 1
    assert result.err == ("server.js: cannot start: configuration missing\n"
                          "Error: server exited before it was ready\n")
    assert result.out == "Press Enter to exit...\n"


@pytest.mark.minute
def test_server_answering_503_gets_the_warning(install):
    opened = add_recording_opener(install)
    install.write_server(STATUS_SERVER)
    running, report = install.start_server(env={"QM_TEST_STATUS": "503"})
    try:
        port = report["port"]
        deadline = time.monotonic() + 90
        while WARNING not in running.result().err and time.monotonic() < deadline:
            time.sleep(0.1)
        # The budget begins after the launcher's start, so this bound holds however slow it is.
        assert time.monotonic() - running.started >= 60
        partial = running.result()
        assert partial.err == WARNING
        assert partial.out == BANNER.format(port=port)
        times = [int(line.split()[0]) / 1000 for line in (install.root / "requests.txt").read_text().splitlines()]
        gaps = sorted(b - a for a, b in zip(times, times[1:]))
        # Every request waits out the poll interval after the one before; a loaded machine
        # only makes the requests themselves slower, so the lower bound is exact and the
        # number of requests (about 120 when each is quick) has a wide margin: an interval of
        # 0.65 s or more would fail both of the bounds after this one.
        assert gaps[0] >= 0.49, gaps[:3]
        assert gaps[len(gaps) // 2] < 0.65, gaps
        assert len(times) >= 85, len(times)
        assert times[-1] - times[0] >= 45, times[-1] - times[0]
        # The launcher goes on waiting for the server.
        time.sleep(1)
        assert running.proc.poll() is None
        result = stop(running)
    finally:
        running.close()
    assert result.returncode == 0
    assert not opened.exists()


@pytest.mark.minute
def test_server_that_never_answers_costs_the_budget_only(install):
    install.write_server(SILENT_SERVER)
    running, _ = install.start_server()
    try:
        listening = time.monotonic()
        while WARNING not in running.result().err and time.monotonic() - listening < 90:
            time.sleep(0.1)
        warned = time.monotonic()
        assert WARNING in running.result().err
        # The whole budget, which begins after the launcher's start, is spent on requests that
        # never end, and little more once the server listens.
        assert warned - running.started >= 60, warned - running.started
        assert warned - listening < 66, warned - listening
        result = stop(running)
    finally:
        running.close()
    assert result.returncode == 0


def test_interrupt_during_the_probe_shuts_down(install):
    install.write_server(SILENT_SERVER)
    running = install.start()
    try:
        install.report()
        time.sleep(1)
        result = stop(running)
    finally:
        running.close()
    assert result.returncode == 0
    assert result.out == "\nShutting down...\n"


def test_nul_in_env_file_fails_the_server_start(install):
    install.write_server("require('fs').writeFileSync('started.txt', 'yes');")
    (install.root / ".env.local").write_bytes(b"GOOD=1\nBAD=a\x00b\n")
    result = install.run(timeout=30)
    assert result.returncode == 1
    assert result.err.startswith("Error: failed to start server: ")
    assert "NUL" in result.err and "BAD" in result.err
    assert result.out == "Press Enter to exit...\n"
    assert not (install.root / "started.txt").exists()
