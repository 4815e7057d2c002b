"""What the Windows executable carries: an import table of known system DLLs only, its
application manifest and its version resource; and that it stays small."""

import pathlib
import re
import shutil
import subprocess

from availability import other_platform, unavailable

# The system's known DLLs, which the loader maps from the system folder whatever lies beside the
# executable. Any other DLL (winhttp.dll, bcrypt.dll) is loaded at run time from the system
# folder: named in the import table, it would be looked for beside the executable first.
IMPORTED_DLLS = {"kernel32.dll", "msvcrt.dll", "ws2_32.dll"}
OBJDUMP = "x86_64-w64-mingw32-objdump"


def test_imports_only_known_system_dlls(build):
    if not build.windows:
        other_platform("a property of the Windows executable")
    if shutil.which(OBJDUMP) is None:
        unavailable(f"{OBJDUMP} (binutils-mingw-w64) is not installed")
    dump = subprocess.run([OBJDUMP, "-p", str(build.exe)],
                          capture_output=True, text=True, check=True).stdout
    dlls = {name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)}
    assert dlls and dlls <= IMPORTED_DLLS, dlls


def test_embeds_its_manifest(build):
    if not build.windows:
        other_platform("a property of the Windows executable")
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
