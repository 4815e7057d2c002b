"""Makes the three archives bench/provision.sh times, into a folder, once (kept between runs).

A  node.zip   Node.js for Windows as its zip ships it: node.exe and the npm package's files.
B  jdk.zip    the JDK's lib/src.zip as it is: some 15,000 small sources.
C  big.zip    one entry of about 210 MB that deflates to about 80 MB, the same bytes every time.

Usage: provision_archives.py FOLDER NODE_EXE
"""

import hashlib
import pathlib
import random
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

NPM_VERSION = "10.9.2"
JDK_SOURCES = ["/usr/lib/jvm/java-17-openjdk-amd64/lib/src.zip", "/usr/lib/jvm/openjdk-17/lib/src.zip"]
# A fixed time stamp keeps the archives' bytes, and so their digests, the same on every machine.
STAMP = (2024, 1, 1, 0, 0, 0)


def add(z, name, data):
    info = zipfile.ZipInfo(name, STAMP)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = 0o100644 << 16
    z.writestr(info, data, compresslevel=6)


def make_node(out, node_exe):
    with tempfile.TemporaryDirectory() as work:
        subprocess.run(["npm", "pack", "--silent", f"npm@{NPM_VERSION}"], cwd=work, check=True,
                       stdout=subprocess.DEVNULL)
        tgz = next(pathlib.Path(work).glob("npm-*.tgz"))
        with tarfile.open(tgz) as tar, zipfile.ZipFile(out, "w") as z:
            add(z, "node.exe", pathlib.Path(node_exe).read_bytes())
            for member in sorted(tar.getmembers(), key=lambda m: m.name):
                if not member.isfile():
                    continue
                rel = member.name.split("/", 1)[1]
                add(z, "node_modules/npm/" + rel, tar.extractfile(member).read())
            for shim in ("npm", "npm.cmd", "npx", "npx.cmd"):
                src = f"package/bin/{shim}"
                if src in tar.getnames():
                    add(z, shim, tar.extractfile(src).read())


def make_big(out):
    # Random words from a vocabulary of 2,000 deflate to about 0.38 of their size; slices of a
    # 4 MiB text lie too far apart for deflate's 32 KiB window to find one in another. The seed
    # makes the bytes the same on every run.
    rng = random.Random(20240101)
    vocabulary = [bytes(rng.choices(b"abcdefghijklmnopqrstuvwxyz", k=rng.randint(2, 9)))
                  for _ in range(2000)]
    text = b" ".join(rng.choices(vocabulary, k=1 << 20))[: 4 << 20]
    block = 64 * 1024
    blocks = 210 * 1000 * 1000 // block
    info = zipfile.ZipInfo("big.bin", STAMP)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = 0o100644 << 16
    with zipfile.ZipFile(out, "w") as z, z.open(info, "w", force_zip64=True) as f:
        for _ in range(blocks):
            at = rng.randrange(0, len(text) - block)
            f.write(text[at:at + block])


def main():
    folder = pathlib.Path(sys.argv[1])
    node_exe = sys.argv[2]
    folder.mkdir(parents=True, exist_ok=True)
    makers = {
        "node.zip": lambda p: make_node(p, node_exe),
        "jdk.zip": lambda p: shutil.copyfile(next(s for s in JDK_SOURCES if pathlib.Path(s).exists()), p),
        "big.zip": make_big,
    }
    for name, make in makers.items():
        path = folder / name
        if path.exists():
            continue
        partial = folder / (name + ".partial")
        make(partial)
        partial.rename(path)
    for name in makers:
        path = folder / name
        sums = folder / (name + ".sha256")
        if not sums.exists() or sums.stat().st_mtime < path.stat().st_mtime:
            sums.write_text(hashlib.sha256(path.read_bytes()).hexdigest())


if __name__ == "__main__":
    main()
