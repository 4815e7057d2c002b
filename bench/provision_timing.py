"""Times the launcher's provisioning of each archive against curl, sha256sum and unzip (or
bsdtar) doing the same, in one interleaved loop, and prints the medians, the launcher's fastest
and slowest rounds, and the download with its hash alone (curl into a file through sha256sum,
side by side, as the launcher hashes while it downloads). Run by
bench/provision.sh, which makes the archives and serves them.

Usage: provision_timing.py LAUNCHER ARCHIVES BASE_URL WORK ROUNDS
"""

import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import time

ARCHIVES = [("A", "node.zip"), ("B", "jdk.zip"), ("C", "big.zip")]
READY = b"Node.js ready."


def run_launcher(launcher, install, url, sha, tmp):
    """Seconds from exec to the ready line, and the launcher's peak RSS in KiB."""
    shutil.rmtree(install / "node", ignore_errors=True)
    (install / "manifest.json").write_text(json.dumps({"node": {"url": url, "sha256": sha}}))
    env = dict(os.environ, TMPDIR=str(tmp))
    peak = install.parent / "peak-rss"
    start = time.perf_counter()
    # A child's peak RSS counts its parent's pages from before its exec (Python starts it
    # through vfork): GNU time, a small program, starts the launcher and reads its peak.
    proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", str(peak), str(install / launcher.name)],
                            cwd=install, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    ready = None
    for line in proc.stdout:
        if line.startswith(READY):
            ready = time.perf_counter() - start
            break
    proc.stdout.close()
    # No node/bin/node in a Windows archive: the launcher stops at its check and exits.
    proc.wait()
    if ready is None:
        sys.exit(f"the launcher never said it was ready for {url}")
    return ready, int(peak.read_text().split()[-1])


def run_pipeline(command, work):
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir()
    start = time.perf_counter()
    subprocess.run(["bash", "-c", command], cwd=work, check=True, stdout=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    shutil.rmtree(work)
    return elapsed


def main():
    launcher, archives, base, work, rounds = sys.argv[1:6]
    launcher, archives, work, rounds = pathlib.Path(launcher), pathlib.Path(archives), \
        pathlib.Path(work), int(rounds)
    install, tmp, scratch = work / "install", work / "tmp", work / "pipeline"
    install.mkdir(parents=True, exist_ok=True)
    tmp.mkdir(exist_ok=True)
    shutil.copy2(launcher, install / launcher.name)

    methods = {
        "launcher": None,
        "unzip": "curl -s -o f {url} && sha256sum f && unzip -q f -d d",
        "bsdtar": "curl -s -o f {url} && sha256sum f && mkdir d && bsdtar -xf f -C d",
        "fetch": "curl -s {url} | tee f | sha256sum",
    }
    times = {(a, m): [] for a, _ in ARCHIVES for m in methods}
    rss = {a: [] for a, _ in ARCHIVES}
    for r in range(rounds):
        for label, name in ARCHIVES:
            url = f"{base}/{name}"
            sha = (archives / (name + ".sha256")).read_text().strip()
            # The order turns each round, so no method always runs on a cache the one before
            # it warmed.
            turn = r % len(methods)
            order = list(methods)[turn:] + list(methods)[:turn]
            for method in order:
                if method == "launcher":
                    t, peak = run_launcher(launcher, install, url, sha, tmp)
                    rss[label].append(peak)
                else:
                    t = run_pipeline(methods[method].format(url=url), scratch)
                times[(label, method)].append(t)
        print(f"round {r + 1} of {rounds} done", file=sys.stderr)
    shutil.rmtree(install / "node", ignore_errors=True)

    print(f"medians of {rounds} interleaved rounds, seconds")
    print(f"{'archive':<28}{'launcher':>9}{'unzip':>8}{'bsdtar':>8}{'l/unzip':>9}{'l/bsdtar':>10}"
          f"{'peak RSS':>10}{'launcher fastest-slowest':>26}{'fastest fetch':>15}")
    for label, name in ARCHIVES:
        size = (archives / name).stat().st_size
        with_entries = subprocess.run(["unzip", "-Z", "-1", str(archives / name)],
                                      capture_output=True, check=True).stdout.count(b"\n")
        med = {m: statistics.median(times[(label, m)]) for m in methods}
        what = f"{label} {name} {size / 1e6:.0f} MB {with_entries} entries"
        print(f"{what:<28}{med['launcher']:>9.2f}{med['unzip']:>8.2f}{med['bsdtar']:>8.2f}"
              f"{med['launcher'] / med['unzip']:>9.2f}{med['launcher'] / med['bsdtar']:>10.2f}"
              f"{max(rss[label]) / 1024:>7.1f} MiB"
              f"{min(times[(label, 'launcher')]):>16.2f}-{max(times[(label, 'launcher')]):.2f}"
              f"{min(times[(label, 'fetch')]):>15.2f}")


if __name__ == "__main__":
    main()
