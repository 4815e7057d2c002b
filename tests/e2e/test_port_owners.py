"""The URL the launcher opens reaches the user's own server: another user's listener on the
other loopback address of the server's port keeps the browser closed and is named, and the
address the server left free is held so that a browser that tries it goes on to the server."""

import errno
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

from availability import other_platform, unavailable

HERE = pathlib.Path(__file__).resolve().parent

# A hosts file as Windows has it: a browser resolving localhost tries ::1 first.
HOSTS = "::1 localhost\n127.0.0.1 localhost\n"


def run_scene(build, scene):
    """Runs port_owner_scene.py's `scene` in a network and mount namespace of its own, with the
    hosts file above bind-mounted over /etc/hosts, and returns what it saw."""
    if build.windows:
        other_platform("the uid column of Linux's socket tables; Wine lists no owner process ids")
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        unavailable("needs root for the namespaces and a listener of another user")
    work = tempfile.mkdtemp(prefix="qm-port-owners-")
    try:
        os.chmod(work, 0o755)
        hosts = pathlib.Path(work) / "hosts"
        hosts.write_text(HOSTS)
        script = 'ip link set lo up && mount --bind "$0" /etc/hosts && exec "$@"'
        done = subprocess.run(
            ["unshare", "--net", "--mount", "--", "sh", "-c", script, str(hosts), sys.executable,
             str(HERE / "port_owner_scene.py"), scene, str(build.exe), str(build.node), work],
            capture_output=True, text=True, timeout=180, cwd=HERE,
            env={**os.environ, "PYTHONPATH": str(HERE)})
        assert done.returncode == 0, done
        return json.loads(done.stdout.strip().splitlines()[-1])
    finally:
        shutil.rmtree(work, ignore_errors=True)


def other_users_warning(port):
    return (f"Warning: another user's program listens on [::1]:{port} (user nobody), where a "
            f"browser may go for http://localhost:{port}/app, so the browser was not opened.\n"
            f"Open http://127.0.0.1:{port}/app instead, which reaches this server, or end that "
            "program and start again.\n")


def test_another_users_listener_on_ipv6_keeps_the_browser_closed_and_is_named(build):
    seen = run_scene(build, "another-user")
    port = seen["port"]
    assert seen["err"] == ("\n" + other_users_warning(port) +
                           "Close this window to stop the server.\n\n")
    assert "Quillmoor is running at" not in seen["out"], seen["out"]
    assert not seen["opened"]
    # A second start that finds this launcher running looks the same before it opens anything.
    second = seen["second"]
    assert second["returncode"] == 0, second
    assert second["out"] == f"Quillmoor is already running at http://localhost:{port}/app\n"
    assert second["err"] == other_users_warning(port)


def test_the_loopback_address_the_server_left_free_is_held(build):
    seen = run_scene(build, "hold")
    port = seen["port"]
    assert seen["err"] == ""
    assert f"Quillmoor is running at http://localhost:{port}/app\n" in seen["out"]
    assert seen["opened"]
    assert seen["ipv6_connect_errno"] == errno.ECONNREFUSED
    assert seen["ipv4_connect_errno"] == 0
    assert not seen["other_user_binds_ipv6"]
