"""A runtime archive the user saved by hand with a browser, in the install directory or the
Downloads folder, is unpacked in place of a download; a failed download says what to save where.
The Downloads folder is one of each case's own: on POSIX through HOME and XDG_CONFIG_HOME, under
Wine through the user's shell folders in a prefix of this module's own."""

import hashlib
import os
import subprocess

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
            self.env = {"WINEPREFIX": str(self.prefix)}
            self._reg("add", SHELL_FOLDERS, "/v", DOWNLOADS_VALUE, "/t", "REG_EXPAND_SZ", "/d",
                      build.native_path(self.folder), "/f")
        else:
            config = tmp_path / "config"
            config.mkdir()
            (config / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Dl"\n')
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


def using(path, size):
    return f"\nUsing Node.js from {path}\nExtracting Node.js ({mb(size)} MB)...\nNode.js ready.\n\n"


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
    expected = (f"Not using {bare.native(NAME)}: its SHA-256 is {got}, manifest.json names "
                f"{node.sha256}\n" + using(downloads.native(NAME), len(node.data)))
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
    expected = (f"Not using {downloads.native(NAME)}: its SHA-256 is {got}, manifest.json names "
                f"{node.sha256.upper()}\n" + downloading("Node.js", url)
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
