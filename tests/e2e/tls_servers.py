"""HTTPS servers (nginx, with HTTP/2) under a test CA that is trusted system-wide while the
tests run, and a real forward proxy (tinyproxy), all on loopback."""

import contextlib
import datetime
import fcntl
import os
import pathlib
import secrets
import shutil
import socket
import subprocess
import tempfile
import time

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import NameOID

from launcher_harness import free_port

TRUST_DIR = pathlib.Path("/usr/local/share/ca-certificates")
# update-ca-certificates builds the bundle in one fixed temporary file, so two runs at once (two
# test runs on one machine) corrupt it; every run takes this lock.
TRUST_LOCK = pathlib.Path("/run/lock/quillmoor-test-ca.lock")
# The host the wrong-host certificate is for, and the authority that nobody trusts. Each test
# authority has a name of its own: two runs on one machine have their authorities in the one
# system trust store at once, and OpenSSL looks an issuer up by its name.
OTHER_HOST = "other.test"
STRANGER_CA = f"Unknown Test CA {secrets.token_hex(4)}"


def _name(common):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common)])


def _new_key():
    # RSA, not ECDSA: Wine 8 fails to verify a P-256 signature whose r or s is shorter than 32
    # bytes (one signature in 128: "CNG_VerifySignature Failed to verify signature: c000a000"
    # under WINEDEBUG=fixme+crypt), and the download then ends in WinHTTP error 12157.
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


def _write_key(key, path):
    path.write_bytes(key.private_bytes(serialization.Encoding.PEM,
                                       serialization.PrivateFormat.TraditionalOpenSSL,
                                       serialization.NoEncryption()))


class Authority:
    """A CA whose certificate and the certificates it issues carry key identifiers, so that a
    verifier picks the issuer by its key, not by its name alone."""

    def __init__(self, common):
        self.common = common
        self.key = _new_key()
        self.key_id = x509.SubjectKeyIdentifier.from_public_key(self.key.public_key())
        now = datetime.datetime.now(datetime.timezone.utc)
        self.cert = (x509.CertificateBuilder().subject_name(_name(common)).issuer_name(_name(common))
                     .public_key(self.key.public_key()).serial_number(x509.random_serial_number())
                     .not_valid_before(now - datetime.timedelta(days=1))
                     .not_valid_after(now + datetime.timedelta(days=30))
                     .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
                     .add_extension(x509.KeyUsage(digital_signature=True, key_cert_sign=True,
                                                  crl_sign=True, content_commitment=False,
                                                  key_encipherment=False, data_encipherment=False,
                                                  key_agreement=False, encipher_only=False,
                                                  decipher_only=False), critical=True)
                     .add_extension(self.key_id, critical=False)
                     .sign(self.key, hashes.SHA256()))

    def pem(self):
        return self.cert.public_bytes(serialization.Encoding.PEM)

    def issue(self, folder, stem, host, expired=False, with_chain=True, key_ids=True):
        """A certificate for `host`; without `key_ids`, one that names its issuer only by name."""
        key = _new_key()
        now = datetime.datetime.now(datetime.timezone.utc)
        start, end = (now - datetime.timedelta(days=10), now - datetime.timedelta(days=5)) if expired \
            else (now - datetime.timedelta(days=1), now + datetime.timedelta(days=10))
        cert = (x509.CertificateBuilder().subject_name(_name(host)).issuer_name(self.cert.subject)
                .public_key(key.public_key()).serial_number(x509.random_serial_number())
                .not_valid_before(start).not_valid_after(end)
                .add_extension(x509.SubjectAlternativeName([x509.DNSName(host)]), critical=False)
                .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True))
        if key_ids:
            cert = (cert.add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()),
                                       critical=False)
                    .add_extension(x509.AuthorityKeyIdentifier.from_issuer_subject_key_identifier(
                        self.key_id), critical=False))
        cert = cert.sign(self.key, hashes.SHA256())
        crt, keyfile = folder / f"{stem}.crt", folder / f"{stem}.key"
        crt.write_bytes(cert.public_bytes(serialization.Encoding.PEM) + (self.pem() if with_chain else b""))
        _write_key(key, keyfile)
        return crt, keyfile, cert


@contextlib.contextmanager
def _trust_store_turn():
    with open(TRUST_LOCK, "a") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        yield


class TrustedAuthority:
    """A CA in the system's trust store until close(): curl (OpenSSL) and Wine both read it.
    Each one has a file of its own, so that a test run on the same machine that ends meanwhile
    removes only its own."""

    def __init__(self):
        self.authority = Authority(f"Quillmoor Test CA {secrets.token_hex(4)}")
        self.path = TRUST_DIR / f"quillmoor-test-ca-{os.getpid()}-{id(self)}.crt"
        with _trust_store_turn():
            self.path.write_bytes(self.authority.pem())
            subprocess.run(["update-ca-certificates"], check=True, capture_output=True)

    def close(self):
        with _trust_store_turn():
            self.path.unlink(missing_ok=True)
            subprocess.run(["update-ca-certificates", "--fresh"], check=True, capture_output=True)


class Nginx:
    """nginx serving `root` over HTTPS on five ports: a good certificate for localhost, one for
    another host name, an expired one, one from an authority nobody trusts, and one in the name
    of `authority` but signed with another key (an impostor's, or the one before a re-keying),
    which names its issuer by name alone; with `named`, a (host name, loopback address) pair,
    a sixth ("named") on that address with a good certificate for that name, which a proxy is
    used for; with `extra`, more (certificate, key, certificate object) by kind, for localhost.
    `expired_on` is the UTC date the expired one ended on, as YYYY-MM-DD; `authority` the name of
    `authority`."""

    def __init__(self, work, authority, root, named=None, extra=None):
        self.work = work
        work.mkdir(parents=True, exist_ok=True)
        stranger = Authority(STRANGER_CA)
        impostor = Authority(authority.common)
        certs = {
            "good": authority.issue(work, "good", "localhost"),
            "wrong-host": authority.issue(work, "wrong", OTHER_HOST),
            "expired": authority.issue(work, "expired", "localhost", expired=True),
            "unknown-ca": stranger.issue(work, "stranger", "localhost", with_chain=False),
            "wrong-key": impostor.issue(work, "impostor", "localhost", with_chain=False,
                                        key_ids=False),
        }
        certs.update(extra or {})
        self.hosts = {kind: ("localhost", "127.0.0.1") for kind in certs}
        if named is not None:
            certs["named"] = authority.issue(work, "named", named[0])
            self.hosts["named"] = named
        self.expired_on = _end_date(certs["expired"][2])
        self.authority = authority.common
        self.ports = {kind: free_port() for kind in certs}
        servers = "".join(
            f"""
    server {{
        listen {self.hosts[kind][1]}:{self.ports[kind]} ssl http2;
        server_name {self.hosts[kind][0]};
        ssl_certificate {crt};
        ssl_certificate_key {key};
        root {root};
    }}""" for kind, (crt, key, _) in certs.items())
        conf = work / "nginx.conf"
        conf.write_text(f"""
user root;
worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/error.log;
events {{ worker_connections 64; }}
http {{
    access_log {work}/access.log;
    client_body_temp_path {work}/body;
    proxy_temp_path {work}/proxy;
    fastcgi_temp_path {work}/fastcgi;
    uwsgi_temp_path {work}/uwsgi;
    scgi_temp_path {work}/scgi;
    types {{ application/zip zip; }}
    {servers}
}}
""")
        self.proc = subprocess.Popen(["nginx", "-c", str(conf), "-p", str(work), "-g", "daemon off;"],
                                     stdout=subprocess.DEVNULL, stderr=open(work / "stderr.log", "wb"))
        _wait_for_port(self.ports["good"], self.proc, work / "stderr.log")

    def url(self, kind, path):
        return f"https://{self.hosts[kind][0]}:{self.ports[kind]}{path}"

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


class Tinyproxy:
    """A forward proxy on 127.0.0.1 that logs each request it relays; with `basic_auth`, a
    (user, password) pair, it asks for them with Basic. tinyproxy 1.11 takes only letters,
    digits, "-", "." and "_" in them."""

    def __init__(self, work, basic_auth=None):
        work.mkdir(parents=True, exist_ok=True)
        self.port = free_port()
        self.log = work / "tinyproxy.log"
        conf = work / "tinyproxy.conf"
        conf.write_text(f"""
User root
Group root
Port {self.port}
Listen 127.0.0.1
Timeout 60
LogFile "{self.log}"
LogLevel Info
PidFile "{work}/tinyproxy.pid"
MaxClients 20
Allow 127.0.0.1
DisableViaHeader No
""" + (f"BasicAuth {basic_auth[0]} {basic_auth[1]}\n" if basic_auth else ""))
        self.proc = subprocess.Popen(["tinyproxy", "-d", "-c", str(conf)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _wait_for_port(self.port, self.proc, self.log)

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def relayed(self):
        return self.log.read_text(errors="replace") if self.log.exists() else ""

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)


class Squid:
    """squid on 127.0.0.1 asking every client to sign in with NTLM, through its fake helper,
    which takes any NTLM exchange; `requests()` counts the GETs for `path` it answered."""

    HELPER = pathlib.Path("/usr/lib/squid/ntlm_fake_auth")

    def __init__(self):
        # squid drops root for "nobody", which must be able to write its logs.
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="qm-squid-"))
        self.work.chmod(0o777)
        self.port = free_port()
        conf = self.work / "squid.conf"
        conf.write_text(f"""
http_port 127.0.0.1:{self.port}
pid_filename none
cache_effective_user nobody
cache_log {self.work}/cache.log
access_log {self.work}/access.log
cache deny all
auth_param ntlm program {self.HELPER}
auth_param ntlm children 1
acl signed_in proxy_auth REQUIRED
http_access allow signed_in
http_access deny all
shutdown_lifetime 0 seconds
""")
        # A service name of its own keeps its shared memory apart from any other squid's.
        self.proc = subprocess.Popen(["squid", "-n", f"qm{os.getpid()}", "-N", "-f", str(conf)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _wait_for_port(self.port, self.proc, self.work / "cache.log", timeout=30)

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def requests(self, path):
        log = self.work / "access.log"
        lines = log.read_text(errors="replace").splitlines() if log.exists() else []
        return [line for line in lines if f" GET " in line and path in line]

    def close(self):
        self.proc.terminate()
        self.proc.wait(20)
        shutil.rmtree(self.work, ignore_errors=True)


def _end_date(cert):
    # not_valid_after_utc came with cryptography 42; the older attribute is naive UTC.
    end = cert.not_valid_after_utc if hasattr(cert, "not_valid_after_utc") else cert.not_valid_after
    return end.date().isoformat()


def _wait_for_port(port, proc, log, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"server ended at start: {log.read_text() if log.exists() else ''}")
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.05)
    raise RuntimeError(f"nothing listens on {port}")


def loopback_host_name():
    """A host name that resolves to a loopback address without being "localhost" or an
    address: the machine's own name on these machines. None when there is none."""
    name = socket.gethostname()
    try:
        address = socket.gethostbyname(name)
    except OSError:
        return None
    if name == "localhost" or not address.startswith("127."):
        return None
    return name, address
