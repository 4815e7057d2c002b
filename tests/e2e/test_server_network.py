"""What the server gets of the machine's network: the certificates the machine trusts (Windows:
the user's root store, written to a file of the launcher's; POSIX: OpenSSL's file) and the
fixed proxy of the Windows settings, with loopback always kept off the proxy. The Windows cases
change the root store and the proxy settings of a Wine prefix of their own."""

import datetime
import hashlib
import http.server
import ipaddress
import json
import os
import secrets
import ssl
import subprocess
import threading

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization

from availability import other_platform
from launcher_harness import free_port
from server_scripts import DYING_SERVER, REPORTING_SERVER
from test_system_proxy import DIRECT, PROXY, WINESERVER, Settings
from tls_servers import Authority, _name, _new_key, _write_key

pytestmark = [pytest.mark.xdist_group("server-network"), pytest.mark.own_prefix]

LOOPBACK = "localhost,127.0.0.1,::1"
# The variables this machine, or another, may set for its own programs: each case sets or
# clears them itself.
MACHINE_VARIABLES = ["NODE_EXTRA_CA_CERTS", "SSL_CERT_FILE", "SSL_CERT_DIR", "NODE_USE_ENV_PROXY",
                     "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY",
                     "no_proxy", "ALL_PROXY", "all_proxy"]

# Makes one HTTPS request to QM_TLS_URL before it listens, and reports its outcome ("ok" or the
# error's code) in report.json with its environment; with QM_TEST_ONCE it ends after the report.
TLS_CLIENT_SERVER = r"""
const fs = require('fs');
const http = require('http');
const https = require('https');
function report(outcome) {
  const server = http.createServer((req, res) => { res.end('ok'); });
  server.listen(Number(process.env.PORT || 0), '127.0.0.1', () => {
    fs.writeFileSync('report.json', JSON.stringify({tls: outcome, env: process.env,
                                                    port: server.address().port}));
    if (process.env.QM_TEST_ONCE) process.exit(0);
  });
}
const req = https.get(process.env.QM_TLS_URL, {timeout: 20000}, (res) => {
  res.resume();
  res.on('end', () => report(res.statusCode === 200 ? 'ok' : 'status ' + res.statusCode));
});
req.on('timeout', () => req.destroy(new Error('timed out')));
req.on('error', (e) => report(e.code || e.message));
"""


@pytest.fixture
def machine_variables(monkeypatch):
    for name in MACHINE_VARIABLES:
        monkeypatch.delenv(name, raising=False)


@pytest.fixture
def prefix(build):
    """The Windows cases' own Wine prefix, its wineserver ended with the case; None on POSIX."""
    if not build.windows:
        yield None
        return
    path = build.wine_prefix.parent / "wine-server-network"
    env = dict(os.environ, WINEPREFIX=str(path), WINEDEBUG="-all")
    yield path
    subprocess.run([WINESERVER, "-k"], env=env, capture_output=True, timeout=60)
    subprocess.run([WINESERVER, "-w"], env=env, capture_output=True, timeout=60)


def launcher_env(prefix, **extra):
    env = {"WINEPREFIX": str(prefix)} if prefix else {}
    env.update(extra)
    return env


def loopback_certificate(authority, folder):
    """A certificate for 127.0.0.1 that `authority` issued, and its key, as PEM files."""
    key = _new_key()
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(_name("127.0.0.1"))
            .issuer_name(authority.cert.subject).public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=10))
            .add_extension(x509.SubjectAlternativeName(
                [x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]), critical=False)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .sign(authority.key, hashes.SHA256()))
    crt, keyfile = folder / "loopback.crt", folder / "loopback.key"
    crt.write_bytes(cert.public_bytes(serialization.Encoding.PEM))
    _write_key(key, keyfile)
    return crt, keyfile


class TlsOrigin:
    """An HTTPS server on 127.0.0.1 that answers every GET with "ok"."""

    def __init__(self, crt, key):
        class Answer(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"ok")

            def log_message(self, *args):
                pass

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(crt, key)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Answer)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.url = f"https://127.0.0.1:{self.httpd.server_address[1]}/"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join(10)


class MachineAuthority:
    """A test CA that the machine's store alone trusts: on Windows added to the current user's
    root store of the prefix (and removed again), on POSIX in the bundle SSL_CERT_FILE names."""

    def __init__(self, build, prefix, folder, monkeypatch):
        self.build, self.prefix = build, prefix
        self.authority = Authority(f"Quillmoor Machine CA {secrets.token_hex(4)}")
        der = self.authority.cert.public_bytes(serialization.Encoding.DER)
        self.thumbprint = hashlib.sha1(der).hexdigest().upper()
        if build.windows:
            path = folder / "machine-ca.der"
            path.write_bytes(der)
            added = subprocess.run(
                build.command(build.exe.parent / "add_root.exe", [build.native_path(path)]),
                env=dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all"),
                capture_output=True, timeout=180)
            # Wine enumerates a certificate added this way again, as Windows does.
            assert added.returncode == 0 and b"enumerated" in added.stdout, added
        else:
            self.bundle = folder / "machine-bundle.pem"
            self.bundle.write_bytes(self.authority.pem())
            monkeypatch.setenv("SSL_CERT_FILE", str(self.bundle))

    def close(self):
        if self.build.windows:
            key = r"HKCU\Software\Microsoft\SystemCertificates\Root\Certificates" + "\\" + \
                self.thumbprint
            subprocess.run([str(self.build.wine_run), "reg", "delete", key, "/f"],
                           env=dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all"),
                           capture_output=True, timeout=120)


@pytest.fixture
def machine_ca(build, prefix, tmp_path, monkeypatch, machine_variables):
    ca = MachineAuthority(build, prefix, tmp_path, monkeypatch)
    yield ca
    ca.close()


@pytest.fixture
def tls_origin(machine_ca, tmp_path):
    origin = TlsOrigin(*loopback_certificate(machine_ca.authority, tmp_path))
    yield origin
    origin.close()


def report_of(install, env):
    """The server's report of a start by the launcher, which is then stopped."""
    running, report = install.start_server(env=env, timeout=120)
    running.close()
    return report


def report_by_hand(install, build, env):
    """The server's report when node is started by hand in the install directory, the launcher
    not involved: the environment is the test's, with PORT and QM_TEST_ONCE."""
    report = install.root / "report.json"
    report.unlink(missing_ok=True)
    out, err = install.root.parent / "by-hand.out", install.root.parent / "by-hand.err"
    with open(out, "wb") as o, open(err, "wb") as e:
        done = subprocess.run(
            build.command(install.node_path, ["app/server.js"]), stdin=subprocess.DEVNULL,
            stdout=o, stderr=e, cwd=install.root, timeout=120,
            env=build.env(dict(env, PORT=str(free_port()), QM_TEST_ONCE="1")))
    assert done.returncode == 0, err.read_bytes()
    return json.loads(report.read_text())


def test_the_server_trusts_what_the_machine_trusts(build, install, prefix, machine_ca,
                                                   tls_origin):
    install.write_server(TLS_CLIENT_SERVER)
    env = launcher_env(prefix, QM_TLS_URL=tls_origin.url)
    report = report_of(install, env)
    assert report["tls"] == "ok", report["tls"]
    if build.windows:
        roots = install.root / ".quillmoor.roots.pem"
        assert report["env"]["NODE_EXTRA_CA_CERTS"] == install.native(".quillmoor.roots.pem")
        body = machine_ca.authority.pem().decode().split("-----")[2].replace("\n", "")
        assert body in roots.read_text().replace("\n", "")
        assert not (install.root / ".quillmoor.roots.pem.new").exists()
        # Wine makes the owner-only access list a Unix mode that gives others nothing.
        assert roots.stat().st_mode & 0o007 == 0, oct(roots.stat().st_mode)
    else:
        assert report["env"]["NODE_EXTRA_CA_CERTS"] == str(machine_ca.bundle)
        assert not (install.root / ".quillmoor.roots.pem").exists()
    # The same server started by hand knows only the certificates Node.js was built with.
    by_hand = report_by_hand(install, build, env)
    assert by_hand["tls"] in ("UNABLE_TO_VERIFY_LEAF_SIGNATURE", "SELF_SIGNED_CERT_IN_CHAIN",
                              "UNABLE_TO_GET_ISSUER_CERT_LOCALLY"), by_hand["tls"]
    assert "NODE_EXTRA_CA_CERTS" not in by_hand["env"]


def test_a_certificate_file_named_in_env_local_is_kept(build, install, prefix, machine_ca,
                                                       tls_origin, tmp_path):
    other = tmp_path / "other-ca.pem"
    other.write_bytes(Authority(f"Other Test CA {secrets.token_hex(4)}").pem())
    install.write(".env.local", f"NODE_EXTRA_CA_CERTS={build.native_path(other)}\n")
    install.write_server(TLS_CLIENT_SERVER)
    report = report_of(install, launcher_env(prefix, QM_TLS_URL=tls_origin.url))
    assert report["env"]["NODE_EXTRA_CA_CERTS"] == build.native_path(other)
    assert report["tls"] != "ok"


@pytest.fixture
def settings(build, prefix):
    if not build.windows:
        other_platform("the POSIX build has no system proxy settings")
    s = Settings(build, prefix)
    yield s
    s.remove()


def test_a_fixed_windows_proxy_reaches_the_server(build, install, prefix, settings,
                                                  machine_variables):
    settings.write(flags=DIRECT | PROXY, proxy="proxy.corp.example:8080",
                   bypass="*.corp.example;<local>;intranet;10.1.2.3;10.*")
    install.write_server(REPORTING_SERVER)
    env = report_of(install, launcher_env(prefix))["env"]
    assert env["HTTPS_PROXY"] == "http://proxy.corp.example:8080"
    assert env["HTTP_PROXY"] == "http://proxy.corp.example:8080"
    assert env["NO_PROXY"] == ".corp.example,intranet,10.1.2.3," + LOOPBACK
    assert env["NODE_USE_ENV_PROXY"] == "1"


def test_a_proxy_variable_is_passed_on_with_loopback_added(build, install, prefix,
                                                           machine_variables):
    install.write_server(REPORTING_SERVER)
    env = report_of(install, launcher_env(prefix, HTTPS_PROXY="http://127.0.0.1:9",
                                          NO_PROXY=".corp.example"))["env"]
    assert env["HTTPS_PROXY"] == "http://127.0.0.1:9"
    assert env["NO_PROXY"] == ".corp.example," + LOOPBACK
    assert env["NODE_USE_ENV_PROXY"] == "1"
    assert "HTTP_PROXY" not in env


CI_POLICY = r"HKLM\SYSTEM\CurrentControlSet\Control\CI\Policy"


@pytest.mark.parametrize("state", [1, 2])
def test_a_server_that_ends_early_under_smart_app_control_points_to_its_log(build, install,
                                                                            prefix, state):
    """Wine has no Smart App Control, but its registry holds the value that says it is on."""
    if not build.windows:
        other_platform("Smart App Control is a Windows matter")
    env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all")
    added = subprocess.run([str(build.wine_run), "reg", "add", CI_POLICY, "/v",
                            "VerifiedAndReputablePolicyState", "/t", "REG_DWORD", "/d", str(state),
                            "/f"], env=env, capture_output=True, timeout=120)
    assert added.returncode == 0, added
    try:
        install.write_server(DYING_SERVER)
        result = install.run(env=launcher_env(prefix), timeout=60)
    finally:
        subprocess.run([str(build.wine_run), "reg", "delete", CI_POLICY, "/v",
                        "VerifiedAndReputablePolicyState", "/f"], env=env, capture_output=True,
                       timeout=120)
    assert result.returncode == 1, result
    said = result.err[result.err.index("Error: "):]
    if state == 1:
        assert said.startswith("Error: server exited before it was ready\nSmart App Control is on, "
                               "and it may have blocked"), result
        assert said.endswith("> CodeIntegrity > Operational), as event 3077 with the file's "
                             "path.\n"), result
    else:
        assert said == "Error: server exited before it was ready\n", result
