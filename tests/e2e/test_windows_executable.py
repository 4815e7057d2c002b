"""What the Windows executable carries: an import table of known system DLLs only, its
application manifest and its version resource; that it stays small, that a rebuild elsewhere
gives the same bytes, and that a signed copy verifies and runs."""

import datetime
import os
import pathlib
import re
import shutil
import signal
import subprocess

import pytest

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

from availability import other_platform, unavailable
from launcher_harness import Install, wait_for
from server_scripts import REPORTING_SERVER
from tls_servers import Authority

ROOT = pathlib.Path(__file__).resolve().parents[2]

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
    cmake = (ROOT / "CMakeLists.txt").read_text()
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


def _without_ccache():
    """The environment of a build that compiles every file itself: a cache hit could hide a
    difference, or make one."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("CCACHE_") and not k.endswith("_COMPILER_LAUNCHER")}
    env["CCACHE_DISABLE"] = "1"
    return env


@pytest.mark.rebuild
def test_a_second_build_in_another_folder_gives_the_same_bytes(build, tmp_path):
    """The launcher built again from a copy of the sources in another folder, with nothing
    cached: a distributor can check a shipped launcher against a rebuild of its commit. Only
    the executable is built."""
    if not build.windows:
        other_platform("the cross build is rebuilt once, not once per build")
    for tool in ("cmake", "ninja", "x86_64-w64-mingw32-g++-posix"):
        if shutil.which(tool) is None:
            unavailable(f"{tool} is not installed")
    source = tmp_path / "elsewhere" / "quillmoor"
    shutil.copytree(ROOT, source, symlinks=True,
                    ignore=shutil.ignore_patterns(".git", "build", "__pycache__"))
    env = _without_ccache()
    # ISA-L is built again from the source package the suite's build fetched: the rebuild may
    # run where there is no network.
    env["QM_ISAL_SOURCES"] = str(build.exe.parent / "isal" / "src")
    for step in (["cmake", "--preset", "windows"],
                 ["cmake", "--build", "--preset", "windows", "--target", "quillmoor"]):
        done = subprocess.run(step, cwd=source, env=env, capture_output=True, text=True, timeout=900)
        assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    ours, theirs = build.exe.read_bytes(), (source / "build" / "windows" / "quillmoor.exe").read_bytes()
    if ours != theirs:
        differing = [i for i, (a, b) in enumerate(zip(ours, theirs)) if a != b]
        raise AssertionError(f"sizes {len(ours)} and {len(theirs)}; {len(differing)} bytes differ, "
                             f"the first at {differing[:8]}")


def _code_signer(folder):
    """A throwaway certificate authority and a code-signing certificate of its: the CA's
    certificate, the signer's certificate and the signer's key, as PEM files."""
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    authority = Authority("Quillmoor Test Code Signing CA")
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Quillmoor Test Signer")]))
            .issuer_name(authority.cert.subject).public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=10))
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CODE_SIGNING]), critical=False)
            .sign(authority.key, hashes.SHA256()))
    paths = folder / "ca.pem", folder / "signer.pem", folder / "signer.key"
    paths[0].write_bytes(authority.pem())
    paths[1].write_bytes(cert.public_bytes(serialization.Encoding.PEM))
    paths[2].write_bytes(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                           serialization.NoEncryption()))
    return paths


def _osslsigncode(*args):
    return subprocess.run(["osslsigncode", *map(str, args)], capture_output=True, text=True, timeout=60)


def test_a_signed_copy_verifies_and_runs(build, tmp_path):
    """Signed the way a distributor would on Linux, with a certificate made here: the signature
    verifies against its authority, fits a rebuild as the shipped one does, and the signed
    launcher starts its server."""
    if not build.windows:
        other_platform("Authenticode signs the Windows executable")
    if shutil.which("osslsigncode") is None:
        unavailable("osslsigncode is not installed")
    ca, signer, key = _code_signer(tmp_path)
    signed = tmp_path / "signed.exe"
    done = _osslsigncode("sign", "-certs", signer, "-key", key, "-n", "Quillmoor", "-h", "sha256",
                         "-in", build.exe, "-out", signed)
    assert done.returncode == 0, done.stdout + done.stderr
    assert signed.read_bytes() != build.exe.read_bytes()
    done = _osslsigncode("verify", "-CAfile", ca, "-in", signed)
    assert done.returncode == 0 and "Signature verification: ok" in done.stdout, done.stdout + done.stderr
    # The check README gives: the shipped signature, put on the unsigned build, gives the shipped
    # file byte for byte.
    signature, again = tmp_path / "shipped.sig", tmp_path / "again.exe"
    assert _osslsigncode("extract-signature", "-in", signed, "-out", signature).returncode == 0
    done = _osslsigncode("attach-signature", "-sigin", signature, "-CAfile", ca, "-in", build.exe, "-out", again)
    assert done.returncode == 0, done.stdout + done.stderr
    assert again.read_bytes() == signed.read_bytes()

    inst = Install.create(build, tmp_path / "q")
    shutil.copyfile(signed, inst.exe)
    inst.add_node()
    inst.write_server(REPORTING_SERVER)
    running, report = inst.start_server()
    try:
        wait_for(lambda: "Quillmoor is running" in running.result().out, 60, "banner")
        running.signal(signal.SIGINT)
        result = running.wait(30)
    finally:
        running.close()
    assert f"Quillmoor is running at http://localhost:{report['port']}/app\n" in result.out
    assert result.out.endswith("\nShutting down...\n"), result
    assert result.returncode == 0, result
