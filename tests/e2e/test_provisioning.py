"""First starts that download, verify and unpack the runtimes named in manifest.json."""

import contextlib
import dataclasses
import fcntl
import hashlib
import io
import json
import os
import pathlib
import re
import signal
import struct
import threading
import time
import urllib.parse
import zipfile

import pytest

from archive_server import ArchiveServer
from availability import other_platform
from faults import fill_data_folder, read_only_folder, snapshot
from launcher_harness import Install, free_port, opener_args, opener_on_path, wait_for
from runtime_archives import Archive, node_archive, python_archive, sized_archive
from server_scripts import REPORTING_SERVER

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
        # Wine sets TEMP and TMP from its own registry, whatever the Unix environment says.
        tmp = build.wine_prefix / "drive_c" / "users" / os.environ.get("USER", "root") / "Temp"
        for leftover in tmp.glob("qm-runtime-*"):
            leftover.unlink()
        return tmp, {}
    tmp = tmp_path / "tmp"
    tmp.mkdir(exist_ok=True)
    return tmp, {"TMPDIR": str(tmp)}


def write_manifest(inst, **entries):
    inst.write("manifest.json", json.dumps({"version": "1", **entries}))


def downloading(name, url):
    return f"\nDownloading {name} (this may take a while)...\n  {url}\n"


def save_by_hand(inst, url):
    """The advice after a download that failed on the network or at the server."""
    name = urllib.parse.unquote(urllib.parse.urlsplit(url).path.rsplit("/", 1)[-1])
    return (f"Download {url} with your browser and save it in {inst.native()} (or in your "
            f"Downloads folder) as {name}, then start again.\n")


def mb(size):
    q, r = divmod(size, 1000000)
    return q + (1 if r > 500000 or (r == 500000 and q % 2) else 0)


def run_until_ready(inst, env):
    """Starts the launcher, waits for the server's report, then stops it with Ctrl-C."""
    (inst.root / "report.json").unlink(missing_ok=True)
    running, report = inst.start_server(env=env, timeout=120)
    try:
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


def fails_with(bare, env, message_start):
    """Runs a launch that must end in the bootstrap's fatal exit."""
    result = bare.run(env=env, timeout=120)
    assert result.returncode == 1, result
    assert result.err.startswith("Error: runtime bootstrap failed: " + message_start), result.err
    assert result.err.endswith("\n") and result.out.endswith("Press Enter to exit...\n")
    return result


def assert_clean(bare, tmp):
    assert not list(tmp.glob("qm-runtime-*"))
    assert not (bare.root / "node").exists()
    assert not (bare.root / "node.partial").exists()


def zip_of(*members):
    """A zip of (name, content) members; a name ending in "/" is a folder entry."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, content in members:
            z.writestr(name, content)
    return buf.getvalue()


def hostile_zip():
    return zip_of(("inside.txt", b"fine"), ("../evil.txt", b"escaped"))


def overlapping_zip():
    """One member with 19 more central records for it: its bytes would be unpacked 20 times."""
    data = zip_of(("inside.txt", b"fine" * 1000))
    end = data.rindex(b"PK\x05\x06")
    size, offset = struct.unpack_from("<II", data, end + 12)
    return (data[:offset] + data[offset:offset + size] * 20 + data[end:end + 8]
            + struct.pack("<HHII", 20, 20, size * 20, offset) + data[end + 20:])


def renamed_locally_zip():
    """The local header names the member hidden.txt, the central directory inside.txt."""
    data = zip_of(("inside.txt", b"fine"))
    assert data[30:40] == b"inside.txt"
    return data[:30] + b"hidden.txt" + data[40:]


def temp_archive_pattern(build, tmp, runtime):
    """A pattern of the temporary archive's path as the launcher names it."""
    if build.windows:
        # The launcher names the file through TEMP, which Wine sets to its C: drive.
        folder = "C:\\users\\" + os.environ.get("USER", "root") + "\\Temp\\"
    else:
        folder = f"{tmp}/"
    return re.escape(folder) + f"qm-runtime-{runtime}-[0-9a-f]{{16}}\\.zip"


NOT_ZIP = b"<html>this is not an archive</html>"
ALL_ZEROS = "0" * 64

# The advice after a download that failed at the server: {install} is the install directory.
SAVE_BY_HAND = ("Download {url} with your browser and save it in {install} (or in your Downloads "
                "folder) as node.zip, then start again.\n")

FAILED_DOWNLOADS = [
    # What /node.zip serves, given the archive (None: no such route; "refused": nothing listens),
    # the digest in the manifest ("archive" or "body": theirs; a call: made of the archive's),
    # and the message with its advice: whole when it ends in a line end, else its start.
    pytest.param("refused", "archive", "failed to download Node.js: ", id="refused"),
    pytest.param(None, "archive", "failed to download Node.js: HTTP 404 404 Not Found\n" + SAVE_BY_HAND,
                 id="404"),
    pytest.param(lambda a: {"status": 204}, "archive",
                 "failed to download Node.js: HTTP 204 204 No Content\n" + SAVE_BY_HAND, id="204"),
    pytest.param(lambda a: {"status": 206, "body": b"partial"}, "archive",
                 "failed to download Node.js: HTTP 206 206 Partial Content\n" + SAVE_BY_HAND, id="206"),
    # A reason phrase that would retitle the console and overwrite the line reaches it escaped.
    pytest.param(lambda a: {"status": 403, "reason": "\x1b]0;pwned\x07\x1b[2K\rNode.js ready."}, "archive",
                 "failed to download Node.js: HTTP 403 403 \\x1B]0;pwned\\x07\\x1B[2K\\x0DNode.js ready.\n"
                 + SAVE_BY_HAND,
                 id="hostile-reason"),
    pytest.param(lambda a: {"body": a.data, "cut_after": len(a.data) // 2}, "archive",
                 "failed to download Node.js: ", id="cut"),
    pytest.param(lambda a: {"body": a.data}, ALL_ZEROS,
                 f"Node.js checksum mismatch\n  expected: {ALL_ZEROS}\n  got:      {{archive}}\n\n"
                 "The archive may be corrupted or tampered with\n", id="digest"),
    # The right digest with a space after it: the manifest's text is compared as it stands.
    pytest.param(lambda a: {"body": a.data}, lambda sha: sha + " ",
                 "Node.js checksum mismatch\n  expected: {archive} \n  got:      {archive}\n\n"
                 "The archive may be corrupted or tampered with\n", id="digest-trailing-space"),
    pytest.param(lambda a: {"body": NOT_ZIP}, "body", "failed to extract Node.js: ", id="not-zip"),
    pytest.param(lambda a: {"body": hostile_zip()}, "body", "failed to extract Node.js: illegal file path: ",
                 id="hostile"),
    # {temp}: the temporary archive, as the launcher names it.
    pytest.param(lambda a: {"body": overlapping_zip()}, "body",
                 "failed to extract Node.js: {temp}: entry inside.txt: overlaps entry inside.txt\n",
                 id="overlapping"),
    pytest.param(lambda a: {"body": renamed_locally_zip()}, "body",
                 "failed to extract Node.js: {temp}: entry inside.txt: local header names it hidden.txt\n",
                 id="renamed-locally"),
    # 64 MiB of zeros, gzip-encoded in 64 KB: past 1000 times the bytes received plus 1 MiB,
    # though its digest is the manifest's. {url}: the URL of /node.zip.
    pytest.param(lambda a: {"body": bytes(64 << 20), "gzip_body": True}, "body",
                 "failed to download Node.js: GET {url}: gzip: the body decodes to more than 1000 "
                 "times its encoded size plus 1 MiB\n" + SAVE_BY_HAND, id="gzip-past-its-bound"),
]


@pytest.mark.parametrize("route, digest, expected", FAILED_DOWNLOADS)
def test_failed_downloads_leave_nothing(build, bare, server, tmp_path, route, digest, expected):
    node = node_archive(build, CACHE)
    body = b""
    if route == "refused":
        url = f"http://127.0.0.1:{free_port()}/node.zip"
    elif route is None:
        url = server.url("/node.zip")
    else:
        options = route(node)
        body = options.get("body", b"")
        url = server.serve("/node.zip", **options)
    if callable(digest):
        sha = digest(node.sha256)
    else:
        sha = {"archive": node.sha256, "body": hashlib.sha256(body).hexdigest()}.get(digest, digest)
    write_manifest(bare, node={"url": url, "sha256": sha})
    tmp, env = temp_folder(build, tmp_path)
    expected = expected.replace("{archive}", node.sha256).replace("{url}", url).replace(
        "{install}", bare.native())
    result = fails_with(bare, env, expected.partition("{temp}")[0])
    if expected.endswith("\n"):
        pattern = re.escape("Error: runtime bootstrap failed: " + expected).replace(
            re.escape("{temp}"), temp_archive_pattern(build, tmp, "Nodejs"))
        assert re.fullmatch(pattern, result.err), result.err
    assert result.out.startswith(downloading("Node.js", url))
    assert_clean(bare, tmp)
    # "../evil.txt" unpacked into node.partial would land in the install directory; nothing of
    # the archive may be anywhere outside it.
    assert not list(tmp_path.rglob("evil.txt"))
    assert not list(tmp_path.rglob("inside.txt"))
    assert not list(tmp_path.rglob("hidden.txt"))


def utf8_flag_only_in_central_zip():
    """A UTF-8 name whose flag the local header leaves out; the name's bytes are the same."""
    data = zip_of(("caf\u00e9.txt", b"coffee"))
    flags = struct.unpack_from("<H", data, 6)[0]
    assert flags & 0x800
    return data[:6] + struct.pack("<H", flags & ~0x800) + data[8:]


def set_id_zip():
    """Programs with the set-user-ID, set-group-ID and sticky bits in their Unix modes."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, mode in [("bin/setuid", 0o104755), ("bin/setgid", 0o102755), ("share/sticky", 0o101644)]:
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.create_system = 3
            info.external_attr = mode << 16
            z.writestr(info, b"#!/bin/sh\n")
    return buf.getvalue()


def python_zip(entries):
    """An archive of (name, bytes) entries, stored."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0)), data)
    return buf.getvalue()


@dataclasses.dataclass
class Refused:
    """The archive is refused before anything of it is written, for the path of entry `name`."""
    name: str


# A large first entry, so that two entries written side by side would meet at the one file that
# Windows makes of names differing in letter case only.
LARGE = b"f" * 8_000_000
# Windows opens a device under such a name in any folder; elsewhere it is a plain file.
DEVICE_NAMES = [("CON", "con"), ("COM0", "com0"), ("sub/lpt0.txt", "lpt0-extension"),
                ("Com0 .log", "com0-space"), ("LPT\u00b9.txt", "lpt-superscript")]

ARCHIVES = [
    # The archive, and what comes of it on POSIX and on Windows: the files, each with its bytes
    # or (bytes, permission bits); Refused; or None for a matter of the other platform only.
    # The folder entry cannot be made where the file already is, and is passed over.
    pytest.param(lambda: zip_of(("x", b"file"), ("x/", b"")), {"x": b"file"}, {"x": b"file"},
                 id="file-then-folder"),
    pytest.param(utf8_flag_only_in_central_zip, {"caf\u00e9.txt": b"coffee"}, {"caf\u00e9.txt": b"coffee"},
                 id="utf8-flag-only-in-central"),
    pytest.param(set_id_zip, {"bin/setuid": (b"#!/bin/sh\n", 0o755), "bin/setgid": (b"#!/bin/sh\n", 0o755),
                              "share/sticky": (b"#!/bin/sh\n", 0o1644)}, None, id="set-id-bits-dropped"),
    # On Windows one file, named as the first entry and holding the later one's bytes, as when
    # the entries are written in turn.
    pytest.param(lambda: python_zip([("lib/Readme.TXT", LARGE), ("lib/readme.txt", b"second")]),
                 {"lib/Readme.TXT": LARGE, "lib/readme.txt": b"second"}, {"lib/Readme.TXT": b"second"},
                 id="letter-case-ascii"),
    pytest.param(lambda: python_zip([("lib/\u00c9.txt", LARGE), ("lib/\u00e9.txt", b"second")]),
                 {"lib/\u00c9.txt": LARGE, "lib/\u00e9.txt": b"second"}, {"lib/\u00c9.txt": b"second"},
                 id="letter-case-accented"),
] + [
    pytest.param(lambda name=name: python_zip([("inside.txt", b"fine"), (name, b"device")]),
                 {"inside.txt": b"fine", name: b"device"}, Refused(name), id=f"device-{ident}")
    for name, ident in DEVICE_NAMES
]


@pytest.mark.parametrize("archive, on_posix, on_windows", ARCHIVES)
def test_what_an_archive_unpacks_to(build, bare, server, tmp_path, archive, on_posix, on_windows):
    expected = on_windows if build.windows else on_posix
    if expected is None:
        other_platform("a matter of the other platform's files")
    data = archive()
    url = server.serve("/py.zip", body=data)
    bare.add_node()
    write_manifest(bare, python={"url": url, "sha256": hashlib.sha256(data).hexdigest()})
    tmp, env = temp_folder(build, tmp_path)
    python = bare.root / "python"
    if isinstance(expected, Refused):
        result = fails_with(bare, env, "failed to extract Python: illegal file path: ")
        shown = bare.native("python", *expected.name.split("/"))
        assert result.err == f"Error: runtime bootstrap failed: failed to extract Python: illegal file path: {shown}\n"
        assert not python.exists()
        assert not (bare.root / "python.partial" / "inside.txt").exists()
        return
    report, result = run_until_ready(bare, env)
    assert result.returncode == 0, result
    assert "Python ready.\n" in result.out, result
    files = {p.relative_to(python).as_posix(): p for p in python.rglob("*") if p.is_file()}
    assert sorted(files) == sorted(expected)
    for name, want in expected.items():
        if isinstance(want, tuple):
            assert (files[name].read_bytes(), files[name].stat().st_mode & 0o7777) == want, name
        else:
            assert files[name].read_bytes() == want, name


LEFTOVERS = ["qm-runtime-Python-0123456789abcdef.zip", "qm-runtime-Python.zip"]

DOWNLOAD_VARIANTS = [
    # The routes besides /py.zip's own options (each serves the archive), the digest's letter
    # case, and whether an interrupted run left its temporary archive behind.
    pytest.param({}, {}, str.upper, False, id="capitals"),
    pytest.param({"status": 302, "location": "/real/py.zip"}, {"/real/py.zip": {}}, str.lower, False,
                 id="redirect"),
    pytest.param({"gzip_body": True}, {}, str.lower, False, id="gzip"),
    pytest.param({}, {}, str.lower, True, id="leftover"),
]


@pytest.mark.parametrize("options, others, case, leftover", DOWNLOAD_VARIANTS)
def test_download_variants_succeed(build, bare, server, tmp_path, options, others, case, leftover):
    python = python_archive(build, CACHE)
    for path, more in others.items():
        server.serve(path, body=python.data, **more)
    url = server.serve("/py.zip", body=python.data, **options)
    tmp, env = temp_folder(build, tmp_path)
    if leftover:
        tmp.mkdir(parents=True, exist_ok=True)
        # A killed launcher's, and one from a launcher that named its archive without a unique part.
        for name in LEFTOVERS:
            (tmp / name).write_bytes(b"left by an interrupted run")
    bare.add_node()
    write_manifest(bare, python={"url": url, "sha256": case(python.sha256)})
    report, result = run_until_ready(bare, env)
    assert result.out.startswith(downloading("Python", url) + "Extracting Python (0 MB)...\nPython ready.\n\n")
    assert (bare.root / "python").is_dir()
    assert not list(tmp.glob("qm-runtime-*"))
    # Every request offers gzip, so that a server that compresses may.
    assert all("gzip" in headers.get("Accept-Encoding", "") for _, headers in server.requests), server.requests


def test_eleven_redirects_are_too_many(build, bare, server, tmp_path):
    python = python_archive(build, CACHE)
    server.serve("/final.zip", body=python.data)
    bare.add_node()
    write_manifest(bare, python={"url": server.redirect_chain(11, "/final.zip"), "sha256": python.sha256})
    tmp, env = temp_folder(build, tmp_path)
    result = fails_with(bare, env, "failed to download Python: ")
    assert "redirects" in result.err
    assert len(server.requests) == 10
    # Ten requests in a row are still fine.
    server.requests.clear()
    write_manifest(bare, python={"url": server.redirect_chain(9, "/final.zip"), "sha256": python.sha256})
    report, result = run_until_ready(bare, env)
    assert "Python ready.\n" in result.out


@pytest.mark.parametrize("size, shown", [(1500000, 2), (2500000, 2), (400000, 0)])
def test_size_is_rounded_half_to_even(build, bare, server, tmp_path, size, shown):
    archive = sized_archive(CACHE, size)
    url = server.serve("/py.zip", body=archive.data)
    bare.add_node()
    write_manifest(bare, python={"url": url, "sha256": archive.sha256})
    tmp, env = temp_folder(build, tmp_path)
    report, result = run_until_ready(bare, env)
    assert f"Extracting Python ({shown} MB)...\n" in result.out


@pytest.mark.parametrize("given, shown, secrets", [
    ("http://user:hunter2@127.0.0.1:{port}/py.zip?token=s3cr3t",
     "http://user:xxxxx@127.0.0.1:{port}/py.zip?token=xxxxx", ["hunter2", "s3cr3t"]),
    ("http://ghp_SECRETTOKEN@127.0.0.1:{port}/py.zip?apikey",
     "http://xxxxx@127.0.0.1:{port}/py.zip?xxxxx", ["ghp_SECRETTOKEN", "apikey"]),
], ids=["password-and-value", "token-user-and-bare-parameter"])
def test_credentials_in_the_url_are_never_shown(build, bare, server, tmp_path, given, shown, secrets):
    port = free_port()
    bare.add_node()
    write_manifest(bare, python={"url": given.format(port=port), "sha256": "00"})
    tmp, env = temp_folder(build, tmp_path)
    result = fails_with(bare, env, "failed to download Python: ")
    assert f"  {shown.format(port=port)}\n" in result.out
    for secret in secrets:
        assert secret not in result.out + result.err


def test_a_url_that_holds_a_format_verb_is_shown_as_it_is(build, bare, tmp_path):
    # Nothing listens on the port: the download fails with the system's words after the URL.
    url = f"http://127.0.0.1:{free_port()}/a%wb.zip"
    bare.add_node()
    write_manifest(bare, python={"url": url, "sha256": "00"})
    tmp, env = temp_folder(build, tmp_path)
    result = fails_with(bare, env, f"failed to download Python: GET {url}: ")
    assert f"  {url}\n" in result.out
    why = result.err.split(f"GET {url}: ", 1)[1]
    assert "a%wb.zip" not in why and "%w" not in why, result.err
    if build.windows:
        assert why.startswith("cannot connect to the server ("), result.err
    else:
        assert why.startswith("Failed to connect to 127.0.0.1 port "), result.err


INVALID = "Error: runtime bootstrap failed: invalid manifest.json: "
NO_NODE = "{missing_node}"
EMPTY_SHA = ("Error: runtime bootstrap failed: Node.js checksum mismatch\n  expected: \n  got:      {node_sha}\n\n"
             "The archive may be corrupted or tampered with\n")

MANIFEST_CASES = [
    # The manifest's text (None: no file), what else lies in the install, the exit code, standard
    # error (whole when it ends in a line end, else its start; None: not checked), the paths
    # requested, and the runtimes shown ready.
    pytest.param(None, "node", 0, None, [], [], id="none"),
    pytest.param("", "node", 1, INVALID, [], [], id="empty"),
    pytest.param("\ufeff{}", "node", 1, INVALID, [], [], id="bom"),
    pytest.param('{"version": 1}', "node", 1, INVALID, [], [], id="version-number"),
    pytest.param('{"python": {"url": "PY", "sha256": "PYSHA"}}', "", 1, NO_NODE, ["/py.zip"], ["Python"],
                 id="only-python"),
    pytest.param('{"Node": {"URL": "NODE", "SHA256": "NODESHA"}}', "", 0, None, ["/node.zip"], ["Node.js"],
                 id="capital-node"),
    pytest.param('{"node": {"url": "BAD", "sha256": "NODESHA"}, "node": {"url": "NODE"}}', "", 0, None,
                 ["/node.zip"], ["Node.js"], id="repeated-key"),
    pytest.param('{"node": {"url": "NODE", "sha256": ""}}', "", 1, EMPTY_SHA, ["/node.zip"], [], id="empty-sha"),
    pytest.param('{"node": {"url": "NODE", "sha256": "NODESHA"}}', "node", 0, None, [], [],
                 id="folder-named-node"),
    pytest.param('{"node": {"url": "NODE", "sha256": "NODESHA"}}', "node-file", 1, NO_NODE, [], [],
                 id="file-named-node"),
]


@pytest.mark.parametrize("text, layout, code, err, requested, ready", MANIFEST_CASES)
def test_manifest_cases(build, bare, server, tmp_path, text, layout, code, err, requested, ready):
    node = node_archive(build, CACHE)
    python = python_archive(build, CACHE)
    if text is not None:
        text = (text.replace("PYSHA", python.sha256).replace("NODESHA", node.sha256)
                .replace("PY", server.serve("/py.zip", body=python.data))
                .replace("NODE", server.serve("/node.zip", body=node.data))
                .replace("BAD", server.url("/missing.zip")))
        (bare.root / "manifest.json").write_text(text, encoding="utf-8")
    if layout == "node":
        bare.add_node()
    elif layout == "node-file":
        bare.write("node", "not a folder")
    tmp, env = temp_folder(build, tmp_path)
    if code == 0:
        report, result = run_until_ready(bare, env)
    else:
        result = bare.run(env=env, timeout=120)
    assert result.returncode == code, result
    if err is not None:
        missing_node = (f"Error: {'node.exe' if build.windows else 'node'} not found at "
                        f"{bare.native(*build.node_rel)}\nThe portable build is incomplete or corrupted.\n")
        err = err.replace("{missing_node}", missing_node).replace("{node_sha}", node.sha256)
        assert result.err == err if err.endswith("\n") else result.err.startswith(err), result.err
    assert [path for path, _ in server.requests] == requested
    assert [name for name in ("Node.js", "Python") if f"{name} ready.\n" in result.out] == ready


def test_two_launchers_at_once_download_once_and_run_one_server(build, bare, server, tmp_path):
    """Started together, as a double click given twice: whichever comes second waits for the
    other's URL and sends the user there."""
    node = node_archive(build, CACHE)
    url = server.serve("/node.zip", body=node.data)
    write_manifest(bare, node={"url": url, "sha256": node.sha256})
    tmp, env = temp_folder(build, tmp_path)
    opened, opener_env = opener_on_path(build, tmp_path / "opener")
    env = {**env, **opener_env}
    runs = [bare.start(env=env), Install(build, bare.root).start(env=env)]
    try:
        deadline = time.monotonic() + 120
        while all(r.proc.poll() is None for r in runs):
            assert time.monotonic() < deadline, [r.result() for r in runs]
            time.sleep(0.2)
        sent = next(r for r in runs if r.proc.poll() is not None)
        serving = next(r for r in runs if r is not sent)
        result = sent.wait(10)
        report = bare.report(running=serving)
        assert serving.proc.poll() is None, serving.result()
        serving.signal(signal.SIGINT)
        ended = serving.wait(60)
    finally:
        for r in runs:
            r.close()
    app = f"http://localhost:{report['port']}/app"
    assert result.returncode == 0, result
    # On a busy machine the first may have its URL before the second's first look.
    assert result.out.removeprefix(WAITING) == f"Quillmoor is already running at {app}\n", result
    wait_for(opened.exists, 10, "the browser opener's start")
    assert opened.read_text().split() == opener_args(build, app)
    assert ended.returncode == 0, ended
    assert "server out\n" in ended.out
    assert len([r for r in server.requests if r[0] == "/node.zip"]) == 1
    assert ended.out.count("Node.js ready.\n") == 1
    assert bare.node_path.is_file()
    assert not list(tmp.glob("qm-runtime-*"))


def marked_archive(path, marker):
    """A Python stand-in whose members all say which install they are for."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(50):
            z.writestr(f"lib/m{i}.py", f"# {marker} {i}\n".encode() * 100)
    return Archive(path)


def files_under(root):
    return {str(p.relative_to(root)): p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}


# Under Wine the two launchers share the prefix's temporary folder, as they would on one
# Windows account; natively TMPDIR points both at one folder.
@pytest.mark.xdist_group("wine-temp")
def test_two_installs_downloading_the_same_runtime_at_once_unpack_their_own(build, server, tmp_path):
    tmp, env = temp_folder(build, tmp_path)
    installs = []
    for name in ("first", "second"):
        inst = Install.create(build, tmp_path / name)
        inst.add_node()
        archive = marked_archive(tmp_path / f"{name}.zip", name)
        # Three seconds on the line each: the second starts while the first still downloads.
        url = server.serve(f"/{name}.zip", body=archive.data, rate=len(archive.data) // 3)
        write_manifest(inst, python={"url": url, "sha256": archive.sha256})
        installs.append((inst, archive))
    runs = []
    # Whether the second request came while the first archive was still on its way.
    overlapped = None
    try:
        for inst, _ in installs:
            runs.append(inst.start(env=env))
            time.sleep(0.5)
        deadline = time.monotonic() + 90
        while any(r.proc.poll() is None for r in runs):
            assert time.monotonic() < deadline, [r.result() for r in runs]
            if overlapped is None and len(server.requests) == 2:
                overlapped = "Extracting Python" not in runs[0].result().out
            time.sleep(0.02)
        results = [r.result(r.proc.returncode) for r in runs]
    finally:
        for r in runs:
            r.close()
    for (inst, archive), result in zip(installs, results):
        # No server script: once provisioned, the start stops at its check.
        assert "Python ready.\n" in result.out, result
        assert "server.js not found" in result.err, result
        with zipfile.ZipFile(archive.path) as z:
            expected = {n: z.read(n) for n in z.namelist()}
        assert files_under(inst.root / "python") == expected
    assert not list(tmp.glob("qm-runtime-*"))
    assert overlapped, "the two downloads never ran side by side"


WAITING = "Waiting for another Quillmoor launcher to finish installing...\n"


def wait_for_text(running, text, timeout):
    deadline = time.monotonic() + timeout
    while text not in running.result().out:
        assert time.monotonic() < deadline, f"no {text!r} within {timeout} s: {running.result()}"
        time.sleep(0.05)


@contextlib.contextmanager
def held_install_lock(holder, inst, server, env):
    """The install lock held without a running record by `holder`: a flock of this process, or
    a first launcher whose download stalls and that can make no record (a folder in its place,
    as for a launcher of a version without one). Yields the call that releases it."""
    if holder == "flock":
        with open(inst.root / ".quillmoor.lock", "a") as f:
            fcntl.flock(f, fcntl.LOCK_EX)
            yield lambda: fcntl.flock(f, fcntl.LOCK_UN)
        return
    (inst.root / ".quillmoor.running").mkdir()
    url = server.url("/node.zip")
    route = server.routes["/node.zip"]
    server.serve("/node.zip", body=b"x" * 1000000, stall_after=1000)
    first = inst.start(env=env)
    try:
        deadline = time.monotonic() + 60
        while not server.requests:
            assert time.monotonic() < deadline, f"no request: {first.result()}"
            time.sleep(0.05)
        server.routes["/node.zip"] = route
        # Killed, the first launcher lets go of its lock without having filled node.
        yield first.kill
    finally:
        first.close()


@pytest.mark.xdist_group("wine-temp")
@pytest.mark.parametrize("holder", ["flock", "launcher-without-record"])
def test_a_held_install_lock_is_announced_then_waited_for(build, bare, server, tmp_path, holder):
    if holder == "flock" and build.windows:
        other_platform("a POSIX lock: the Windows build locks with LockFileEx")
    url = server.serve("/node.zip", status=404)
    write_manifest(bare, node={"url": url, "sha256": "0" * 64})
    tmp, env = temp_folder(build, tmp_path)
    # How long a launcher takes here to say anything at all (one without node says so at once
    # and ends): Wine's start-up alone can take seconds on a busy machine.
    started = time.monotonic()
    Install.create(build, tmp_path / "start-up").run(env=env, timeout=30)
    start_up = time.monotonic() - started
    with held_install_lock(holder, bare, server, env) as release:
        waiting = Install(build, bare.root).start(env=env)
        try:
            started = time.monotonic()
            wait_for_text(waiting, WAITING, 10)
            announced = time.monotonic() - started
            time.sleep(1)
            assert waiting.proc.poll() is None, waiting.result()
            assert waiting.result().out == WAITING
            release()
            result = waiting.wait(60)
        finally:
            waiting.close()
    assert announced < start_up + 1.5, (announced, start_up)
    assert result.returncode == 1, result
    assert result.out == WAITING + downloading("Node.js", url) + "Press Enter to exit...\n"
    assert result.err == ("Error: runtime bootstrap failed: failed to download Node.js: HTTP 404 404 Not Found\n"
                          + save_by_hand(bare, url))


@pytest.mark.xdist_group("wine-temp")
def test_a_second_start_during_the_first_download_waits_then_opens_its_url(build, bare, server,
                                                                         tmp_path):
    """Two launchers of this version: the second waits for the first's URL, not for the install
    lock, and then sends the user there without a download or a server of its own."""
    node = node_archive(build, CACHE)
    release = threading.Event()
    url = server.serve("/node.zip", body=node.data, release=release)
    write_manifest(bare, node={"url": url, "sha256": node.sha256})
    tmp, env = temp_folder(build, tmp_path)
    opened, opener_env = opener_on_path(build, tmp_path / "opener")
    first = bare.start(env=env)
    try:
        deadline = time.monotonic() + 60
        while not server.requests:
            assert time.monotonic() < deadline, f"no request: {first.result()}"
            time.sleep(0.05)
        second = Install(build, bare.root).start(env={**env, **opener_env})
        try:
            wait_for_text(second, WAITING, 20)
            time.sleep(1)
            assert second.proc.poll() is None, second.result()
            assert second.result().out == WAITING
            release.set()
            result = second.wait(60)
        finally:
            second.close()
        report = bare.report(running=first)
        assert first.proc.poll() is None, first.result()
        first.signal(signal.SIGINT)
        ended = first.wait(30)
    finally:
        release.set()
        first.close()
    app = f"http://localhost:{report['port']}/app"
    assert result.returncode == 0, result
    assert result.out == WAITING + f"Quillmoor is already running at {app}\n"
    assert result.err == ""
    wait_for(opened.exists, 10, "the browser opener's start")
    assert opened.read_text().split() == opener_args(build, app)
    assert len(server.requests) == 1
    assert ended.returncode == 0, ended
    assert "Node.js ready.\n" in ended.out


# The launcher names its temporary archive after the runtime, and under Wine every launcher
# shares one temporary folder: these two cases must not run side by side.
@pytest.mark.minute
@pytest.mark.xdist_group("wine-temp")
@pytest.mark.parametrize("sent", [0, 100000], ids=["headers-then-nothing", "mid-body"])
def test_a_stalled_transfer_ends_after_a_minute(build, bare, server, tmp_path, sent):
    node = node_archive(build, CACHE)
    url = server.serve("/node.zip", body=node.data, stall_after=sent)
    write_manifest(bare, node={"url": url, "sha256": node.sha256})
    data = fill_data_folder(bare)
    tmp, env = temp_folder(build, tmp_path)
    started = time.monotonic()
    result = fails_with(bare, env, "failed to download Node.js: ")
    elapsed = time.monotonic() - started
    assert "stalled" in result.err
    assert 55 < elapsed < 80, elapsed
    assert_clean(bare, tmp)
    assert snapshot(bare.root / "data") == data


def test_links_planted_at_temporary_archive_names_are_never_followed(build, bare, server, tmp_path):
    if build.windows:
        other_platform("planting a link in the shared temporary folder is shown on POSIX")
    python = python_archive(build, CACHE)
    url = server.serve("/py.zip", body=python.data)
    bare.add_node()
    write_manifest(bare, python={"url": url, "sha256": python.sha256})
    tmp, env = temp_folder(build, tmp_path)
    victim = tmp_path / "victim.txt"
    victim.write_text("someone else's data")
    for name in LEFTOVERS:
        (tmp / name).symlink_to(victim)
    report, result = run_until_ready(bare, env)
    assert "Python ready.\n" in result.out, result
    assert victim.read_text() == "someone else's data"
    assert all((tmp / name).is_symlink() for name in LEFTOVERS)
    assert sorted(p.name for p in tmp.glob("qm-runtime-*")) == sorted(LEFTOVERS)


# Under Wine every launcher shares one temporary folder: it must not be read-only while
# another case downloads.
@pytest.mark.xdist_group("wine-temp")
def test_a_temporary_folder_that_takes_no_file_ends_the_start(build, bare, server, tmp_path):
    python = python_archive(build, CACHE)
    url = server.serve("/py.zip", body=python.data)
    bare.add_node()
    write_manifest(bare, python={"url": url, "sha256": python.sha256})
    tmp, env = temp_folder(build, tmp_path)
    if build.windows:
        # The launcher names the file through TEMP, which Wine sets to its C: drive; Wine
        # turns the file system's EROFS into access denied.
        folder = "C:\\users\\" + os.environ.get("USER", "root") + "\\Temp\\"
        reason = "Access denied"
    else:
        folder = f"{tmp}/"
        reason = "Read-only file system"
    with read_only_folder(tmp):
        result = fails_with(bare, env, "failed to create temp file: ")
    assert re.fullmatch(
        "Error: runtime bootstrap failed: failed to create temp file: open "
        + re.escape(folder) + r"qm-runtime-Python-[0-9a-f]{16}\.zip: " + re.escape(reason) + "\n",
        result.err), result.err
    assert result.out == downloading("Python", url) + "Press Enter to exit...\n"
    assert not (bare.root / "python").exists()
    assert not (bare.root / "python.partial").exists()
