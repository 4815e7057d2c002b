#!/usr/bin/python3
"""Writes the zip archives the extraction tests read, made by real tools: Python's zipfile,
Info-ZIP zip, bsdtar; and archives written by hand that the reference readers (zipfile,
Info-ZIP unzip, bsdtar seeking and streaming) read two ways, each checked to still do so. Also lists the JDK's src.zip with Info-ZIP unzip and extracts it as the
reference tree; the trees the archives were made from stay in ref/. Usage: make_zip_fixtures.py OUTPUT_DIR"""

import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

JDK_SRC = "/usr/lib/jvm/openjdk-17/lib/src.zip"


def payload(size, seed):
    """Bytes that compress poorly, so deflated members span several input buffers."""
    out = bytearray()
    x = seed
    while len(out) < size:
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out += x.to_bytes(4, "little")
    return bytes(out[:size])


TREE = {
    "top/a.txt": b"alpha\n",
    "top/sub/b.bin": payload(300_000, 7),
    "top/sub/deeper/c.txt": b"gamma " * 5000,
    "top/empty.txt": b"",
}


def python_archives(out):
    for path, data in TREE.items():
        full = os.path.join(out, "ref", path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)

    def tree_zip(name, method, with_dirs):
        with zipfile.ZipFile(os.path.join(out, name), "w", method) as z:
            if with_dirs:
                for d in ("top/", "top/sub/", "top/sub/deeper/"):
                    z.writestr(zipfile.ZipInfo(d), b"")
            for path, data in TREE.items():
                z.writestr(path, data)

    tree_zip("py_stored.zip", zipfile.ZIP_STORED, True)
    tree_zip("py_stored_nodirs.zip", zipfile.ZIP_STORED, False)
    tree_zip("py_deflated.zip", zipfile.ZIP_DEFLATED, True)
    tree_zip("py_deflated_nodirs.zip", zipfile.ZIP_DEFLATED, False)

    with zipfile.ZipFile(os.path.join(out, "py_empty.zip"), "w"):
        pass

    # The longest comment there is, holding the signatures of the other records.
    with zipfile.ZipFile(os.path.join(out, "py_comment.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("top/a.txt", TREE["top/a.txt"])
        decoys = b"PK\x01\x02" + b"\x00" * 42 + b"PK\x03\x04" + b"\x00" * 26
        z.comment = (decoys + b"comment " * 9000)[:65535]

    # The same with a decoy end record signature in the comment: zipfile and Info-ZIP's unzip
    # take the decoy for the end record and list nothing, bsdtar lists the member.
    with zipfile.ZipFile(os.path.join(out, "py_comment_decoy.zip"), "w",
                         zipfile.ZIP_DEFLATED) as z:
        z.writestr("top/a.txt", TREE["top/a.txt"])
        decoy = b"PK\x05\x06" + b"\x00" * 18
        z.comment = (decoy + b"comment " * 9000)[:65535]

    # ZIP64 extra fields in the local headers.
    with zipfile.ZipFile(os.path.join(out, "py_zip64.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        for path, data in TREE.items():
            with z.open(path, "w", force_zip64=True) as f:
                f.write(data)

    # More entries than the 16-bit count holds: the ZIP64 end records carry it.
    with zipfile.ZipFile(os.path.join(out, "py_many.zip"), "w", zipfile.ZIP_STORED) as z:
        for i in range(70_000):
            z.writestr(f"many/{i // 1000:03d}/{i:05d}.txt", f"{i}\n")

    # An archive behind 5 GiB of (sparse) data: offsets past 4 GiB, in ZIP64 fields.
    big = os.path.join(out, "py_offset_past_4gib.zip")
    with open(big, "wb") as f:
        f.seek(5 << 30)
        f.write(b"end of the prefix\n")
    with zipfile.ZipFile(big, "a", zipfile.ZIP_DEFLATED) as z:
        z.writestr("far/a.txt", TREE["top/a.txt"])
        z.writestr("far/c.txt", TREE["top/sub/deeper/c.txt"])

    # Made on MS-DOS: attributes only, one file read-only.
    with zipfile.ZipFile(os.path.join(out, "py_msdos.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        for name, attr, data in (("dos/", 0x10, b""), ("dos/ro.txt", 0x01, b"read only\n"),
                                 ("dos/rw.txt", 0x20, b"writable\n")):
            info = zipfile.ZipInfo(name)
            info.create_system = 0
            info.external_attr = attr
            z.writestr(info, data)

    # A host system without permissions (10 is TOPS-20): files come out read-only.
    with zipfile.ZipFile(os.path.join(out, "py_other_host.zip"), "w") as z:
        info = zipfile.ZipInfo("other/file.txt")
        info.create_system = 10
        info.external_attr = 0o100644 << 16
        z.writestr(info, b"other host\n")


def make_tree(root):
    shutil.rmtree(os.path.join(root, "tool"), ignore_errors=True)
    os.makedirs(os.path.join(root, "tool/bin"))
    files = {"tool/readme.txt": (0o644, b"read me\n"),
             "tool/bin/run": (0o755, b"#!/bin/sh\necho run\n"),
             "tool/locked.txt": (0o444, b"locked\n"),
             "tool/bin/data.bin": (0o644, payload(200_000, 3))}
    for path, (mode, data) in files.items():
        full = os.path.join(root, path)
        with open(full, "wb") as f:
            f.write(data)
        os.chmod(full, mode)
    os.symlink("readme.txt", os.path.join(root, "tool/link"))


def tool_archives(out):
    work = os.path.join(out, "ref")
    make_tree(work)

    def run(*args):
        subprocess.run(args, cwd=work, check=True, stdout=subprocess.DEVNULL)

    # -y stores the link as a link; -X leaves out the extra time and uid fields.
    run("zip", "-q", "-r", "-y", "-X", os.path.join(out, "infozip.zip"), "tool")
    run("zip", "-q", "-r", "-y", "-fz", os.path.join(out, "infozip_zip64.zip"), "tool")
    run("bsdtar", "-a", "-cf", os.path.join(out, "bsdtar.zip"), "tool")
    run("bsdtar", "--format", "zip", "--options", "zip:zip64", "-cf",
        os.path.join(out, "bsdtar_zip64.zip"), "tool")

    # Written into a pipe, the tools cannot go back to a local header: sizes and CRC-32 follow
    # the data in descriptors, and Info-ZIP deflates even the smallest file.
    def piped(name, *args, stdin=None):
        made = subprocess.run(args, cwd=work, input=stdin, stdout=subprocess.PIPE, check=True)
        with open(os.path.join(out, name), "wb") as f:
            f.write(made.stdout)

    piped("infozip_stream.zip", "zip", "-q", "-r", "-", "tool")
    piped("bsdtar_stream.zip", "bsdtar", "--format", "zip", "-cf", "-", "tool")
    # From standard input the size is unknown: a member named "-" with ZIP64 local fields.
    piped("infozip_stdin.zip", "zip", "-q", "-", "-", stdin=payload(300_000, 5))

    class Pipe:
        """A file that cannot seek, as zipfile meets a socket or a pipe."""

        def __init__(self, f):
            self.f = f

        def write(self, data):
            return self.f.write(data)

        def flush(self):
            self.f.flush()

    with open(os.path.join(out, "py_stream.zip"), "wb") as f:
        with zipfile.ZipFile(Pipe(f), "w", zipfile.ZIP_DEFLATED) as z:
            for path in ("tool/", "tool/readme.txt", "tool/locked.txt", "tool/bin/",
                         "tool/bin/data.bin", "tool/bin/run"):
                full = os.path.join(work, path)
                if path.endswith("/"):
                    z.writestr(zipfile.ZipInfo(path), b"")
                else:
                    z.write(full, path)
    # A self-extractor: a stub in front and offsets that do not count it.
    with open(os.path.join(out, "infozip.zip"), "rb") as f:
        archive = f.read()
    with open(os.path.join(out, "infozip_sfx.zip"), "wb") as f:
        f.write(b"MZ" + b"\x90" * 4094)
        f.write(archive)


def local_header(name, data, flags=0, method=0, crc=None, csize=None, usize=None):
    crc = zlib.crc32(data) if crc is None else crc
    csize = len(data) if csize is None else csize
    usize = len(data) if usize is None else usize
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0, 0x21, crc, csize,
                       usize, len(name), 0) + name


def central_header(name, content, packed_size, offset, flags=0, method=0):
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 3 << 8 | 20, 20, flags, method, 0, 0x21,
                       zlib.crc32(content), packed_size, len(content), len(name), 0, 0, 0, 0,
                       0o100644 << 16, offset) + name


def descriptor(crc, csize, usize):
    return struct.pack("<IIII", 0x08074B50, crc, csize, usize)


def with_directory(body, central, count):
    return body + central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count,
                                        len(central), len(body), 0)


def deflated(data):
    z = zlib.compressobj(9, zlib.DEFLATED, -15)
    return z.compress(data) + z.flush()


def two_way_shapes():
    """Each shape and what makes it hostile: a reader that reads it otherwise."""
    first, hidden, second = b"first\n", b"hidden\n", b"second\n"
    shapes = {}

    # A member listed nowhere, between two listed ones.
    a = local_header(b"a.txt", first) + first
    h = local_header(b"hidden.txt", hidden) + hidden
    b = local_header(b"b.txt", second) + second
    shapes["hidden_member_in_a_gap.zip"] = with_directory(
        a + h + b, central_header(b"a.txt", first, len(first), 0) +
        central_header(b"b.txt", second, len(second), len(a) + len(h)), 2)

    # A member in front of the first listed one, where a self-extractor has its stub.
    shapes["hidden_member_in_front.zip"] = with_directory(
        h + a, central_header(b"a.txt", first, len(first), len(h)), 1)

    # A stored member with a descriptor whose data holds a descriptor of its first bytes, then
    # a whole member.
    data = first + descriptor(zlib.crc32(first), len(first), len(first)) + h
    body = (local_header(b"a.txt", data, flags=8, crc=0, csize=0, usize=0) + data +
            descriptor(zlib.crc32(data), len(data), len(data)))
    shapes["hidden_member_behind_a_fake_descriptor.zip"] = with_directory(
        body, central_header(b"a.txt", data, len(data), 0, flags=8), 1)

    content = b"abc" * 100
    packed = deflated(content)
    # The flag of a descriptor in the local header alone, its sizes zero, and no descriptor.
    body = local_header(b"a.txt", packed, flags=8, method=8, crc=0, csize=0, usize=0) + packed
    shapes["descriptor_flag_local_only.zip"] = with_directory(
        body, central_header(b"a.txt", content, len(packed), 0, method=8), 1)

    # A descriptor with another CRC-32 and other sizes than the central record.
    body = (local_header(b"a.txt", packed, flags=8, method=8, crc=0, csize=0, usize=0) + packed +
            descriptor(0x12345678, 1, 2))
    shapes["descriptor_differs.zip"] = with_directory(
        body, central_header(b"a.txt", content, len(packed), 0, flags=8, method=8), 1)
    return shapes


def read_by_references(path):
    """What each reference reader makes of the archive: None where it refuses it, else the
    files it gives and their content."""
    found = {}
    try:
        with zipfile.ZipFile(path) as z:
            found["zipfile"] = {i.filename: z.read(i) for i in z.infolist()}
    except (zipfile.BadZipFile, OSError):
        found["zipfile"] = None
    for reader, command, stdin in (("unzip", ["unzip", "-qq", "-o", path, "-d"], None),
                                   ("bsdtar", ["bsdtar", "-xf", path, "-C"], None),
                                   ("bsdtar streaming", ["bsdtar", "-xf", "-", "-C"], path)):
        with tempfile.TemporaryDirectory() as dest:
            # Through a pipe: from a file bsdtar would seek.
            piped = None
            if stdin:
                with open(stdin, "rb") as f:
                    piped = f.read()
            done = subprocess.run(command + [dest], input=piped or b"", capture_output=True)
            files = {}
            for root, _dirs, names in os.walk(dest):
                for name in names:
                    with open(os.path.join(root, name), "rb") as g:
                        files[os.path.relpath(os.path.join(root, name), dest)] = g.read()
            found[reader] = files if done.returncode == 0 else None
    return found


def two_way_archives(out):
    lines = []
    for name, data in two_way_shapes().items():
        path = os.path.join(out, name)
        with open(path, "wb") as f:
            f.write(data)
        found = read_by_references(path)
        readings = {repr(v) for v in found.values()}
        if len(readings) < 2:
            sys.exit(f"{name}: every reference reader reads it alike now: {found}")
        for reader, files in found.items():
            what = "refused" if files is None else ", ".join(sorted(files)) or "nothing"
            lines.append(f"{name}\t{reader}\t{what}")
    with open(os.path.join(out, "two_ways.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def jdk_reference(out):
    ref = os.path.join(out, "jdk")
    shutil.rmtree(ref, ignore_errors=True)
    if not os.path.exists(JDK_SRC):
        return
    listing = subprocess.run(["unzip", "-l", JDK_SRC], check=True, capture_output=True).stdout
    # unzip -l: a header, a dashed rule, "size date time name" rows, a rule, the totals.
    lines = listing.decode("utf-8").splitlines()
    rules = [i for i, line in enumerate(lines) if line.startswith("---------")]
    rows = []
    for line in lines[rules[0] + 1:rules[1]]:
        size, _date, _time, name = line.split(None, 3)
        rows.append(f"{size}\t{name}")
    os.makedirs(ref)
    with open(os.path.join(out, "jdk_list.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(rows) + "\n")
    subprocess.run(["unzip", "-q", "-o", JDK_SRC, "-d", ref], check=True)


def main():
    out = sys.argv[1]
    shutil.rmtree(os.path.join(out, "ref"), ignore_errors=True)
    os.makedirs(out, exist_ok=True)
    python_archives(out)
    tool_archives(out)
    two_way_archives(out)
    jdk_reference(out)
    with open(os.path.join(out, "stamp"), "w") as f:
        f.write("ok\n")


main()
