"""A first start under a user folder like the ones real users have: non-ASCII letters and a
space in the name, with the install directory and the temporary folder both inside it."""

import dataclasses
import urllib.request

import pytest

from archive_server import ArchiveServer
from launcher_harness import Build, Install, wait_for
from runtime_archives import python_archive
from test_environment_and_readiness import BANNER
from test_provisioning import CACHE, downloading, write_manifest

# Reports what it was given; a request for /stop ends it with status 0, which ends the
# launcher without a word (no Ctrl-C, which under Wine would reach the cmd in between too).
STOPPABLE_SERVER = r"""
const fs = require('fs');
const http = require('http');
const server = http.createServer((req, res) => {
  res.end('ok', () => { if (req.url === '/stop') process.exit(0); });
});
server.listen(Number(process.env.PORT), '127.0.0.1', () => {
  fs.writeFileSync('report.json', JSON.stringify({port: server.address().port, env: process.env}));
});
"""


@dataclasses.dataclass
class _ThroughCmd(Build):
    """The Windows build started by cmd with TEMP and TMP set: Wine gives the first Windows
    process of a run the prefix's own TEMP and TMP, whatever the Unix environment says, and
    a child inherits its parent's. The paths come in through variables, as cmd has no quoting
    of its own for a path with a space in `set` and `cd`."""

    def command(self, exe, args=()):
        return [str(self.wine_run), "cmd", "/c", "set", "TEMP=%QM_TEST_TEMP%&&set",
                "TMP=%QM_TEST_TEMP%&&cd", "/d", "%QM_TEST_DIR%&&" + exe.name, *args]


@pytest.mark.parametrize("user", ["José María", "Дмитрий", "山田 太郎"])
def test_a_first_start_under_a_user_folder_with_letters_beyond_ascii(build, tmp_path, user):
    home = tmp_path / user
    temp = home / "AppData" / "Local" / "Temp"
    temp.mkdir(parents=True)
    if build.windows:
        runner = _ThroughCmd(**{f.name: getattr(build, f.name) for f in dataclasses.fields(Build)})
    else:
        runner = build
    inst = Install.create(runner, home / "Quillmoor")
    inst.add_node()
    inst.write_server(STOPPABLE_SERVER)
    if build.windows:
        # Wine reads Unix names and variables in the locale's character set.
        env = {"QM_TEST_TEMP": build.native_path(temp), "QM_TEST_DIR": inst.native(),
               "LC_ALL": "C.UTF-8"}
    else:
        env = {"TMPDIR": str(temp)}

    archive = python_archive(build, CACHE)
    server = ArchiveServer()
    try:
        # Slow enough, about three seconds, for the temporary archive to be seen in the folder.
        url = server.serve("/python.zip", body=archive.data, rate=max(10, len(archive.data) // 3))
        write_manifest(inst, python={"url": url, "sha256": archive.sha256})
        running = inst.start(env=env)
        try:
            seen = []
            wait_for(lambda: seen.extend(temp.glob("qm-runtime-Python-*.zip")) or seen
                     or running.proc.poll() is not None, 60, "temporary archive")
            assert seen, running.result(running.proc.returncode)
            report = inst.report(timeout=120, running=running)
            banner = BANNER.format(port=report["port"])
            wait_for(lambda: banner in running.result().out, 60, f"banner: {running.result()}")
            assert not list(temp.glob("qm-runtime-*")), running.result()
            urllib.request.urlopen(f"http://127.0.0.1:{report['port']}/stop", timeout=10).read()
            result = running.wait(60)
        finally:
            running.close()
    finally:
        server.close()

    assert result.returncode == 0, result
    assert result.err == "", result
    assert result.out.startswith(downloading("Python", url) + "Extracting Python (0 MB)...\n"
                                 "Python ready.\n\n"), result
    assert result.out.endswith(banner), result
    assert (inst.root / "python").is_dir()
    assert not list(temp.glob("qm-runtime-*"))
    if build.windows:
        assert report["env"]["TEMP"] == build.native_path(temp), report["env"]["TEMP"]
    else:
        assert report["env"]["TMPDIR"] == str(temp)
