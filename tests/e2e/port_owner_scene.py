"""One scene of the port owners' cases, run inside a network and mount namespace of its own
(test_port_owners.py makes it): port_owner_scene.py SCENE EXE NODE WORK. It plays the owner
(this process's user) and another user (nobody), and prints what it saw as JSON."""

import json
import pathlib
import pwd
import socket
import subprocess
import sys
import time

from launcher_harness import Build, Install, wait_for

OTHER_USER = "nobody"

# Run as the other user: listens on [::1]:PORT, says so, and answers every request there.
IMPOSTOR = r"""
import http.server, socket, sys
class Answer(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.end_headers()
        self.wfile.write(b"not the owner's application")
    def log_message(self, *args):
        pass
class Server6(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6
server = Server6(("::1", int(sys.argv[1])), Answer)
print("listening", flush=True)
server.serve_forever()
"""

# The owner's server: listens on 127.0.0.1 only, as many servers do, writes its port, and
# answers once go.txt is there (at once without WAIT), so that the launcher's readiness probe
# cannot end before the other user listens.
SERVER = r"""
const fs = require('fs'), http = require('http'), path = require('path');
const root = path.join(__dirname, '..');
const port = Number(process.env.PORT);
const answer = (r) => {
  if (process.env.WAIT && !fs.existsSync(path.join(root, 'go.txt'))) {
    return setTimeout(answer, 20, r);
  }
  r.end("the owner's application");
};
http.createServer((q, r) => answer(r)).listen(port, '127.0.0.1', () => {
  fs.writeFileSync(path.join(root, 'port.tmp'), String(port));
  fs.renameSync(path.join(root, 'port.tmp'), path.join(root, 'port.txt'));
});
"""


def impostor(port):
    user = pwd.getpwnam(OTHER_USER)
    proc = subprocess.Popen([sys.executable, "-c", IMPOSTOR, str(port)], user=user.pw_uid,
                            group=user.pw_gid, extra_groups=[], stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline().strip()
    assert line == "listening", f"the other user's listener did not start: {line!r}"
    return proc


def connect_error(address, port):
    """The errno of a connection to address:port, 0 when it was accepted."""
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    with socket.socket(family) as s:
        s.settimeout(5)
        return s.connect_ex((address, port))


def other_user_can_bind(address, port):
    user = pwd.getpwnam(OTHER_USER)
    code = f"import socket; s = socket.socket(socket.AF_INET6); s.bind(({address!r}, {port}))"
    return subprocess.run([sys.executable, "-c", code], user=user.pw_uid, group=user.pw_gid,
                          extra_groups=[], capture_output=True).returncode == 0


def main():
    scene, exe, node, work = sys.argv[1:5]
    build = Build("native", pathlib.Path(exe), pathlib.Path(node), pathlib.Path("/nonexistent"),
                  pathlib.Path("/nonexistent"))
    inst = Install.create(build, pathlib.Path(work) / "q")
    inst.add_node()
    inst.write_server(SERVER)
    opener = inst.write("node/bin/xdg-open",
                        '#!/bin/sh\necho "$@" > "$(dirname "$0")/../../opened.txt"\n')
    opener.chmod(0o755)
    opened = inst.root / "opened.txt"
    seen = {}
    others = []
    wait = {"WAIT": "1"} if scene == "another-user" else {}
    running = inst.start(env=wait)
    try:
        port_file = inst.root / "port.txt"
        wait_for(port_file.exists, 30, "the server's port")
        port = int(port_file.read_text())
        seen["port"] = port
        if scene == "another-user":
            # Between the server's listen and its first answer, as a user who watches for the
            # port would come.
            others.append(impostor(port))
            (inst.root / "go.txt").write_text("")
            wait_for(lambda: b"Close this window" in running.result().stderr, 60, "the warning")
            time.sleep(1)
            seen["opened"] = opened.exists()
            second = inst.run(timeout=60)
            seen["second"] = {"returncode": second.returncode, "out": second.out, "err": second.err}
        else:
            wait_for(lambda: b"Close this window" in running.result().stdout, 60, "the banner")
            wait_for(opened.exists, 10, "the browser")
            seen["ipv6_connect_errno"] = connect_error("::1", port)
            seen["ipv4_connect_errno"] = connect_error("127.0.0.1", port)
            seen["other_user_binds_ipv6"] = other_user_can_bind("::1", port)
        time.sleep(1)
        seen["opened"] = seen.get("opened") or opened.exists()
        result = running.result()
        seen["out"], seen["err"] = result.out, result.err
    finally:
        running.close()
        for proc in others:
            proc.kill()
            proc.wait(10)
    print(json.dumps(seen))


if __name__ == "__main__":
    main()
