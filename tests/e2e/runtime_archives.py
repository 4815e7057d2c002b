"""Runtime archives for provisioning tests, zipped once per build and cached in the build tree."""

import hashlib
import os
import pathlib
import zipfile


def _zip(path, members):
    """members: (name, bytes or source path, mode)."""
    tmp = path.with_suffix(".tmp")
    with zipfile.ZipFile(tmp, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        for name, content, mode in members:
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.create_system = 3
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            if isinstance(content, pathlib.Path):
                with open(content, "rb") as src, z.open(info, "w") as dst:
                    while chunk := src.read(1 << 20):
                        dst.write(chunk)
            else:
                z.writestr(info, content)
    os.replace(tmp, path)


class Archive:
    def __init__(self, path):
        self.path = path
        self.data = path.read_bytes()
        self.sha256 = hashlib.sha256(self.data).hexdigest()


def node_archive(build, cache_dir):
    """The build's Node.js with the executable where the launcher looks for it."""
    stat = build.node.stat()
    path = cache_dir / f"node-{build.name}-{stat.st_size}-{int(stat.st_mtime)}.zip"
    if not path.exists():
        cache_dir.mkdir(parents=True, exist_ok=True)
        name = "node.exe" if build.windows else "bin/node"
        _zip(path, [(name, build.node, 0o755), ("LICENSE", b"test runtime\n", 0o644)])
    return Archive(path)


def python_archive(build, cache_dir):
    """A small stand-in for a Python runtime: the launcher only unpacks and puts it on PATH."""
    path = cache_dir / f"python-{build.name}.zip"
    if not path.exists():
        cache_dir.mkdir(parents=True, exist_ok=True)
        if build.windows:
            members = [("python.exe", b"MZ stand-in", 0o755), ("Scripts/pip.cmd", b"@echo pip\r\n", 0o755)]
        else:
            members = [("bin/python3", b"#!/bin/sh\necho python\n", 0o755), ("lib/os.py", b"", 0o644)]
        _zip(path, members)
    return Archive(path)


def sized_archive(cache_dir, size):
    """A valid zip of exactly `size` bytes (one stored member padded to fit)."""
    path = cache_dir / f"sized-{size}.zip"
    if not path.exists():
        cache_dir.mkdir(parents=True, exist_ok=True)
        overhead = _overhead(cache_dir)
        payload = os.urandom(size - overhead)
        tmp = path.with_suffix(".tmp")
        with zipfile.ZipFile(tmp, "w", compression=zipfile.ZIP_STORED) as z:
            info = zipfile.ZipInfo("payload.bin", date_time=(2026, 1, 1, 0, 0, 0))
            z.writestr(info, payload)
        assert tmp.stat().st_size == size, (tmp.stat().st_size, size)
        os.replace(tmp, path)
    return Archive(path)


def _overhead(cache_dir):
    probe = cache_dir / "overhead.zip"
    with zipfile.ZipFile(probe, "w", compression=zipfile.ZIP_STORED) as z:
        z.writestr(zipfile.ZipInfo("payload.bin", date_time=(2026, 1, 1, 0, 0, 0)), b"")
    size = probe.stat().st_size
    probe.unlink()
    return size
