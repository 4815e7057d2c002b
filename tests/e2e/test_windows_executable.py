"""What the Windows executable carries: only system DLLs, its application manifest and its
version resource; and that it stays small."""

import pathlib
import re
import subprocess

from availability import other_platform

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "bcrypt.dll", "winhttp.dll", "ws2_32.dll",
               "advapi32.dll", "user32.dll", "shell32.dll", "ole32.dll", "crypt32.dll"}


def test_needs_only_system_dlls_and_embeds_its_manifest(build):
    if not build.windows:
        other_platform("a property of the Windows executable")
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(build.exe)],
                          capture_output=True, text=True, check=True).stdout
    dlls = {name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)}
    assert dlls and dlls <= SYSTEM_DLLS, dlls
    assert not any(d.startswith(("libstdc++", "libgcc", "libwinpthread", "zlib")) for d in dlls)
    data = build.exe.read_bytes()
    for needle in (b'level="asInvoker"', b"<longPathAware", b">UTF-8</activeCodePage>",
                   b"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"):
        assert needle in data, needle


# A portable install is copied and downloaded as a whole; the launcher is a small part of it.
MAX_EXE_BYTES = 2 * 1024 * 1024


def test_stays_within_two_mebibytes(build):
    if not build.windows:
        other_platform("a property of the Windows executable")
    size = build.exe.stat().st_size
    assert 0 < size <= MAX_EXE_BYTES, size


def _project_version():
    cmake = (pathlib.Path(__file__).resolve().parents[2] / "CMakeLists.txt").read_text()
    return re.search(r"project\(quillmoor VERSION (\d+\.\d+\.\d+)", cmake).group(1)


def _utf16(text):
    return text.encode("utf-16-le")


def test_carries_a_version_resource_with_the_project_version(build):
    if not build.windows:
        other_platform("a property of the Windows executable")
    data = build.exe.read_bytes()
    version = _project_version()
    # A string of the resource is stored as its key, NUL padding, then its value.
    for key, value in (("ProductName", "Quillmoor"), ("FileDescription", "Quillmoor launcher"),
                       ("FileVersion", version), ("ProductVersion", version)):
        pattern = re.escape(_utf16(key)) + b"(?:\x00\x00)+" + re.escape(_utf16(value) + b"\x00\x00")
        assert re.search(pattern, data), (key, value)
    assert _utf16("VS_VERSION_INFO") in data
    # The fixed part holds the numeric version: major, minor in the high word, then patch.
    major, minor, patch = (int(n) for n in version.split("."))
    fixed = b"\xbd\x04\xef\xfe"  # VS_FIXEDFILEINFO signature 0xFEEF04BD
    at = data.index(fixed)
    ms = int.from_bytes(data[at + 8:at + 12], "little")
    ls = int.from_bytes(data[at + 12:at + 16], "little")
    assert (ms >> 16, ms & 0xFFFF, ls >> 16) == (major, minor, patch)
