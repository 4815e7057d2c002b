"""What the Windows executable carries: only system DLLs, and its application manifest."""

import re
import subprocess

import pytest

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "bcrypt.dll", "winhttp.dll", "ws2_32.dll",
               "advapi32.dll", "user32.dll", "shell32.dll", "ole32.dll", "crypt32.dll"}


def test_needs_only_system_dlls_and_embeds_its_manifest(build):
    if not build.windows:
        pytest.skip("a property of the Windows executable")
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(build.exe)],
                          capture_output=True, text=True, check=True).stdout
    dlls = {name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)}
    assert dlls and dlls <= SYSTEM_DLLS, dlls
    assert not any(d.startswith(("libstdc++", "libgcc", "libwinpthread", "zlib")) for d in dlls)
    data = build.exe.read_bytes()
    for needle in (b'level="asInvoker"', b"<longPathAware", b">UTF-8</activeCodePage>",
                   b"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"):
        assert needle in data, needle
