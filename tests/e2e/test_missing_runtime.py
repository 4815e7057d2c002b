"""What a start says when the files it needs are missing for a reason the install directory
shows: a runtime folder whose program a scanner removed, a launcher started from inside a zip,
and ports 3000 to 3009 that the system keeps from an unprivileged user."""

import os
import pathlib
import re
import shutil
import subprocess
import tempfile

import pytest

from availability import other_platform, unavailable
from launcher_harness import Install, free_port
from test_provisioning import temp_folder, write_manifest

NOT_FOUND_TAIL = "\nThe portable build is incomplete or corrupted.\n"
INSIDE_ZIP = ("quillmoor.exe was started from inside a zip file: extract the whole zip first "
              "(right-click it, Extract All...), then start quillmoor.exe from the extracted "
              "folder.\n")


@pytest.mark.parametrize("manifest_names_node", [True, False])
def test_a_runtime_folder_without_its_program_says_deleting_it_downloads_it_again(
        build, tmp_path, manifest_names_node):
    inst = Install.create(build, tmp_path / "q")
    inst.write_server("")
    inst.write("node/LICENSE", "what the scanner left")
    inst.write("data/notes.txt", "the user's")
    if manifest_names_node:
        write_manifest(inst, node={"url": f"http://127.0.0.1:{free_port()}/n.zip",
                                   "sha256": "00" * 32})
    result = inst.run(timeout=120)
    assert result.returncode == 1, result
    exe = inst.native(*build.node_rel)
    name = build.node_rel[-1]
    expected = f"Error: {name} not found at {exe}" + NOT_FOUND_TAIL
    if manifest_names_node:
        expected += (f"Deleting the folder {inst.native('node')} makes the next start download "
                     "Node.js again; the data folder is kept.\n")
    assert result.err == expected
    assert (inst.root / "node" / "LICENSE").exists()
    assert (inst.root / "data" / "notes.txt").exists()


@pytest.mark.parametrize("missing", ["node", "server.js"])
def test_a_launcher_started_from_inside_a_zip_says_to_extract_it_first(build, tmp_path, missing):
    if not build.windows:
        other_platform("Explorer's extraction into the temporary folder is Windows's")
    temp, _ = temp_folder(build, tmp_path)
    # Explorer's folder, of the case's own so that cases side by side never meet.
    zip_folder = pathlib.Path(tempfile.mkdtemp(dir=temp, prefix="Temp1_", suffix="_Q-1.0.zip"))
    root = zip_folder / "Quillmoor"
    try:
        inst = Install.create(build, root)
        if missing == "server.js":
            inst.add_node()
        result = inst.run(timeout=120)
    finally:
        shutil.rmtree(zip_folder, ignore_errors=True)
    assert result.returncode == 1, result
    lines = result.err.split("\n")
    shown = "node.exe" if missing == "node" else "server.js"
    assert lines[0].startswith(f"Error: {shown} not found at C:\\"), result.err
    assert f"\\{zip_folder.name}\\Quillmoor\\" in lines[0], result.err
    assert result.err.endswith(NOT_FOUND_TAIL + INSIDE_ZIP), result.err


RESERVED = (". The system reserves some of these ports and refuses them to this program (on "
            "Windows, netsh interface ipv4 show excludedportrange protocol=tcp lists the reserved "
            "ranges).\n")


def run_with_ports_reserved(build, first_allowed):
    """Runs the launcher as nobody in a network namespace of its own, where the ports below
    `first_allowed` are refused to unprivileged users. Returns its run and the folder it ran in
    (removed by then)."""
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        unavailable("needs root for a network namespace and a start as another user")
    work = tempfile.mkdtemp(prefix="qm-reserved-ports-")
    try:
        shutil.copy2(build.exe, os.path.join(work, build.exe_name))
        subprocess.run(["chown", "-R", "nobody:nogroup", work], check=True)
        env = {"PATH": os.environ["PATH"], "HOME": work, "TMPDIR": work}
        run = [os.path.join(work, build.exe_name)]
        if build.windows:
            shutil.copy2(build.wine_run, os.path.join(work, "wine-run"))
            env.update(WINEPREFIX="/tmp/qm-wine-nobody", WINEDEBUG="-all")
            run = [os.path.join(work, "wine-run")] + run
        script = ("ip link set lo up && sysctl -q -w net.ipv4.ip_unprivileged_port_start=$0 && "
                  'exec setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"')
        done = subprocess.run(["unshare", "--net", "--", "sh", "-c", script, str(first_allowed),
                               "env", "-i", *[f"{k}={v}" for k, v in env.items()], *run],
                              input=b"\n", capture_output=True, timeout=600, cwd=work)
        return done, work
    finally:
        shutil.rmtree(work, ignore_errors=True)


def launcher_errors(build, done):
    """The launcher's standard error, without Wine's diagnostics."""
    err = done.stderr.decode()
    if build.windows:
        err = "".join(line for line in err.splitlines(keepends=True)
                      if not re.match(r"[0-9a-f]{4}:(err|fixme|warn|trace):", line))
    return err


def test_ports_the_system_keeps_are_named_as_reserved(build):
    done, _ = run_with_ports_reserved(build, 3010)
    err = done.stderr.decode()
    if build.windows:
        err = "".join(line for line in err.splitlines(keepends=True) if line.startswith("Error"))
    assert done.returncode == 1, done
    assert err == "Error: no free port from 3000 to 3009" + RESERVED


def test_a_reserved_range_that_ends_below_the_ports_changes_nothing(build):
    """The launcher alone in its folder: past the port's choice, the start ends at the missing
    runtime, which it reaches only with a port."""
    done, work = run_with_ports_reserved(build, 3000)
    sep = "\\" if build.windows else "/"
    exe = build.native_path(pathlib.Path(work)) + sep + sep.join(build.node_rel)
    assert done.returncode == 1, done
    assert launcher_errors(build, done) == (f"Error: {build.node_rel[-1]} not found at {exe}" +
                                            NOT_FOUND_TAIL)
