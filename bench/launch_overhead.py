"""The launcher's own time: from its exec to the exec of the server, with nothing to provision.
The server is bench/spawn_clock standing in for node/bin/node, which writes the monotonic
clock at its start; the median over many runs is printed.

Usage: launch_overhead.py LAUNCHER SPAWN_CLOCK WORK RUNS
"""

import os
import pathlib
import shutil
import statistics
import sys
import time


def main():
    launcher, clock, work, runs = sys.argv[1:5]
    launcher, work, runs = pathlib.Path(launcher), pathlib.Path(work), int(runs)
    install = work / "overhead"
    (install / "node" / "bin").mkdir(parents=True, exist_ok=True)
    (install / "app").mkdir(exist_ok=True)
    (install / "app" / "server.js").write_text("")
    shutil.copy2(launcher, install / launcher.name)
    shutil.copy2(clock, install / "node" / "bin" / "node")
    stamp = work / "spawned"
    env = dict(os.environ, QM_BENCH_CLOCK=str(stamp))
    null = os.open(os.devnull, os.O_RDWR)
    samples = []
    for _ in range(runs):
        stamp.unlink(missing_ok=True)
        start = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        # posix_spawn, not fork: the driver's own start-up cost stays out of the figure.
        pid = os.posix_spawn(str(install / launcher.name), [launcher.name], env,
                             file_actions=[(os.POSIX_SPAWN_DUP2, null, 0),
                                           (os.POSIX_SPAWN_DUP2, null, 1),
                                           (os.POSIX_SPAWN_DUP2, null, 2)])
        os.waitpid(pid, 0)
        samples.append((int(stamp.read_text()) - start) / 1e6)
    os.close(null)
    print(f"launcher overhead, exec to the server's start, nothing to provision: "
          f"median {statistics.median(samples):.2f} ms over {runs} runs "
          f"(fastest {min(samples):.2f} ms)")


if __name__ == "__main__":
    main()
