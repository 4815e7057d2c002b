"""Faults a test can put in the launcher's way: a full or read-only file system, a file that not
even root may change, and a data folder whose every byte is checked afterwards."""

import array
import contextlib
import fcntl
import os
import subprocess

from availability import unavailable

_FS_IOC_GETFLAGS = 0x80086601
_FS_IOC_SETFLAGS = 0x40086602
_FS_IMMUTABLE_FL = 0x10


def _mount(*args):
    done = subprocess.run(["mount", *args], capture_output=True, text=True)
    if done.returncode != 0:
        unavailable(f"this machine does not allow mount {' '.join(args[:-1])}: {done.stderr.strip()}")


def _umount(path):
    subprocess.run(["umount", "-l", str(path)], check=True)


@contextlib.contextmanager
def small_file_system(path, size="256k"):
    """A tmpfs of `size` mounted on `path` (made if missing), whatever was there hidden."""
    path.mkdir(parents=True, exist_ok=True)
    _mount("-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(path))
    try:
        yield path
    finally:
        _umount(path)


@contextlib.contextmanager
def read_only_folder(path):
    """`path` as a read-only bind mount of itself: refused even to root."""
    _mount("--bind", str(path), str(path))
    try:
        done = subprocess.run(["mount", "-o", "remount,bind,ro", str(path)], capture_output=True, text=True)
        if done.returncode != 0:
            unavailable(f"this machine does not allow a read-only bind mount: {done.stderr.strip()}")
        yield path
    finally:
        _umount(path)


def _set_immutable(path, on):
    fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW)
    try:
        flags = array.array("i", [0])
        fcntl.ioctl(fd, _FS_IOC_GETFLAGS, flags, True)
        flags[0] = flags[0] | _FS_IMMUTABLE_FL if on else flags[0] & ~_FS_IMMUTABLE_FL
        fcntl.ioctl(fd, _FS_IOC_SETFLAGS, flags, True)
    finally:
        os.close(fd)


@contextlib.contextmanager
def immutable(path):
    """`path` with the immutable flag: nobody, root included, may write, rename or remove it."""
    try:
        _set_immutable(path, True)
    except OSError as e:
        unavailable(f"the file system here has no immutable flag: {e}")
    try:
        yield path
    finally:
        _set_immutable(path, False)


def fill_data_folder(install):
    """A data folder as a user's application leaves it: nested files, an empty one, a
    read-only one, a large one. Returns its snapshot."""
    data = install.root / "data"
    files = {
        "app.db": os.urandom(3 << 20),
        "settings.json": b'{"theme": "dark"}\n',
        "empty.log": b"",
        "uploads/photo 1.jpg": os.urandom(70000),
        "uploads/deep/er/notes.txt": "Grüße\n".encode(),
        "readonly.txt": b"keep me\n",
    }
    for rel, content in files.items():
        path = data / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
    (data / "readonly.txt").chmod(0o444)
    (data / "empty folder").mkdir()
    return snapshot(data)


def snapshot(folder):
    """Every entry under `folder` with its kind, mode and content."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            st = os.lstat(path)
            content = None
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    content = f.read()
            out[os.path.relpath(path, folder)] = (st.st_mode, content)
    return out
