#!/usr/bin/env bash
# Times the native launcher's provisioning of three archives against curl + sha256sum + unzip
# and against the same with bsdtar, over loopback nginx, then the inflater's own bound (every
# member inflated and its CRC-32 taken in one thread from memory, with ISA-L and with zlib,
# bench/inflate_bound), the launcher's own start-up time and its peak memory while provisioning
# a 1 GiB archive (bench/provision_memory.sh).
#   A  Node.js for Windows as a zip (node.exe and the npm package's files)
#   B  the JDK's lib/src.zip (some 15,000 entries)
#   C  one entry of about 210 MB that deflates to about 80 MB
# The archives are made once into build/bench-archives.
# Usage: bench/provision.sh [-r ROUNDS] [-n OVERHEAD_RUNS] [-s] [BUILD_DIR]
#   -r  interleaved rounds (default 7)   -n  runs of the start-up bench (default 200)
#   -s  skip the 1 GiB memory bench       BUILD_DIR  default build/native
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$here/..
rounds=7 runs=200 memory=1
while getopts r:n:s opt; do
  case $opt in
    r) rounds=$OPTARG ;;
    n) runs=$OPTARG ;;
    s) memory=0 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
build=$(cd "${1:-$root/build/native}" && pwd)

work=$(mktemp -d)
nginx_pid=
cleanup() {
  trap - EXIT INT TERM
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM

cmake --build "$build" --target quillmoor spawn_clock spawn_floor inflate_bound >/dev/null
"$root/scripts/fetch-node-win"
archives=$root/build/bench-archives
/usr/bin/python3 "$here/provision_archives.py" "$archives" "$root/build/node-win/node.exe"

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
user root;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    types { application/zip zip; }
    server {
        listen 127.0.0.1:$port;
        root $archives;
    }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" -g 'daemon off;' 2>"$work/nginx/stderr.log" &
nginx_pid=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done

/usr/bin/python3 "$here/provision_timing.py" "$build/quillmoor" "$archives" \
  "http://127.0.0.1:$port" "$work/timing" "$rounds"
echo "the inflater's bound: every member inflated and its CRC-32 taken, one thread, from memory"
for pair in A:node.zip B:jdk.zip C:big.zip; do
  printf '%s  ' "${pair%%:*}"
  "$build/bench/inflate_bound" "$archives/${pair#*:}" | sed "s|^$archives/||"
done
/usr/bin/python3 "$here/launch_overhead.py" "$build/quillmoor" "$build/bench/spawn_clock" \
  "$build/bench/spawn_floor" \
  "$work" "$runs"
if [ "$memory" = 1 ]; then
  "$here/provision_memory.sh" "$build"
fi
