"""A virus scanner holding the freshly unpacked runtime folder (Windows build): a helper
program opens the staging folder the moment it appears, the way a scanner does, and the
launcher waits for it to let go."""

import os
import pathlib
import subprocess
import time

import pytest

from archive_server import ArchiveServer
from availability import other_platform, unavailable
from launcher_harness import Install, wait_for
from runtime_archives import node_archive
from server_scripts import REPORTING_SERVER
from test_provisioning import CACHE, downloading, mb, run_until_ready, temp_folder, write_manifest

NOTICE = "Waiting for the new files to be released (a virus scanner may be checking them)...\n"


class FolderHold:
    """hold_folder.exe holding `folder` (a path as the launcher names it) for `seconds` from
    the moment it appears."""

    def __init__(self, build, workdir, folder, seconds):
        helper = build.exe.parent / "hold_folder.exe"
        if not helper.is_file():
            unavailable(f"{helper} is missing: the windows preset builds it")
        self._out_path = workdir / "hold.out"
        self._out = open(self._out_path, "w+b")
        self._err = open(workdir / "hold.err", "w+b")
        self.proc = subprocess.Popen(build.command(helper, [folder, str(seconds)]),
                                     stdin=subprocess.DEVNULL, stdout=self._out, stderr=self._err,
                                     env=build.env(), start_new_session=True)
        # Looking before the launcher starts, so that no staging folder can come and go unseen.
        wait_for(lambda: "looking" in self.said(), 60, f"hold_folder start: {self}")

    def said(self):
        return self._out_path.read_text(errors="replace")

    def wait(self, timeout):
        self.proc.wait(timeout)
        return self.said()

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, 9)
            self.proc.wait()
        self._out.close()
        self._err.close()

    def __repr__(self):
        err = pathlib.Path(self._err.name).read_text(errors="replace")
        return f"hold_folder said {self.said()!r}, {err!r}"


@pytest.fixture
def node_install(build, tmp_path):
    """An install directory whose manifest names the real Node.js, and no node folder."""
    if not build.windows:
        other_platform("a hold on a folder that refuses its rename is a Windows one")
    inst = Install.create(build, tmp_path / "q")
    inst.write_server(REPORTING_SERVER)
    return inst


def serve_node(build, inst, server):
    archive = node_archive(build, CACHE)
    url = server.serve("/node.zip", body=archive.data)
    write_manifest(inst, node={"url": url, "sha256": archive.sha256})
    return url, archive


@pytest.fixture
def server():
    s = ArchiveServer()
    yield s
    s.close()


@pytest.mark.xdist_group("wine-temp")
def test_a_hold_of_a_few_seconds_is_waited_out_with_one_notice(build, node_install, server, tmp_path):
    url, archive = serve_node(build, node_install, server)
    tmp, env = temp_folder(build, tmp_path)
    hold = FolderHold(build, tmp_path, node_install.native("node.partial"), 5)
    try:
        started = time.monotonic()
        report, result = run_until_ready(node_install, env)
        assert "held" in hold.said(), hold
        assert hold.wait(60).endswith("released\n"), hold
    finally:
        hold.close()
    assert result.returncode == 0, result
    assert result.err == "server err\n", result
    # Exactly one notice, where the rename waited, and otherwise the output of any first start.
    assert result.out.count(NOTICE) == 1, result
    extracting = f"Extracting Node.js ({mb(len(archive.data))} MB)...\n"
    assert result.out.startswith(downloading("Node.js", url) + extracting + NOTICE +
                                 "Node.js ready.\n\n"), result
    assert time.monotonic() - started >= 5
    assert node_install.node_path.is_file()
    assert not (node_install.root / "node.partial").exists()
    assert not list(tmp.glob("qm-runtime-*"))


@pytest.mark.xdist_group("wine-temp")
def test_a_held_leftover_staging_folder_is_waited_out_at_the_next_start(build, node_install, server, tmp_path):
    # What a start that was killed while unpacking leaves, held by a scanner when the next
    # start must remove it before it unpacks.
    url, archive = serve_node(build, node_install, server)
    tmp, env = temp_folder(build, tmp_path)
    leftover = node_install.root / "node.partial"
    (leftover / "lib").mkdir(parents=True)
    (leftover / "lib" / "half.js").write_text("// cut short")
    hold = FolderHold(build, tmp_path, node_install.native("node.partial"), 5)
    try:
        wait_for(lambda: "held" in hold.said(), 60, f"the hold on the leftover: {hold}")
        started = time.monotonic()
        report, result = run_until_ready(node_install, env)
        assert hold.wait(60).endswith("released\n"), hold
    finally:
        hold.close()
    assert result.returncode == 0, result
    assert result.err == "server err\n", result
    extracting = f"Extracting Node.js ({mb(len(archive.data))} MB)...\n"
    assert result.out.startswith(downloading("Node.js", url) + extracting + NOTICE +
                                 "Node.js ready.\n\n"), result
    assert result.out.count(NOTICE) == 1, result
    assert time.monotonic() - started >= 5
    assert node_install.node_path.is_file()
    assert not (node_install.root / "node" / "lib" / "half.js").exists()
    assert not leftover.exists()
    assert not list(tmp.glob("qm-runtime-*"))


@pytest.mark.minute
@pytest.mark.xdist_group("wine-temp")
def test_a_hold_beyond_the_bound_names_the_rename_and_the_next_start_succeeds(
        build, node_install, server, tmp_path):
    serve_node(build, node_install, server)
    tmp, env = temp_folder(build, tmp_path)
    hold = FolderHold(build, tmp_path, node_install.native("node.partial"), 50)
    try:
        started = time.monotonic()
        result = node_install.run(env=env, timeout=120)
        waited = time.monotonic() - started
        assert "held" in hold.said(), hold
        assert result.returncode == 1, result
        rename = (f"Error: runtime bootstrap failed: failed to extract Node.js: rename "
                  f"{node_install.native('node.partial')} to {node_install.native('node')}: ")
        assert result.err.startswith(rename), result
        reason = result.err[len(rename):].splitlines()[0]
        assert reason.strip(), result
        assert result.out.count(NOTICE) == 1, result
        assert 30 <= waited < 80, waited
        # Nothing that counts as installed, and no temporary archive.
        assert not (node_install.root / "node").exists()
        assert not list(tmp.glob("qm-runtime-*"))
        assert hold.wait(60).endswith("released\n"), hold
    finally:
        hold.close()

    # Once the hold is gone, the next start removes what the first left and installs.
    report, result = run_until_ready(node_install, env)
    assert result.returncode == 0, result
    assert NOTICE not in result.out, result
    assert "Node.js ready.\n\n" in result.out, result
    assert node_install.node_path.is_file()
    assert not (node_install.root / "node.partial").exists()
