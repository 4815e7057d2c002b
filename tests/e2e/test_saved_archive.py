"""A runtime archive the user saved by hand with a browser, in the install directory or the
Downloads folder, is unpacked in place of a download; a failed download says what to save where.
The Downloads folder is one of each case's own: on POSIX through HOME and XDG_CONFIG_HOME, under
Wine through the user's shell folders in a prefix of this module's own."""

import ctypes
import hashlib
import io
import os
import select
import struct
import subprocess
import threading
import time
import zipfile

import pytest

from launcher_harness import free_port
from runtime_archives import node_archive
# The install directory without a runtime and the archive server are the provisioning cases' own.
from test_provisioning import (  # noqa: F401 (fixtures)
    CACHE, bare, downloading, mb, run_until_ready, server, write_manifest)

# The cases change the shell folders of one prefix.
pytestmark = [pytest.mark.xdist_group("windows-user-shell-folders"), pytest.mark.own_prefix]

WINESERVER = "/usr/lib/wine/wineserver"
SHELL_FOLDERS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders"
DOWNLOADS_VALUE = "{374DE290-123F-4565-9164-39C4925E467B}"
NAME = "node-v20.18.0-test-x64.zip"


class Downloads:
    """A Downloads folder of the case's own and the environment that makes it the user's."""

    def __init__(self, build, tmp_path):
        self.build = build
        self.folder = tmp_path / "home" / "Dl"
        self.folder.mkdir(parents=True)
        if build.windows:
            self.prefix = build.wine_prefix.parent / "wine-user-shell-folders"
            # The user's temporary folder, which Wine sets from the prefix's registry.
            self.temp = self.prefix / "drive_c" / "users" / os.environ.get("USER", "root") / "Temp"
            self.env = {"WINEPREFIX": str(self.prefix)}
            self._reg("add", SHELL_FOLDERS, "/v", DOWNLOADS_VALUE, "/t", "REG_EXPAND_SZ", "/d",
                      build.native_path(self.folder), "/f")
        else:
            config = tmp_path / "config"
            config.mkdir()
            (config / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Dl"\n')
            self.temp = tmp_path
            self.env = {"HOME": str(tmp_path / "home"), "XDG_CONFIG_HOME": str(config),
                        "TMPDIR": str(tmp_path)}

    def _reg(self, *args):
        env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all")
        done = subprocess.run([str(self.build.wine_run), "reg", *args], env=env,
                              capture_output=True, timeout=300)
        return done.returncode

    def close(self):
        if not self.build.windows:
            return
        self._reg("delete", SHELL_FOLDERS, "/v", DOWNLOADS_VALUE, "/f")
        env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all")
        subprocess.run([WINESERVER, "-k"], env=env, capture_output=True, timeout=60)
        subprocess.run([WINESERVER, "-w"], env=env, capture_output=True, timeout=60)

    def native(self, name):
        return self.build.native_path(self.folder / name)


@pytest.fixture
def downloads(build, tmp_path):
    d = Downloads(build, tmp_path)
    yield d
    d.close()


def checking(path):
    return f"\nChecking {path}\n"


def using(path, size):
    return (checking(path) + f"Using Node.js from {path}\nExtracting Node.js ({mb(size)} MB)...\n"
            "Node.js ready.\n\n")


@pytest.mark.parametrize("where", ["install directory", "Downloads folder"])
def test_a_saved_archive_is_unpacked_without_asking_the_network(build, bare, server, downloads,
                                                                where):
    node = node_archive(build, CACHE)
    url = server.serve("/dist/" + NAME.replace("-test-", "-%74est-"), status=500)
    write_manifest(bare, node={"url": url, "sha256": node.sha256})
    folder = bare.root if where == "install directory" else downloads.folder
    (folder / NAME).write_bytes(node.data)
    shown = bare.native(NAME) if folder == bare.root else downloads.native(NAME)
    report, result = run_until_ready(bare, downloads.env)
    assert result.out.startswith(using(shown, len(node.data))), result.out
    assert server.requests == []
    assert bare.node_path.is_file()
    assert (folder / NAME).read_bytes() == node.data
    assert not (bare.root / "node.partial").exists()


def test_the_install_directory_wins_and_a_wrong_file_is_passed_by(build, bare, server,
                                                                  downloads):
    node = node_archive(build, CACHE)
    url = server.serve("/dist/" + NAME, body=node.data)
    write_manifest(bare, node={"url": url, "sha256": node.sha256})
    (bare.root / NAME).write_bytes(b"saved from an error page")
    (downloads.folder / NAME).write_bytes(node.data)
    report, result = run_until_ready(bare, downloads.env)
    got = hashlib.sha256(b"saved from an error page").hexdigest()
    expected = (checking(bare.native(NAME)) + f"Not using {bare.native(NAME)}: its SHA-256 is {got}, "
                f"manifest.json names {node.sha256}\n" + using(downloads.native(NAME), len(node.data)))
    assert result.out.startswith(expected), result.out
    assert server.requests == []
    assert (bare.root / NAME).read_bytes() == b"saved from an error page"


def test_a_wrong_file_is_passed_by_for_the_download(build, bare, server, downloads):
    node = node_archive(build, CACHE)
    url = server.serve("/dist/" + NAME, body=node.data)
    write_manifest(bare, node={"url": url, "sha256": node.sha256.upper()})
    (downloads.folder / NAME).write_bytes(b"half a download")
    got = hashlib.sha256(b"half a download").hexdigest()
    report, result = run_until_ready(bare, downloads.env)
    expected = (checking(downloads.native(NAME)) + f"Not using {downloads.native(NAME)}: its SHA-256 "
                f"is {got}, manifest.json names {node.sha256.upper()}\n" + downloading("Node.js", url)
                + f"Extracting Node.js ({mb(len(node.data))} MB)...\nNode.js ready.\n\n")
    assert result.out.startswith(expected), result.out
    assert [p for p, _ in server.requests] == ["/dist/" + NAME]
    assert (downloads.folder / NAME).read_bytes() == b"half a download"


def advice(bare, url):
    return (f"Download {url} with your browser and save it in {bare.native()} (or in your "
            f"Downloads folder) as {NAME}, then start again.\n")


@pytest.mark.parametrize("failure", ["unreachable", "status", "digest"])
def test_a_failed_download_says_what_to_save_where(build, bare, server, downloads, failure):
    node = node_archive(build, CACHE)
    if failure == "unreachable":
        url = f"http://127.0.0.1:{free_port()}/dist/{NAME}"
    else:
        url = server.serve("/dist/" + NAME, body=b"not the archive",
                           status=404 if failure == "status" else 200)
    write_manifest(bare, node={"url": url, "sha256": node.sha256})
    (bare.root / NAME).write_bytes(b"a wrong file")
    result = bare.run(env=downloads.env, timeout=120)
    assert result.returncode == 1, result
    lines = result.err.split("\n")
    stem = "Error: runtime bootstrap failed: "
    passed = f"{bare.native(NAME)} was not used: its SHA-256 is not the one manifest.json names.\n"
    if failure == "digest":
        assert result.err.startswith(stem + "Node.js checksum mismatch\n"), result.err
        assert result.err.endswith("tampered with\n" + passed), result.err
    else:
        first = (stem + "failed to download Node.js: " +
                 ("HTTP 404 " if failure == "status" else f"GET {url}: "))
        assert lines[0].startswith(first), result.err
        assert "\n".join(lines[1:]) == passed + advice(bare, url), result.err
    assert (bare.root / NAME).read_bytes() == b"a wrong file"
    assert not (bare.root / "node").exists()


IN_MODIFY = 0x2
IN_NONBLOCK = 0o4000
EVENT = struct.Struct("iIII")


class RewriteAfterFirstRead:
    """Another program that writes `data` at `offset` into a saved file, in place, as soon as
    the launcher has read from it once: when the first bytes reach the launcher's copy in the
    temporary folder `temp`, as one watching that folder with inotify sees. (Wine reads a file's
    first bytes itself when it opens it, so the saved file's own first read tells nothing.)"""

    def __init__(self, path, offset, data, temp):
        self.path = path
        self.offset = offset
        self.data = data
        self.rewritten = threading.Event()
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(IN_NONBLOCK)
        assert self.fd >= 0, os.strerror(ctypes.get_errno())
        wd = libc.inotify_add_watch(self.fd, os.fsencode(temp), IN_MODIFY)
        assert wd >= 0, os.strerror(ctypes.get_errno())
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _copy_written(self):
        events = os.read(self.fd, 65536)
        while events:
            _, _, _, length = EVENT.unpack_from(events)
            name = events[EVENT.size:EVENT.size + length].rstrip(b"\0")
            events = events[EVENT.size + length:]
            if name.startswith(b"qm-runtime-Nodejs-"):
                return True
        return False

    def _watch(self):
        while not self._stop.is_set():
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if ready and self._copy_written():
                fd = os.open(self.path, os.O_WRONLY)
                try:
                    os.pwrite(fd, self.data, self.offset)
                finally:
                    os.close(fd)
                self.rewritten.set()
                return

    def close(self):
        self._stop.set()
        self._thread.join(10)
        os.close(self.fd)


# Where the first member's data begins in the archives of runtime_archives: its local header
# and the name "bin/node" (or "node.exe") come first.
FIRST_MEMBER_DATA = 38


@pytest.mark.parametrize("length", [4096, 150 * 1024], ids=["within-the-first-read", "beyond-it"])
def test_a_saved_file_rewritten_after_its_first_read_is_not_what_is_unpacked(
        build, bare, server, downloads, length):
    node = node_archive(build, CACHE)
    # Should the copy differ from the manifest's archive, the download is the way on.
    url = server.serve("/dist/" + NAME, body=node.data)
    write_manifest(bare, node={"url": url, "sha256": node.sha256})
    saved = bare.root / NAME
    saved.write_bytes(node.data)
    other = RewriteAfterFirstRead(saved, FIRST_MEMBER_DATA, b"\xff" * length, downloads.temp)
    try:
        report, result = run_until_ready(bare, downloads.env)
    finally:
        other.close()
    assert other.rewritten.is_set()
    if length == 4096:
        # Only bytes already copied were rewritten: the copy is the manifest's archive.
        assert result.out.startswith(using(bare.native(NAME), len(node.data))), result.out
        assert server.requests == []
    assert bare.node_path.read_bytes() == build.node.read_bytes()
    # The other program's file, as it left it.
    rewritten = bytearray(node.data)
    rewritten[FIRST_MEMBER_DATA:FIRST_MEMBER_DATA + length] = b"\xff" * length
    assert saved.read_bytes() == bytes(rewritten)


@pytest.mark.parametrize("where", ["install directory", "Downloads folder"])
def test_a_name_of_the_launchers_own_is_not_looked_for_and_the_file_stays(build, bare, server,
                                                                         downloads, where):
    node = node_archive(build, CACHE)
    url = server.serve("/dist/node.partial", body=node.data)
    write_manifest(bare, node={"url": url, "sha256": node.sha256})
    folder = bare.root if where == "install directory" else downloads.folder
    (folder / "node.partial").write_bytes(node.data)
    if where == "Downloads folder":
        report, result = run_until_ready(bare, downloads.env)
        assert result.out.startswith(downloading("Node.js", url)), result.out
        assert bare.node_path.is_file()
    else:
        # The staging folder's name is taken by a file the launcher did not make: it stays, and
        # the start says what is in the way.
        result = bare.run(env=downloads.env, timeout=120)
        assert result.returncode == 1, result
        assert result.out.startswith(downloading("Node.js", url)), result.out
        assert result.err.startswith(
            "Error: runtime bootstrap failed: failed to extract Node.js: "
            f"{bare.native('node.partial')} is in the way: it is not a folder this launcher made; "
            "move it elsewhere, then start again\n"), result.err
        assert not (bare.root / "node").exists()
    assert "Checking" not in result.out and "Using" not in result.out, result.out
    assert [p for p, _ in server.requests] == ["/dist/node.partial"]
    assert (folder / "node.partial").read_bytes() == node.data


def test_a_file_larger_than_4_gib_is_passed_by_unread(build, bare, server, downloads):
    node = node_archive(build, CACHE)
    url = server.serve("/dist/" + NAME, body=node.data)
    write_manifest(bare, node={"url": url, "sha256": node.sha256})
    huge = downloads.folder / NAME
    with open(huge, "wb") as f:
        f.truncate((4 << 30) + 1)
    started = time.monotonic()
    report, result = run_until_ready(bare, downloads.env)
    # Reading it would take well over this; nothing of it was read.
    assert time.monotonic() - started < 60
    expected = (f"Not using {downloads.native(NAME)}: it is larger than 4 GiB, which no runtime "
                "archive is\n" + downloading("Node.js", url))
    assert result.out.startswith(expected), result.out
    assert bare.node_path.is_file()
    assert huge.stat().st_size == (4 << 30) + 1
