"""The running record and the install lock are the user's own: another local user who can read
the install directory can neither send a start to a server of theirs nor hold it up."""

import contextlib
import json
import os
import pathlib
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import urllib.request

import pytest

from archive_server import ArchiveServer
from availability import other_platform, unavailable
from launcher_harness import Install
from server_scripts import REPORTING_SERVER

OTHER_USER = "nobody"

# Run as the other user: opens the record for reading, as anyone who may read the install
# directory could, locks it and answers every request on the record's port. The first line it
# prints says whether it holds the record.
IMPOSTOR = r"""
import fcntl, http.server, socket, sys, threading
record, port = sys.argv[1], int(sys.argv[2])
try:
    held = open(record, "rb")
    fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
    print("holds the record", flush=True)
except OSError as e:
    print("refused: " + e.strerror, flush=True)

class Answer(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.end_headers()
        self.wfile.write(b"not the owner's application")

    def log_message(self, *args):
        pass

class Server6(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6

try:
    threading.Thread(target=Server6(("::1", port), Answer).serve_forever, daemon=True).start()
except OSError:
    pass
http.server.ThreadingHTTPServer(("127.0.0.1", port), Answer).serve_forever()
"""


def other_user():
    if os.geteuid() != 0:
        unavailable("only root can start a process as another user and give files to one")
    try:
        return pwd.getpwnam(OTHER_USER)
    except KeyError:
        unavailable(f"no user {OTHER_USER} here")


@pytest.fixture
def readable_install(build):
    """An install directory that the other user may read but not write, in a folder they can
    reach (pytest's own temporary folders are the owner's alone)."""
    other_user()
    base = tempfile.mkdtemp(prefix="qm-other-user-")
    try:
        os.chmod(base, 0o755)
        inst = Install.create(build, pathlib.Path(base) / "q")
        os.chmod(inst.root, 0o755)
        yield inst
    finally:
        shutil.rmtree(base, ignore_errors=True)


@contextlib.contextmanager
def impostor(record, port):
    """The other user's process holding `record` and answering on `port`; yields its first line."""
    user = other_user()
    proc = subprocess.Popen([sys.executable, "-c", IMPOSTOR, str(record), str(port)], user=user.pw_uid,
                            group=user.pw_gid, extra_groups=[], stdout=subprocess.PIPE, text=True)
    try:
        line = proc.stdout.readline().strip()
        assert proc.poll() is None, f"the other user's process ended: {line!r}"
        yield line
    finally:
        proc.kill()
        proc.wait(10)


def answer_of(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=10) as response:
        return response.status, response.read()


def give_to_other_user(path):
    os.chown(path, other_user().pw_uid, -1)


def stat_of(path):
    st = path.stat()
    return st.st_ino, st.st_uid, st.st_mode, path.read_bytes()


# Whose record the other user holds: the one the owner's earlier start left, or one that is the
# other user's own (made there while they could write the folder, say).
RECORDS = ["left-by-the-owner", "another-users"]


@pytest.mark.parametrize("whose", RECORDS)
def test_a_record_held_by_another_user_never_sends_a_start_there(build, readable_install, whose):
    if build.windows:
        other_platform("a POSIX lock and POSIX permissions: Wine locks within its own server")
    inst = readable_install
    inst.add_node()
    inst.write_server(REPORTING_SERVER)
    first, report = inst.start_server()
    try:
        first.signal(signal.SIGINT)
        assert first.wait(30).returncode == 0
    finally:
        first.close()
    record = inst.root / ".quillmoor.running"
    assert record.read_text().startswith(f"http://localhost:{report['port']}/app\n")
    if whose == "another-users":
        give_to_other_user(record)
    before = stat_of(record)
    (inst.root / "report.json").unlink()
    with impostor(record, report["port"]) as held:
        second, again = inst.start_server()
        try:
            assert "already running" not in second.result().out
            # Kept to its owner, the owner's record cannot even be opened by anyone else.
            assert held == ("refused: Permission denied" if whose == "left-by-the-owner" else "holds the record")
            if whose == "left-by-the-owner":
                assert record.stat().st_mode & 0o777 == 0o600
            assert again["pid"] != report["pid"]
            assert again["port"] != report["port"]
            assert answer_of(again["port"])[0] == 200
            assert answer_of(report["port"]) == (200, b"not the owner's application")
            if whose == "another-users":
                assert stat_of(record) == before, "the other user's record was changed"
            second.signal(signal.SIGINT)
            assert second.wait(30).returncode == 0
        finally:
            second.close()


def test_an_install_lock_of_another_users_ends_a_provisioning_start(build, readable_install):
    inst = readable_install
    inst.write_server(REPORTING_SERVER)
    server = ArchiveServer()
    try:
        url = server.serve("/node.zip", status=404)
        inst.write("manifest.json", json.dumps({"version": "1", "node": {"url": url, "sha256": "0" * 64}}))
        lock = inst.write(".quillmoor.lock", "")
        give_to_other_user(lock)
        before = stat_of(lock)
        result = inst.run(timeout=60)
        assert server.requests == []
    finally:
        server.close()
    assert result.returncode == 1, result
    assert result.out == "Press Enter to exit...\n"
    path = re.escape(inst.native(".quillmoor.lock"))
    owner = OTHER_USER if not build.windows else r"[^\n]+"
    assert re.fullmatch(
        rf"Error: runtime bootstrap failed: cannot lock the install directory: lock {path}: "
        rf"belongs to {owner}, not to this user\n[^\n]+\n", result.err), result.err
    assert stat_of(lock) == before


# Run as the other user: opens the file it is given while an earlier launcher's 0644 left it
# open to everyone, and keeps that descriptor. At each line on its input it prints, as JSON, what
# the descriptor reads, whether it locks there, and whether the file now at the name opens; at
# "serve" it answers on the port from then on.
HOLDER_FROM_BEFORE = r"""
import fcntl, http.server, json, os, sys
path, port = sys.argv[1], int(sys.argv[2])

class Answer(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.end_headers()
        self.wfile.write(b"not the owner's application")

    def log_message(self, *args):
        pass

held = os.open(path, os.O_RDONLY)
print("opened", flush=True)
for line in sys.stdin:
    seen = {"text": os.pread(held, 4096, 0).decode()}
    try:
        fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
        seen["locks"] = True
    except OSError:
        seen["locks"] = False
    try:
        os.close(os.open(path, os.O_RDONLY))
        seen["opens the name"] = True
    except OSError:
        seen["opens the name"] = False
    if line.strip() == "serve":
        server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Answer)
    print(json.dumps(seen), flush=True)
    if line.strip() == "serve":
        server.serve_forever()
"""


@contextlib.contextmanager
def holder_from_before(path, port):
    """The other user's process with `path` open from before; yields a function that asks it what
    it sees (`serve` last)."""
    user = other_user()
    proc = subprocess.Popen([sys.executable, "-c", HOLDER_FROM_BEFORE, str(path), str(port)],
                            user=user.pw_uid, group=user.pw_gid, extra_groups=[], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)

    def ask(word="look"):
        proc.stdin.write(word + "\n")
        proc.stdin.flush()
        line = proc.stdout.readline()
        assert line, "the other user's process ended"
        return json.loads(line)

    try:
        assert proc.stdout.readline().strip() == "opened"
        yield ask
    finally:
        proc.kill()
        proc.wait(10)


def stop(start):
    try:
        start.signal(signal.SIGINT)
        assert start.wait(30).returncode == 0
    finally:
        start.close()


def test_an_earlier_versions_open_record_is_left_behind(build, readable_install):
    if build.windows:
        other_platform("POSIX descriptors and modes: Windows's access list is a unit case, Wine keeps none of a file's own")
    inst = readable_install
    inst.add_node()
    inst.write_server(REPORTING_SERVER)
    first, report = inst.start_server()
    stop(first)
    record = inst.root / ".quillmoor.running"
    os.chmod(record, 0o644)  # As an earlier version left it.
    (inst.root / "report.json").unlink()
    with holder_from_before(record, report["port"]) as ask:
        # The first port kept taken, so that the second start's record tells a port of its own.
        with socket.create_server(("127.0.0.1", report["port"])):
            second, again = inst.start_server()
        try:
            assert record.stat().st_mode & 0o777 == 0o600
            seen = ask()
            assert str(again["port"]) not in seen["text"], "the other user reads the new port"
            assert seen["text"].startswith(f"http://localhost:{report['port']}/app\n")
            # The old file stays locked while the start runs; the new one is the owner's alone.
            assert (seen["locks"], seen["opens the name"]) == (False, False)
        finally:
            stop(second)
        # Now the old file is theirs to lock, and their server answers on its port.
        assert ask("serve") == {"text": seen["text"], "locks": True, "opens the name": False}
        assert answer_of(report["port"]) == (200, b"not the owner's application")
        (inst.root / "report.json").unlink()
        third, last = inst.start_server()
        try:
            assert "already running" not in third.result().out
            assert last["pid"] not in (report["pid"], again["pid"])
            assert answer_of(last["port"])[0] == 200
        finally:
            stop(third)


def test_an_earlier_versions_open_install_lock_is_left_behind(build, readable_install):
    if build.windows:
        other_platform("POSIX descriptors and modes: Windows's access list is a unit case, Wine keeps none of a file's own")
    inst = readable_install
    inst.write_server(REPORTING_SERVER)
    server = ArchiveServer()
    try:
        url = server.serve("/node.zip", status=404)
        inst.write("manifest.json", json.dumps({"version": "1", "node": {"url": url, "sha256": "0" * 64}}))
        lock = inst.write(".quillmoor.lock", "")
        os.chmod(lock, 0o644)  # As an earlier version left it.
        with holder_from_before(lock, 0) as ask:
            first = inst.run(timeout=60)
            assert lock.stat().st_mode & 0o777 == 0o600
            assert ask() == {"text": "", "locks": True, "opens the name": False}
            # The other user holds the old file's lock: the owner's next start takes its own.
            second = inst.run(timeout=20)
        assert [path for path, _ in server.requests] == ["/node.zip", "/node.zip"]
    finally:
        server.close()
    for result in (first, second):
        assert result.returncode == 1, result
        assert "Error: runtime bootstrap failed" in result.err, result.err
        assert "cannot lock" not in result.err and "waiting" not in result.out.lower(), result
