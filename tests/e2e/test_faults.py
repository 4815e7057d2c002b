"""Faults during a first start. Every one ends with a clear message and exit code 1, no
temporary archive, no runtime folder that counts as installed and the data folder untouched;
the next start, once the fault is gone, succeeds. And settings files that are not plain files
of a sane size."""

import contextlib
import os
import pwd
import re
import signal
import time
import zipfile

import pytest

from archive_server import ArchiveServer
from availability import other_platform, unavailable
from faults import fill_data_folder, immutable, read_only_folder, small_file_system, snapshot
from launcher_harness import Install
from runtime_archives import Archive, python_archive
from server_scripts import REPORTING_SERVER
from test_provisioning import CACHE, downloading, run_until_ready, temp_folder, write_manifest


EMPTY_SHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"


@pytest.fixture
def server():
    s = ArchiveServer()
    yield s
    s.close()


class FirstStart:
    """An install with node in place and Python still to provision, and a data folder full of
    a user's files."""

    def __init__(self, build, tmp_path, server, archive):
        self.build = build
        self.server = server
        self.archive = archive
        self.install = Install.create(build, tmp_path / "q")
        self.install.add_node()
        self.install.write_server(REPORTING_SERVER)
        self.data = fill_data_folder(self.install)
        self.tmp, self.env = temp_folder(build, tmp_path)
        self.url = server.serve("/py.zip", body=archive.data)
        write_manifest(self.install, python={"url": self.url, "sha256": archive.sha256})

    @property
    def runtime(self):
        return self.install.root / "python"

    @property
    def staging(self):
        return self.install.root / "python.partial"

    def assert_nothing_half_done(self, staging_left=False):
        """No temporary archive, no runtime folder, no staging folder (unless a leftover there
        could not be removed) and the data folder as it was."""
        assert not list(self.tmp.glob("qm-runtime-*"))
        assert not self.runtime.exists()
        assert self.staging.exists() == staging_left
        self.assert_data_intact()

    def assert_data_intact(self):
        assert snapshot(self.install.root / "data") == self.data

    def succeeds(self):
        self.server.serve("/py.zip", body=self.archive.data)
        report, result = run_until_ready(self.install, self.env)
        assert result.returncode == 0, result
        assert "Python ready.\n" in result.out
        assert self.runtime.is_dir()
        assert not self.staging.exists()
        assert not list(self.tmp.glob("qm-runtime-*"))
        self.assert_data_intact()
        return result


def many_entries_archive():
    """Thousands of small members: unpacking takes long enough to be caught in the middle."""
    path = CACHE / "many-entries.zip"
    if not path.exists():
        CACHE.mkdir(parents=True, exist_ok=True)
        tmp = path.with_suffix(".tmp")
        with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
            for i in range(6000):
                info = zipfile.ZipInfo(f"lib/pkg{i // 100}/module{i}.py", date_time=(2026, 1, 1, 0, 0, 0))
                info.create_system = 3
                # Read-only files, as Windows archives often hold: a leftover of them must
                # still be cleared.
                info.external_attr = (0o100444) << 16
                z.writestr(info, f"# module {i}\n".encode() * 40)
        os.replace(tmp, path)
    return path


def cut_transfer(at):
    """The answer ends early: inside the headers, or after `at(archive size)` bytes of the body."""
    @contextlib.contextmanager
    def fault(start):
        if at is None:
            start.server.serve("/py.zip", raw=b"HTTP/1.1 200 OK\r\nContent-Length: 12")
        else:
            start.server.serve("/py.zip", body=start.archive.data, cut_after=at(len(start.archive.data)))
        yield
    return fault


@contextlib.contextmanager
def full_temporary_folder(start):
    # A 256 KiB file system for an archive of more than 1 MiB: the write into the temporary
    # archive fails.
    assert len(start.archive.data) > 1 << 20
    with small_file_system(start.tmp):
        yield
        assert not os.listdir(start.tmp)


@contextlib.contextmanager
def unwritable_install_folder(start):
    with read_only_folder(start.install.root):
        yield


@contextlib.contextmanager
def leftover_that_cannot_be_removed(start):
    leftover = start.staging / "bin" / "stuck.txt"
    leftover.parent.mkdir(parents=True)
    leftover.write_text("left by a crash")
    with immutable(leftover):
        yield


def names(*words):
    """The error names each of `words` (lower case, in any letter case in the message)."""
    return lambda start, err: all(w in err.lower() for w in words)


def names_the_url(start, err):
    return start.url in err


def save_by_hand(start, err):
    """The advice to save the archive by hand, which only a fault of the network or the server
    gives."""
    return f"Download {start.url} with your browser and save it in " in err


def all_of(*checks):
    return lambda start, err: all(check(start, err) for check in checks)


def none_of(*checks):
    return lambda start, err: not any(check(start, err) for check in checks)


def names_the_lock(start, err):
    return start.install.native(".quillmoor.lock") in err


def names_the_leftover(start, err):
    # Wine reports the file removed and then cannot remove its folder, so there the message
    # names the folder.
    named = ("python.partial", "bin") if start.build.windows else ("python.partial", "bin", "stuck.txt")
    return f"remove {start.install.native(*named)}: " in err


# Each fault of a first start: what it does, and (per build where they differ) the start of the
# error after "Error: runtime bootstrap failed: " and what else the message must say. The
# unwritable folder fails before the download starts.
FAULTS = {
    "cut-in-headers": (cut_transfer(None), {
        "native": ("failed to download Python: ", names_the_url),
        # Wine's WinHTTP takes a header block that never ends as a complete answer without a
        # length, so the cut arrives as an empty body; the digest check refuses it.
        "windows": ("Python checksum mismatch\n", names(EMPTY_SHA256))}),
    "cut-after-10-bytes": (cut_transfer(lambda n: 10), ("failed to download Python: ", names_the_url)),
    "cut-mid-body": (cut_transfer(lambda n: n // 2),
                     ("failed to download Python: ", all_of(names_the_url, save_by_hand))),
    "cut-one-byte-short": (cut_transfer(lambda n: n - 1), ("failed to download Python: ", names_the_url)),
    # This machine's fault: no advice to save the archive by hand.
    "full-temporary-folder": (full_temporary_folder, {
        "native": ("failed to download Python: ",
                   all_of(names("no space left on device"), none_of(save_by_hand))),
        "windows": ("failed to download Python: ", all_of(names("disk"), none_of(save_by_hand)))}),
    "unwritable-install-folder": (unwritable_install_folder,
                                  ("cannot lock the install directory: ", names_the_lock)),
    "leftover-that-cannot-be-removed": (leftover_that_cannot_be_removed,
                                        ("failed to extract Python: ", names_the_leftover)),
}


@pytest.mark.parametrize("fault", FAULTS)
def test_a_fault_of_a_first_start_leaves_nothing(build, tmp_path, server, fault):
    make, expected = FAULTS[fault]
    message, says = expected[build.name.replace("sanitize", "native")] if isinstance(expected, dict) else expected
    archive = Archive(many_entries_archive()) if fault == "full-temporary-folder" else python_archive(build, CACHE)
    start = FirstStart(build, tmp_path, server, archive)
    with make(start):
        result = start.install.run(env=start.env, timeout=120)
        assert result.returncode == 1, result
        assert result.err.startswith("Error: runtime bootstrap failed: " + message), result.err
        assert says(start, result.err), result.err
        if fault == "unwritable-install-folder":
            assert result.out == "Press Enter to exit...\n"
        else:
            assert result.out.startswith(downloading("Python", start.url)), result.out
            assert result.out.endswith("Press Enter to exit...\n")
        start.assert_nothing_half_done(staging_left=fault == "leftover-that-cannot-be-removed")
    start.succeeds()


@pytest.mark.parametrize("stop", ["killed", "interrupted"])
@pytest.mark.parametrize("phase", ["download", "extraction"])
def test_a_launcher_stopped_midway_is_recovered_by_the_next_start(build, tmp_path, server, phase, stop):
    archive = Archive(many_entries_archive())
    start = FirstStart(build, tmp_path, server, archive)
    if phase == "download":
        server.serve("/py.zip", body=archive.data, rate=len(archive.data) // 8)
    running = start.install.start(env=start.env)
    try:
        deadline = time.monotonic() + 60
        while not caught(start, phase):
            assert running.proc.poll() is None, running.result()
            assert time.monotonic() < deadline, f"never saw the {phase}"
            time.sleep(0.005)
        if stop == "killed":
            running.kill()
        else:
            # A Ctrl-C before the server runs: the system's default handling ends the launcher
            # at once, with no shutdown of its own. Wine's default handling ends a process with
            # code 0, so there the missing shutdown line is what shows it.
            running.signal_group(signal.SIGINT)
            result = running.wait(30)
            assert "Shutting down" not in result.out, result
            assert result.returncode == (0 if build.windows else -signal.SIGINT), result
    finally:
        running.close()
    assert not start.runtime.exists()
    start.assert_data_intact()
    start.succeeds()
    assert len(list((start.runtime / "lib").rglob("*.py"))) == 6000


def caught(start, phase):
    if phase == "download":
        return any(p.stat().st_size > 0 for p in start.tmp.glob("qm-runtime-*"))
    return start.staging.is_dir() and any(start.staging.rglob("*.py"))


def _link_to_a_victim(install, tmp_path):
    victim = tmp_path / "victim.txt"
    victim.write_text("someone else's data")
    (install.root / "data" / ".write-test").symlink_to(victim)
    return lambda: victim.read_text() == "someone else's data"


def _another_users_file(install, tmp_path):
    probe = install.root / "data" / ".write-test"
    probe.write_text("another user's file")
    try:
        os.chown(probe, pwd.getpwnam("nobody").pw_uid, -1)
    except (PermissionError, KeyError) as e:
        unavailable(f"no file can be given to the user nobody here: {e}")
    planted = probe.lstat()

    def untouched():
        # The very file, still the other user's, its bytes as they were: neither replaced by a
        # file of the launcher's nor emptied before the owner was looked at.
        now = probe.lstat()
        return ((now.st_ino, now.st_uid, now.st_mode) == (planted.st_ino, planted.st_uid, planted.st_mode)
                and probe.read_text() == "another user's file")

    return untouched


PLANTED_PROBES = [
    # What is planted at the write probe's name (it returns the check that what it points at is
    # untouched), whether only POSIX can plant it, and the message as a pattern ({probe}: the
    # probe's path as the launcher names it).
    pytest.param(_link_to_a_victim, True, r"Error: data directory is not writable: .*link.*\n", id="link"),
    # Under Wine too: a file of another Unix user's has another owner SID.
    pytest.param(_another_users_file, False,
                 r"Error: data directory is not writable: open {probe}: exists and is not a file of this user's\n",
                 id="another-users-file"),
]


@pytest.mark.parametrize("plant, posix_only, pattern", PLANTED_PROBES)
def test_what_lies_at_the_write_probe_is_never_followed_nor_truncated(build, install, tmp_path, plant,
                                                                       posix_only, pattern):
    if posix_only and build.windows:
        other_platform("links in the data folder are shown on POSIX")
    install.write_server(REPORTING_SERVER)
    fill_data_folder(install)
    untouched = plant(install, tmp_path)
    data = snapshot(install.root / "data")
    result = install.run(timeout=60)
    assert result.returncode == 1, result
    assert re.fullmatch(pattern.format(probe=re.escape(install.native("data", ".write-test"))), result.err), \
        result.err
    assert untouched()
    assert snapshot(install.root / "data") == data
    assert not (install.root / "report.json").exists()


def _data_is_a_file(install):
    install.write("data", "not a folder")
    return contextlib.nullcontext()


def _probe_is_a_folder(install):
    fill_data_folder(install)
    (install.root / "data" / ".write-test").mkdir()
    return contextlib.nullcontext()


def _read_only_without_data(install):
    return read_only_folder(install.root)


def _read_only_with_data(install):
    fill_data_folder(install)
    return read_only_folder(install.root)


UNUSABLE_DATA_FOLDERS = [
    # What is done to the install (it returns the context the launcher runs in), and the
    # message as a pattern: {data} and {probe} the folder and its write probe as the launcher
    # names them, {refusal} the system's word for a read-only file system (Wine turns EROFS
    # into access denied).
    pytest.param(_data_is_a_file, r"Error: cannot create data directory: .*\n", id="data-is-a-file"),
    pytest.param(_probe_is_a_folder, r"Error: data directory is not writable: .*\n", id="probe-is-a-folder"),
    pytest.param(_read_only_without_data, r"Error: cannot create data directory: mkdir {data}: {refusal}\n",
                 id="read-only-data-missing"),
    pytest.param(_read_only_with_data, r"Error: data directory is not writable: open {probe}: {refusal}\n",
                 id="read-only-data"),
]


@pytest.mark.parametrize("make, pattern", UNUSABLE_DATA_FOLDERS)
def test_an_unusable_data_folder_ends_the_start_before_the_server(build, install, make, pattern):
    install.write_server(REPORTING_SERVER)
    folder = install.root / "data"
    with make(install):
        data = snapshot(folder) if folder.is_dir() else None
        existed = folder.exists()
        result = install.run(timeout=60)
    refusal = "Access denied" if build.windows else "Read-only file system"
    assert result.returncode == 1, result
    assert re.fullmatch(pattern.format(data=re.escape(install.native("data")),
                                       probe=re.escape(install.native("data", ".write-test")),
                                       refusal=refusal), result.err), result.err
    assert result.out == "Press Enter to exit...\n"
    assert not (install.root / "report.json").exists()
    assert folder.exists() == existed
    if data is not None:
        assert snapshot(folder) == data


def _fifo(path):
    os.mkfifo(path)


def _link_to_dev_zero(path):
    path.symlink_to("/dev/zero")


def _folder(path):
    path.mkdir()


def _oversize(path):
    # Valid content either way: only the size is wrong.
    text = '{"version": "1"}' if path.name == "manifest.json" else "QM_SOME_NAME=value"
    path.write_text(text + " " * (1 << 20))


NOT_REGULAR = "open {path}: not a regular file"
TOO_LARGE = "read {path}: larger than 1 MiB"

# What lies at a settings file's name, and the reason given. Under Wine the Windows build meets
# the FIFO as a pipe and /dev/zero as a character device.
SETTINGS_FILES = {
    "fifo": (_fifo, NOT_REGULAR),
    "link-to-dev-zero": (_link_to_dev_zero, NOT_REGULAR),
    "folder": (_folder, NOT_REGULAR),
    "oversize": (_oversize, TOO_LARGE),
}

SETTINGS_MESSAGES = {
    "manifest.json": "Error: runtime bootstrap failed: cannot read manifest.json: {reason}\n",
    ".env.local": "Error: cannot read .env.local: {reason}\n",
}


@pytest.mark.parametrize("name", SETTINGS_MESSAGES)
@pytest.mark.parametrize("kind", SETTINGS_FILES)
def test_a_settings_file_that_is_not_a_plain_small_file_ends_the_start_at_once(build, install, name, kind):
    make, reason = SETTINGS_FILES[kind]
    install.write_server(REPORTING_SERVER)
    make(install.root / name)
    started = time.monotonic()
    # A read that waited on the FIFO would run into the timeout.
    result = install.run(timeout=30)
    elapsed = time.monotonic() - started
    expected = SETTINGS_MESSAGES[name].format(reason=reason.format(path=install.native(name)))
    assert result.returncode == 1, result
    assert result.err == expected, result.err
    assert result.out == "Press Enter to exit...\n", result.out
    assert not (install.root / "report.json").exists()
    assert elapsed < 20, elapsed
