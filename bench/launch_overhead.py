"""The launcher's own time: from its exec to the exec of the server, with nothing to provision.
The server is bench/spawn_clock standing in for node/bin/node, which writes the monotonic
clock at its start. Beside it, bench/spawn_floor, which only starts the same server, shows what
two programs' start costs on this machine. Medians over many runs, the two interleaved.

Usage: launch_overhead.py LAUNCHER SPAWN_CLOCK SPAWN_FLOOR WORK RUNS
"""

import os
import pathlib
import shutil
import statistics
import sys
import time


def main():
    launcher, clock, floor, work, runs = sys.argv[1:6]
    launcher, work, runs = pathlib.Path(launcher), pathlib.Path(work), int(runs)
    install = work / "overhead"
    (install / "node" / "bin").mkdir(parents=True, exist_ok=True)
    (install / "app").mkdir(exist_ok=True)
    (install / "app" / "server.js").write_text("")
    shutil.copy2(launcher, install / launcher.name)
    node = install / "node" / "bin" / "node"
    shutil.copy2(clock, node)
    stamp = work / "spawned"
    env = dict(os.environ, QM_BENCH_CLOCK=str(stamp))
    null = os.open(os.devnull, os.O_RDWR)
    commands = {"launcher": [str(install / launcher.name)], "floor": [floor, str(node)]}
    samples = {name: [] for name in commands}
    for _ in range(runs):
        for name, argv in commands.items():
            stamp.unlink(missing_ok=True)
            start = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
            # posix_spawn, not fork: the driver's own cost stays out of the figure.
            pid = os.posix_spawn(argv[0], argv, env,
                                 file_actions=[(os.POSIX_SPAWN_DUP2, null, 0),
                                               (os.POSIX_SPAWN_DUP2, null, 1),
                                               (os.POSIX_SPAWN_DUP2, null, 2)])
            os.waitpid(pid, 0)
            samples[name].append((int(stamp.read_text()) - start) / 1e6)
    os.close(null)
    med = {name: statistics.median(s) for name, s in samples.items()}
    print(f"launcher overhead, exec to the server's start, nothing to provision: "
          f"median {med['launcher']:.2f} ms over {runs} runs (fastest {min(samples['launcher']):.2f} ms); "
          f"a program that only starts the server: {med['floor']:.2f} ms")


if __name__ == "__main__":
    main()
