"""quillmoor-pack, the distributor's tool, run as a distributor runs it: runtimes' own archives
repacked and compared byte for byte, a manifest written and a first start provisioned from it,
and install directories checked, clean and with each fault a shipped install can carry."""

import hashlib
import json
import os
import pathlib
import pty
import shutil
import subprocess
import zipfile

import pytest

from availability import other_platform
from launcher_harness import Install, Result
from runtime_archives import Archive
from server_scripts import REPORTING_SERVER
# The archive server and a start until the server reports are the provisioning cases' own.
from test_provisioning import CACHE, run_until_ready, server, temp_folder  # noqa: F401 (fixtures)

NODE_VERSION = (pathlib.Path(__file__).resolve().parents[2] / "build" / "node-win" / "version"
                ).read_text().strip()
TIMEOUT = 300


def pack_exe(build):
    return build.exe.parent / ("quillmoor-pack.exe" if build.windows else "quillmoor-pack")


def run_pack(build, *args, env=None, cwd=None):
    """Runs the tool to its end: its Result, Wine's diagnostics taken out."""
    done = subprocess.run(build.command(pack_exe(build), [str(a) for a in args]),
                          env=build.env(env), cwd=cwd, capture_output=True, timeout=TIMEOUT)
    return Result.of(build, done.returncode, done.stdout, done.stderr)


def arg(build, path):
    """A path as the tool is given it on the command line of its own system; a URL as it is."""
    if isinstance(path, str) and "://" in path:
        return path
    return build.native_path(path)


def _zip(path, members, system):
    """members: (name, bytes, mode); a name ending in "/" is a folder. `system` 0 writes them as
    a Windows tool does (MS-DOS attributes), 3 as a Unix one."""
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        for name, content, mode in members:
            info = zipfile.ZipInfo(name, date_time=(2026, 2, 3, 4, 5, 6))
            info.create_system = system
            if system == 3:
                kind = 0o040000 if name.endswith("/") else 0o100000
                info.external_attr = (kind | mode) << 16 | (0x10 if name.endswith("/") else 0)
            else:
                info.external_attr = 0x10 if name.endswith("/") else 0x20
            info.compress_type = zipfile.ZIP_STORED if name.endswith("/") else zipfile.ZIP_DEFLATED
            if isinstance(content, pathlib.Path):
                with open(content, "rb") as src, z.open(info, "w") as dst:
                    shutil.copyfileobj(src, dst, 1 << 20)
            else:
                z.writestr(info, content)
    return path


def node_source(build):
    """Node.js as nodejs.org ships it for the build's system, zipped: for Windows its own zip's
    shape (one top folder node-v<version>-win-x64/ with node.exe, made on Windows); for POSIX
    the same shape around bin/node."""
    CACHE.mkdir(parents=True, exist_ok=True)
    stat = build.node.stat()
    path = CACHE / f"pack-node-source-{build.name}-{stat.st_size}-{int(stat.st_mtime)}.zip"
    if path.exists():
        return path
    if build.windows:
        top = f"node-v{NODE_VERSION}-win-x64/"
        members = [(top, b"", 0o755), (top + "node.exe", build.node, 0o644),
                   (top + "node_modules/npm/bin/npm-cli.js", b"// npm\n", 0o644),
                   (top + "npm.cmd", b"@node npm-cli.js %*\r\n", 0o644),
                   (top + "LICENSE", b"license\n", 0o644)]
        system = 0
    else:
        top = f"node-v{NODE_VERSION}-linux-x64/"
        members = [(top, b"", 0o755), (top + "bin/", b"", 0o755), (top + "bin/node", build.node, 0o755),
                   (top + "lib/node_modules/npm/bin/npm-cli.js", b"// npm\n", 0o644),
                   (top + "LICENSE", b"license\n", 0o644)]
        system = 3
    tmp = path.with_suffix(".tmp")
    _zip(tmp, members, system)
    os.replace(tmp, path)
    return path


def python_source(build, folder):
    """A Python-like archive under one top folder, as Python's own builds lay it out."""
    if build.windows:
        top = "python-3.12.2-embed-amd64/"
        members = [(top + "python.exe", b"MZ stand-in", 0o644), (top + "python312.zip", b"PK", 0o644),
                   (top + "Scripts/pip.cmd", b"@echo pip\r\n", 0o644)]
        return _zip(folder / "python-src.zip", members, 0)
    top = "python-3.12.2/"
    members = [(top + "bin/", b"", 0o755), (top + "bin/python3", b"#!/bin/sh\necho python\n", 0o755),
               (top + "lib/python3.12/os.py", b"", 0o644)]
    return _zip(folder / "python-src.zip", members, 3)


def node_executable(build):
    return "node.exe" if build.windows else "bin/node"


def repack(build, source, out, *extra, env=None, cwd=None):
    result = run_pack(build, "runtime", arg(build, source), "-o", arg(build, out), *extra, env=env,
                      cwd=cwd)
    assert result.returncode == 0, result
    return result


@pytest.mark.parametrize("runtime", ["node", "python"])
def test_a_runtimes_own_archive_repacks_the_same_bytes_twice_and_in_two_folders(build, tmp_path,
                                                                               runtime):
    source = node_source(build) if runtime == "node" else python_source(build, tmp_path)
    first, second = tmp_path / "a", tmp_path / "b"
    first.mkdir()
    second.mkdir()
    result = repack(build, source, first / "runtime.zip", "--runtime", runtime)
    # The second, from another working folder, with a relative output path.
    repack(build, source, pathlib.Path("runtime.zip"), cwd=second)
    repack(build, source, first / "again.zip")
    made = [(first / "runtime.zip").read_bytes(), (second / "runtime.zip").read_bytes(),
            (first / "again.zip").read_bytes()]
    assert made[0] == made[1] == made[2]
    digest = hashlib.sha256(made[0]).hexdigest()
    assert result.out == f"{digest}  {arg(build, first / 'runtime.zip')}\n{len(made[0])} bytes\n"
    assert result.err == ""

    with zipfile.ZipFile(first / "runtime.zip") as z:
        infos = z.infolist()
        names = [i.filename for i in infos]
        assert z.testzip() is None
    assert names == sorted(names)
    wanted = node_executable(build) if runtime == "node" else (
        "python.exe" if build.windows else "bin/python3")
    assert wanted in names and not [n for n in names if n.startswith(("node-v", "python-3"))]
    assert {i.date_time for i in infos} == {(1980, 1, 1, 0, 0, 0)}
    assert {i.create_system for i in infos} == {3}
    modes = {i.filename: i.external_attr >> 16 for i in infos}
    # POSIX modes as the source gave them; an archive made on Windows gives 0666 files.
    assert modes[wanted] & 0o777 == (0o666 if build.windows else 0o755)
    assert not list(first.glob("*.partial")) and not list(second.glob("*.partial"))


def test_progress_shows_on_a_terminal_only(build, tmp_path):
    if build.windows:
        other_platform("a Wine program's terminal is no console (test_progress.py shows the console)")
    source = python_source(build, tmp_path)
    leader, follower = pty.openpty()
    try:
        done = subprocess.run(build.command(pack_exe(build), ["runtime", str(source), "-o",
                                                              str(tmp_path / "p.zip")]),
                              stdout=subprocess.PIPE, stderr=follower, timeout=TIMEOUT)
        os.close(follower)
        follower = None
        shown = b""
        while True:
            try:
                chunk = os.read(leader, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
    finally:
        if follower is not None:
            os.close(follower)
        os.close(leader)
    assert done.returncode == 0
    assert b"of 3 entries written" in shown and shown.endswith(b"\r\x1b[K"), shown
    assert done.stdout.decode().endswith(" bytes\n") and b"entries" not in done.stdout
    # To a file, standard error stays empty (the other cases read it whole).
    assert repack(build, source, tmp_path / "q.zip").err == ""


def test_the_build_time_is_taken_from_source_date_epoch_and_json_is_printed(build, tmp_path):
    source = python_source(build, tmp_path)
    result = repack(build, source, tmp_path / "p.zip", "--json",
                    env={"SOURCE_DATE_EPOCH": "1767225600"})
    printed = json.loads(result.out)
    data = (tmp_path / "p.zip").read_bytes()
    assert printed["sha256"] == hashlib.sha256(data).hexdigest()
    assert printed["size"] == len(data)
    assert printed["runtime"] == "python"
    with zipfile.ZipFile(tmp_path / "p.zip") as z:
        assert {i.date_time for i in z.infolist()} == {(2026, 1, 1, 0, 0, 0)}
    refused = run_pack(build, "runtime", arg(build, source), "-o", arg(build, tmp_path / "q.zip"),
                       env={"SOURCE_DATE_EPOCH": "yesterday"})
    assert refused.returncode == 1
    assert refused.err == 'Error: SOURCE_DATE_EPOCH is "yesterday", not a number of seconds\n'


def test_a_source_at_a_url_is_downloaded_through_the_launchers_client(build, tmp_path, server):
    source = python_source(build, tmp_path)
    repack(build, source, tmp_path / "from-file.zip")
    url = server.serve("/dist/python.zip", body=source.read_bytes())
    repack(build, url, tmp_path / "from-url.zip")
    assert (tmp_path / "from-url.zip").read_bytes() == (tmp_path / "from-file.zip").read_bytes()
    missing = server.url("/dist/missing.zip")
    result = run_pack(build, "runtime", missing, "-o", arg(build, tmp_path / "none.zip"))
    assert result.returncode == 1 and result.out == ""
    assert result.err == f"Error: cannot download {missing}: HTTP 404 404 Not Found\n"
    assert not (tmp_path / "none.zip").exists()


@pytest.mark.parametrize("members, said", [
    pytest.param([("README.txt", b"r", 0o644), ("lib/x.js", b"x", 0o644)],
                 "holds no node.exe, bin/node, python.exe or bin/python3 at its root or in its one "
                 "top folder; it holds README.txt, lib/", id="no-executable"),
    pytest.param([("a/node.exe", b"1", 0o755), ("b/node.exe", b"2", 0o755)],
                 "holds more than one runtime folder: a/, b/", id="two-candidates"),
    pytest.param([("dist/x64/node.exe", b"1", 0o755)],
                 "found deeper: dist/x64/node.exe", id="too-deep"),
])
def test_a_source_without_one_runtime_folder_is_refused_with_what_it_holds(build, tmp_path,
                                                                          members, said):
    source = _zip(tmp_path / "src.zip", members, 3)
    out = tmp_path / "out.zip"
    result = run_pack(build, "runtime", arg(build, source), "-o", arg(build, out))
    assert result.returncode == 1, result
    assert result.out == ""
    assert result.err.startswith(f"Error: {arg(build, source)} ") and said in result.err, result.err
    assert sorted(p.name for p in tmp_path.iterdir()) == ["src.zip"]


def test_a_source_that_is_no_zip_and_a_wrong_command_line_fail_on_standard_error(build, tmp_path):
    (tmp_path / "src.zip").write_bytes(b"<html>not an archive</html>")
    result = run_pack(build, "runtime", arg(build, tmp_path / "src.zip"), "-o",
                      arg(build, tmp_path / "o.zip"))
    assert result.returncode == 1 and result.out == "" and result.err.startswith("Error: ")
    usage = run_pack(build, "runtime", arg(build, tmp_path / "src.zip"))
    assert usage.returncode == 2 and usage.out == ""
    assert usage.err.startswith("Error: --output is required"), usage.err
    for args in (["--help"], ["runtime", "--help"], ["manifest", "--help"], ["check", "--help"]):
        helped = run_pack(build, *args)
        assert helped.returncode == 0 and helped.err == "" and "Usage: quillmoor-pack" in helped.out
    nowhere = run_pack(build, "check", arg(build, tmp_path / "nowhere"))
    assert (nowhere.returncode, nowhere.out) == (1, "")
    assert nowhere.err == f"Error: {arg(build, tmp_path / 'nowhere')} is not a folder\n"
    version = run_pack(build, "--version")
    assert version.returncode == 0 and version.out.startswith("quillmoor-pack ")


def clean_install(build, tmp_path, name="q"):
    """An install directory as it should ship: the launcher, node, the server script and an
    .env.local."""
    inst = Install.create(build, tmp_path / name)
    inst.add_node()
    inst.write_server(REPORTING_SERVER)
    inst.write(".env.local", "# for every user\nAPP_TITLE=Field notes\n")
    return inst


def check(build, inst, *extra):
    result = run_pack(build, "check", arg(build, inst.root), *extra)
    assert result.err == "", result
    return result


def checked_json(build, inst, *extra):
    result = check(build, inst, "--json", *extra)
    return result.returncode, json.loads(result.out)


def test_the_repacked_runtimes_provision_a_first_start_from_the_manifest_the_tool_wrote(
        build, tmp_path, server):
    node = tmp_path / "node.zip"
    python = tmp_path / "python.zip"
    repack(build, node_source(build), node)
    repack(build, python_source(build, tmp_path), python)
    node_url = server.serve("/dist/node.zip", body=node.read_bytes())
    python_url = server.serve("/dist/python.zip", body=python.read_bytes())
    inst = clean_install(build, tmp_path)
    shutil.rmtree(inst.root / "node")
    inst.write("manifest.json", json.dumps({"version": "1", "note": "kept", "node": None}))
    # Node.js from the file beside it, Python downloaded by the tool through the launcher's client.
    written = run_pack(build, "manifest", arg(build, inst.root), "--node", node_url, arg(build, node),
                       "--python", python_url)
    assert written.returncode == 0 and written.out == "" and written.err == "", written
    manifest = json.loads((inst.root / "manifest.json").read_text())
    assert manifest == {"version": "1", "note": "kept",
                        "node": {"url": node_url,
                                 "sha256": hashlib.sha256(node.read_bytes()).hexdigest()},
                        "python": {"url": python_url,
                                   "sha256": hashlib.sha256(python.read_bytes()).hexdigest()}}
    code, report = checked_json(build, inst)
    assert (code, report["findings"]) == (0, []), report
    assert report["ok"] is True and report["variables"] == ["APP_TITLE"]

    _, env = temp_folder(build, tmp_path)
    report, result = run_until_ready(inst, env)
    assert result.out.startswith("\nDownloading Node.js"), result
    assert inst.node_path.is_file() and not inst.node_path.is_symlink()
    executable = (inst.root / "python" / ("python.exe" if build.windows else "bin/python3"))
    assert executable.is_file()
    assert report["argv"] == [inst.native("app", "server.js")]


def test_a_manifest_is_not_written_for_an_archive_the_launcher_would_not_start(build, tmp_path):
    inst = clean_install(build, tmp_path)
    (inst.root / "manifest.json").write_text('{"version": "1", "python": {"url": "http://x/p.zip"}}')
    before = (inst.root / "manifest.json").read_bytes()
    result = run_pack(build, "manifest", arg(build, inst.root), "--node", "http://127.0.0.1:9/n.zip",
                      arg(build, node_source(build)))
    assert result.returncode == 1, result
    assert "not at its root" in result.err and "quillmoor-pack runtime" in result.err
    assert (inst.root / "manifest.json").read_bytes() == before
    assert sorted(p.name for p in inst.root.iterdir()) == sorted(
        [build.exe_name, "node", "app", ".env.local", "manifest.json"])


def test_a_clean_install_directory_passes_the_check(build, tmp_path):
    inst = clean_install(build, tmp_path)
    result = check(build, inst)
    assert (result.returncode, result.out) == (0, "the server gets from .env.local: APP_TITLE\n")
    code, report = checked_json(build, inst, "--strict")
    assert code == 0 and report["system"] == ("windows" if build.windows else "posix")
    assert report["install_dir"] == arg(build, inst.root)


def repacked_node(build):
    """Node.js repacked by the build's tool, once per source."""
    source = node_source(build)
    path = source.with_name(source.name.replace("-source-", "-repacked-"))
    if not path.exists():
        tmp = path.with_suffix(".tmp")
        repack(build, source, tmp)
        os.replace(tmp, path)
    return path


def _one_folder_down(build, tmp_path, inst):
    return node_source(build).read_bytes()


def _wrong_digest(build, tmp_path, inst):
    return repacked_node(build).read_bytes()


def _too_deep(build, tmp_path, inst):
    deep = "lib/" + "/".join(["d" * 200] * (2 if build.windows else 21)) + "/x.js"
    return _zip(tmp_path / "deep.zip", [(node_executable(build), b"n", 0o755), (deep, b"x", 0o644)],
                3).read_bytes()


def _serve(body_of, sha=None):
    """A fault in the manifest's runtime: node/ gone, the archive `body_of` makes served."""
    def setup(build, tmp_path, inst, server):
        body = body_of(build, tmp_path, inst)
        url = server.serve("/node.zip", body=body)
        digest = sha or hashlib.sha256(body).hexdigest()
        shutil.rmtree(inst.root / "node")
        inst.write("manifest.json", json.dumps({"node": {"url": url, "sha256": digest}}))
    return setup


def _plain(change):
    def setup(build, tmp_path, inst, server):
        change(build, inst)
    return setup


def _write(rel, content):
    return _plain(lambda build, inst: inst.write(rel, content))


def _remove(rel):
    def change(build, inst):
        path = inst.root / (rel if rel != "LAUNCHER" else build.exe_name)
        shutil.rmtree(path) if path.is_dir() and not path.is_symlink() else path.unlink()
    return _plain(change)


def _offline_manifest(entry):
    def change(build, inst):
        shutil.rmtree(inst.root / "node")
        inst.write("manifest.json", json.dumps({"node": entry}))
    return _plain(change)


# The fault, what it does to a clean install, the severity it is found with, the check that names
# it and a piece of its message; the options the check runs with.
FAULTS = [
    pytest.param(_remove("LAUNCHER"), "error", "launcher", "no launcher", (), id="no-launcher"),
    pytest.param(_remove("app/server.js"), "error", "server", "app/server.js", (), id="no-server"),
    pytest.param(_write("manifest.json", '{"node": {"url": 5}}'), "error", "manifest",
                 "invalid manifest.json", (), id="invalid-manifest"),
    pytest.param(_plain(lambda b, i: os.unlink(i.node_path)), "error", "node",
                 "node/ is there without", (), id="node-folder-without-executable"),
    pytest.param(_remove("node"), "error", "node", "manifest.json names no Node.js download", (),
                 id="no-node"),
    pytest.param(_offline_manifest({"url": "ftp://x/node.zip", "sha256": "0" * 64}), "error",
                 "node", "no http or https URL", ("--offline",), id="not-http"),
    pytest.param(_offline_manifest({"url": "http://x/node.zip", "sha256": "0" * 64 + " "}), "error",
                 "node", "not 64 hexadecimal digits", ("--offline",), id="digest-with-a-space"),
    pytest.param(_serve(_wrong_digest, sha="0" * 64), "error", "node", "has the SHA-256", (),
                 id="digest-of-another-file"),
    pytest.param(_serve(_one_folder_down), "error", "node", "not at its root", (),
                 id="executable-one-folder-down"),
    pytest.param(_serve(_too_deep), "error", "path-length", "characters long", (),
                 id="path-too-long"),
    pytest.param(_plain(lambda b, i: (i.root / "data").mkdir()), "error", "leftover", "data is left",
                 (), id="data"),
    pytest.param(_write(".quillmoor.lock", ""), "error", "leftover", ".quillmoor.lock", (),
                 id="lock"),
    pytest.param(_write(".quillmoor.running", "http://localhost:3000/app"), "error", "leftover",
                 ".quillmoor.running", (), id="running-record"),
    pytest.param(_write(".quillmoor.roots.pem", ""), "error", "leftover", ".quillmoor.roots.pem",
                 (), id="roots-file"),
    pytest.param(_write("node.partial/x", ""), "error", "leftover", "node.partial", (),
                 id="staging-folder"),
    pytest.param(_write("qm-runtime-Nodejs-0123456789abcdef.zip", ""), "error", "leftover",
                 "qm-runtime-Nodejs-0123456789abcdef.zip is a temporary file", (),
                 id="temporary-archive"),
    pytest.param(_write(".env.local", "\ufeffAPP_TITLE=x\n"), "warning", "env", "byte-order mark",
                 (), id="byte-order-mark"),
    pytest.param(_write(".env.local", "export APP_TITLE=x\n"), "warning", "env",
                 "\"export APP_TITLE\"", (), id="export"),
    pytest.param(_write(".env.local", "PORT=8080\n"), "warning", "env", "PORT is set by the launcher",
                 (), id="launcher-sets-it"),
    pytest.param(_write(".env.local", "A=" + "x" * 65536 + "\nB=1\n"), "warning", "env",
                 "64 KiB or longer", (), id="long-line"),
]


@pytest.mark.parametrize("fault, severity, name, said, options", FAULTS)
def test_each_fault_of_an_install_directory_is_named(build, tmp_path, server, fault, severity,
                                                     name, said, options):
    inst = clean_install(build, tmp_path)
    fault(build, tmp_path, inst, server)
    code, report = checked_json(build, inst, *options)
    findings = [(f["severity"], f["check"]) for f in report["findings"]]
    assert findings == [(severity, name)], report
    assert said in report["findings"][0]["message"], report
    assert code == (1 if severity == "error" else 0)
    assert report["ok"] is (severity != "error")
    if severity == "warning":
        assert checked_json(build, inst, "--strict", *options)[0] == 1
    human = check(build, inst, *options)
    assert human.returncode == code
    assert f"{severity}: " in human.out and said in human.out


def test_a_name_that_differs_only_in_case_warns_for_windows(build, tmp_path):
    inst = clean_install(build, tmp_path)
    inst.write(".env.local", "Port=8080\nMode=a\nMODE=b\n")
    code, report = checked_json(build, inst)
    assert code == 0
    messages = [f["message"] for f in report["findings"]]
    if build.windows:
        assert len(messages) == 2, report
        assert "Port differs from PORT only in letter case" in messages[0]
        assert "MODE differs from Mode (line 2)" in messages[1]
        assert report["variables"] == ["Mode", "MODE"]
    else:
        assert messages == [] and report["variables"] == ["Port", "Mode", "MODE"]
