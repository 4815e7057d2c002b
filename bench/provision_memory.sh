#!/usr/bin/env bash
# Provisions a runtime whose archive holds a single 1 GiB entry, served from loopback, with the
# native launcher, and prints the launcher's peak resident set size; fails above 16 MiB.
# Usage: bench/provision_memory.sh [BUILD_DIR]   (default build/native)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build/native}
work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

mkdir -p "$work/www" "$work/q" "$work/tmp"
/usr/bin/python3 - "$work/www/big.zip" <<'PY'
import sys, zipfile
chunk = (b"quillmoor " * 6554)[:65536]
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    with z.open("big.bin", "w", force_zip64=True) as f:
        for _ in range((1 << 30) // len(chunk)):
            f.write(chunk)
PY
sha=$(sha256sum "$work/www/big.zip" | cut -d' ' -f1)
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
/usr/bin/python3 -m http.server --bind 127.0.0.1 --directory "$work/www" "$port" >/dev/null 2>&1 &
server=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done

cp "$build/quillmoor" "$work/q/"
printf '{"python": {"url": "http://127.0.0.1:%s/big.zip", "sha256": "%s"}}' "$port" "$sha" \
  >"$work/q/manifest.json"
# No node: after provisioning the launcher stops at its pre-flight check, so the peak is its own.
TMPDIR=$work/tmp /usr/bin/time -f '%M' -o "$work/rss" "$work/q/quillmoor" </dev/null >/dev/null 2>&1 || true
size=$(stat -c %s "$work/q/python/big.bin")
[ "$size" -eq $((1 << 30)) ] || { echo "extracted size $size, expected 1 GiB" >&2; exit 1; }
rss=$(tail -1 "$work/rss")
echo "peak RSS while provisioning a 1 GiB archive: ${rss} KiB"
[ "$rss" -le $((16 * 1024)) ] || { echo "above 16 MiB" >&2; exit 1; }
