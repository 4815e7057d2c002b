"""First starts that download, verify and unpack the runtimes named in manifest.json."""

import json
import os
import pathlib
import signal
import threading

import pytest

from archive_server import ArchiveServer
from launcher_harness import Install
from runtime_archives import node_archive, python_archive, sized_archive
from servers import REPORTING_SERVER

CACHE = pathlib.Path(__file__).resolve().parents[2] / "build" / "e2e-cache"


@pytest.fixture
def server():
    s = ArchiveServer()
    yield s
    s.close()


@pytest.fixture
def bare(build, tmp_path):
    """An install directory with the launcher and the server script, but no runtime."""
    inst = Install.create(build, tmp_path / "q")
    inst.write_server(REPORTING_SERVER)
    return inst


def temp_folder(build, tmp_path):
    """Where the launcher keeps its temporary archive, and the environment that puts it there."""
    if build.windows:
        users = build.wine_prefix / "drive_c" / "users"
        return users / os.environ.get("USER", "root") / "AppData" / "Local" / "Temp", {}
    tmp = tmp_path / "tmp"
    tmp.mkdir(exist_ok=True)
    return tmp, {"TMPDIR": str(tmp)}


def write_manifest(inst, **entries):
    inst.write("manifest.json", json.dumps({"version": "1", **entries}))


def downloading(name, url):
    return f"\nDownloading {name} (this may take a while)...\n  {url}\n"


def mb(size):
    q, r = divmod(size, 1000000)
    return q + (1 if r > 500000 or (r == 500000 and q % 2) else 0)


def run_until_ready(inst, env):
    """Starts the launcher, waits for the server's report, then stops it with Ctrl-C."""
    running = inst.start(env=env)
    try:
        report = inst.report(timeout=120)
        running.signal(signal.SIGINT)
        result = running.wait(60)
    finally:
        running.close()
    return report, result


def test_first_start_provisions_both_runtimes(build, bare, server, tmp_path):
    node = node_archive(build, CACHE)
    python = python_archive(build, CACHE)
    node_url = server.serve("/node.zip", body=node.data)
    python_url = server.serve("/python.zip", body=python.data)
    write_manifest(bare, node={"url": node_url, "sha256": node.sha256},
                   python={"url": python_url, "sha256": python.sha256.upper()})
    tmp, env = temp_folder(build, tmp_path)
    report, result = run_until_ready(bare, env)
    assert result.returncode == 0
    expected = (downloading("Node.js", node_url) + f"Extracting Node.js ({mb(len(node.data))} MB)...\n"
                + "Node.js ready.\n\n" + downloading("Python", python_url)
                + f"Extracting Python ({mb(len(python.data))} MB)...\n" + "Python ready.\n\n")
    assert result.out.startswith(expected)
    assert report["argv"] == [bare.native("app", "server.js")]
    assert bare.node_path.is_file() and not bare.node_path.is_symlink()
    assert (bare.root / "python").is_dir()
    assert not list(tmp.glob("qm-runtime-*"))
    assert not [p for p in bare.root.iterdir() if p.name.endswith(".partial")]

    # The next start finds both runtimes and downloads nothing.
    server.requests.clear()
    report, result = run_until_ready(bare, env)
    assert "Downloading" not in result.out
    assert server.requests == []
