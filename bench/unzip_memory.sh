#!/usr/bin/env bash
# Makes a zip with a single 1 GiB deflated entry and extracts it with bench/unzip_memory,
# which prints the peak resident set size and fails above 32 MiB.
# Usage: bench/unzip_memory.sh [BUILD_DIR]   (default build/native)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build/native}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work/big.zip" <<'PY'
import sys, zipfile
chunk = (b"quillmoor " * 6554)[:65536]
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    with z.open("big.bin", "w", force_zip64=True) as f:
        for _ in range((1 << 30) // len(chunk)):
            f.write(chunk)
PY
"$build/bench/unzip_memory" "$work/big.zip" "$work/out"
size=$(stat -c %s "$work/out/big.bin")
[ "$size" -eq $((1 << 30)) ] || { echo "extracted size $size, expected 1 GiB" >&2; exit 1; }
