"""Downloads over HTTPS against the system's trust store, and through a real proxy."""

import json
import shutil
import signal
import time

import pytest

from archive_server import ArchiveServer
from availability import unavailable
from launcher_harness import Install, free_port
from runtime_archives import python_archive
from server_scripts import REPORTING_SERVER
from test_provisioning import CACHE, downloading, run_until_ready, save_by_hand, temp_folder
from tls_servers import OTHER_HOST, STRANGER_CA, Nginx, Squid, Tinyproxy, loopback_host_name


def python_install(build, tmp_path, url, sha):
    inst = Install.create(build, tmp_path / "q")
    inst.add_node()
    inst.write_server(REPORTING_SERVER)
    inst.write("manifest.json", json.dumps({"python": {"url": url, "sha256": sha}}))
    return inst


def test_https_download_verifies_against_the_system_store(build, tls, tmp_path):
    nginx, root = tls
    archive = python_archive(build, CACHE)
    (root / "py.zip").write_bytes(archive.data)
    url = nginx.url("good", "/py.zip")
    inst = python_install(build, tmp_path, url, archive.sha256)
    tmp, env = temp_folder(build, tmp_path)
    report, result = run_until_ready(inst, env)
    assert result.out.startswith(downloading("Python", url) + "Extracting Python (0 MB)...\n")
    assert (inst.root / "python").is_dir()
    if not build.windows:
        # Wine's WinHTTP refuses the HTTP/2 option; libcurl takes it.
        assert '"GET /py.zip HTTP/2.0"' in (nginx.work / "access.log").read_text()


# Why each bad certificate is refused, as the error line says it on POSIX ({expired_on}: the
# date the fixture's expired certificate ended; {authority}: the name of the run's trusted test
# authority), and what libcurl with OpenSSL itself says of it,
# in parentheses after that: no phrase is in another kind's message or in the URL
# (https://localhost:port/py.zip).
CERTIFICATE_PROBLEMS = {
    "wrong-host": (f'the certificate is for "{OTHER_HOST}", not "localhost"',
                   "subject name matches target host name 'localhost'"),
    "expired": ("the certificate expired on {expired_on}", "certificate has expired"),
    "unknown-ca": (f'the certificate was issued by "{STRANGER_CA}", which this system does not trust',
                   "unable to get local issuer certificate"),
    # OpenSSL's words here are its RSA check's, which depend on the two keys ("invalid padding",
    # "data too large for modulus").
    "wrong-key": ('the certificate names "{authority}" as its issuer, but its signature does not verify '
                  'against the key of the "{authority}" that this system knows (that authority may '
                  "have a new key, or another one uses its name)", "rsa routines::"),
}
# Wine's WinHTTP (over its schannel) reports every refused certificate as the one channel error
# 12157, without the status callback's detail, so all three kinds end in the general message.
WINE_SECURE_CHANNEL_ERROR = ("the secure connection could not be set up; the server's certificate may be "
                             "untrusted, expired or for another host name (WinHttpSendRequest, WinHTTP "
                             "error 12157)")


@pytest.mark.parametrize("kind", list(CERTIFICATE_PROBLEMS))
def test_https_refuses_a_bad_certificate(build, tls, tmp_path, kind):
    nginx, root = tls
    archive = python_archive(build, CACHE)
    (root / "py.zip").write_bytes(archive.data)
    url = nginx.url(kind, "/py.zip")
    inst = python_install(build, tmp_path, url, archive.sha256)
    tmp, env = temp_folder(build, tmp_path)
    result = inst.run(env=env, timeout=120)
    assert result.returncode == 1
    stem = f"Error: runtime bootstrap failed: failed to download Python: GET {url}: "
    if build.windows:
        assert result.err == stem + WINE_SECURE_CHANNEL_ERROR + "\n" + save_by_hand(inst, url)
    else:
        phrases = {k: (why.format(expired_on=nginx.expired_on, authority=nginx.authority), curl_says)
                   for k, (why, curl_says) in CERTIFICATE_PROBLEMS.items()}
        why, curl_says = phrases.pop(kind)
        assert result.err.startswith(stem + why + " ("), result.err
        assert result.err.endswith(")\n" + save_by_hand(inst, url)), result.err
        assert curl_says in result.err, result.err
        others = [phrase for pair in phrases.values() for phrase in pair]
        assert not any(phrase in result.err for phrase in others), result.err
    assert not (inst.root / "python").exists()


def test_download_goes_through_the_proxy_unless_no_proxy_says_otherwise(build, tmp_path, proxy):
    named = loopback_host_name()
    if named is None:
        unavailable("this machine's name does not resolve to a loopback address")
    host, address = named
    server = ArchiveServer(address)
    try:
        archive = python_archive(build, CACHE)
        url = server.serve("/py.zip", body=archive.data).replace(address, host)
        for no_proxy, through in [("", True), (host, False)]:
            inst = python_install(build, tmp_path / f"np-{bool(no_proxy)}", url, archive.sha256)
            tmp, env = temp_folder(build, tmp_path)
            env.update({"HTTP_PROXY": proxy.url, "NO_PROXY": no_proxy})
            if not build.windows:
                # On Windows these are the same variables as the upper case ones.
                env.update({"http_proxy": "", "no_proxy": ""})
            before = proxy.relayed()
            report, result = run_until_ready(inst, env)
            assert "Python ready.\n" in result.out
            relayed = proxy.relayed()[len(before):]
            assert (f"/py.zip" in relayed) == through, relayed
            # The readiness probe goes straight to the server, proxy or not.
            assert f"localhost:{report['port']}" not in relayed
            assert f"127.0.0.1:{report['port']}" not in relayed
    finally:
        server.close()


# tinyproxy's sign-in, and the proxy URL that gives it with the "." of the password
# percent-encoded: what reaches the proxy is the decoded password.
PROXY_USER, PROXY_PASSWORD = "alice", "s3cret.x"
ENCODED_PASSWORD = "s3cret%2Ex"


@pytest.fixture
def signed_proxy(tmp_path):
    p = Tinyproxy(tmp_path / "proxy", basic_auth=(PROXY_USER, PROXY_PASSWORD))
    yield p
    p.close()


def named_origin(build, tls, tmp_path, scheme):
    """An archive at a URL of `scheme` on a host name that is not loopback to the launcher, so
    that the proxy is used: nginx's "named" server for https (its certificate for that name),
    an archive server for http. Returns the URL, the archive and a closer."""
    named = loopback_host_name()
    if named is None:
        unavailable("this machine's name does not resolve to a loopback address")
    archive = python_archive(build, CACHE)
    if scheme == "https":
        nginx, root = tls
        (root / "py.zip").write_bytes(archive.data)
        return nginx.url("named", "/py.zip"), archive, None
    host, address = named
    server = ArchiveServer(address)
    return server.serve("/py.zip", body=archive.data).replace(address, host), archive, server


def proxy_env(build, tmp_path, proxy_url):
    tmp, env = temp_folder(build, tmp_path)
    env.update({"HTTP_PROXY": proxy_url, "HTTPS_PROXY": proxy_url, "NO_PROXY": ""})
    if not build.windows:
        # On Windows these are the same variables as the upper case ones.
        env.update({"http_proxy": "", "https_proxy": "", "no_proxy": ""})
    return env


def assert_no_password(result, *passwords):
    for line in (result.out + result.err).splitlines():
        for password in passwords:
            assert password not in line, line


# Wine 8's WinHTTP sends CONNECT without credentials and then takes the proxy's refusal for the
# server's TLS handshake, without reading it, so the Windows build cannot sign in to a proxy for
# an https URL under Wine: the download ends in the channel error, which names the proxy.
def wine_tunnel_refused(where):
    return (f"the secure connection through the proxy {where} could not be set up; the proxy may "
            "have refused the tunnel (for want of credentials), or the server's certificate may be "
            "untrusted, expired or for another host name (WinHttpSendRequest, WinHTTP error 12157)")


def test_https_goes_through_the_proxy_tunnel(build, tls, tmp_path, proxy):
    url, archive, _ = named_origin(build, tls, tmp_path, "https")
    inst = python_install(build, tmp_path, url, archive.sha256)
    report, result = run_until_ready(inst, proxy_env(build, tmp_path, proxy.url))
    assert result.out.startswith(downloading("Python", url) + "Extracting Python (0 MB)...\n")
    assert "Python ready.\n" in result.out
    assert f"CONNECT {url.split('/')[2]}" in proxy.relayed()


@pytest.mark.parametrize("scheme", ["http", "https"])
def test_proxy_credentials_in_the_url_sign_in(build, tls, tmp_path, signed_proxy, scheme):
    url, archive, server = named_origin(build, tls, tmp_path, scheme)
    try:
        inst = python_install(build, tmp_path, url, archive.sha256)
        where = f"127.0.0.1:{signed_proxy.port}"
        proxy_url = f"http://{PROXY_USER}:{ENCODED_PASSWORD}@{where}"
        env = proxy_env(build, tmp_path, proxy_url)
        if build.windows and scheme == "https":
            result = inst.run(env=env, timeout=120)
            assert result.err == ("Error: runtime bootstrap failed: failed to download Python: "
                                  f"GET {url}: {wine_tunnel_refused(where)}\n"
                                  + save_by_hand(inst, url))
            assert_no_password(result, PROXY_PASSWORD, ENCODED_PASSWORD)
            return
        report, result = run_until_ready(inst, env)
        assert result.out.startswith(downloading("Python", url) + "Extracting Python (0 MB)...\n")
        assert "Python ready.\n" in result.out
        host_port = url.split("/")[2]
        relayed = signed_proxy.relayed()
        assert (f"CONNECT {host_port}" if scheme == "https" else f"GET {url}") in relayed, relayed
        if server is not None:
            # The origin never sees the proxy's credentials.
            assert all("Authorization" not in headers for _, headers in server.requests)
        assert_no_password(result, PROXY_PASSWORD, ENCODED_PASSWORD)
    finally:
        if server is not None:
            server.close()


def test_proxy_credentials_wait_for_the_proxy_to_ask(build, tls, tmp_path, proxy):
    """A proxy that asks for nothing passes on what it is sent: the origin would see them."""
    url, archive, server = named_origin(build, tls, tmp_path, "http")
    try:
        inst = python_install(build, tmp_path, url, archive.sha256)
        proxy_url = f"http://{PROXY_USER}:{ENCODED_PASSWORD}@127.0.0.1:{proxy.port}"
        report, result = run_until_ready(inst, proxy_env(build, tmp_path, proxy_url))
        assert "Python ready.\n" in result.out
        assert f"GET {url}" in proxy.relayed()
        assert server.requests
        for _, headers in server.requests:
            assert not [name for name in headers if "authorization" in name.lower()], headers
    finally:
        server.close()


@pytest.mark.parametrize("scheme", ["http", "https"])
@pytest.mark.parametrize("credentials", ["wrong", "missing"])
def test_proxy_refuses_wrong_or_missing_credentials(build, tls, tmp_path, signed_proxy, scheme,
                                                    credentials):
    url, archive, server = named_origin(build, tls, tmp_path, scheme)
    try:
        inst = python_install(build, tmp_path, url, archive.sha256)
        where = f"127.0.0.1:{signed_proxy.port}"
        userinfo = f"{PROXY_USER}:wr0ng-pw@" if credentials == "wrong" else ""
        result = inst.run(env=proxy_env(build, tmp_path, f"http://{userinfo}{where}"), timeout=120)
        assert result.returncode == 1
        # tinyproxy refuses wrong credentials with a 401 (a proxy usually says 407 again): for an
        # http URL that could have been the server's, an https tunnel's answer is the proxy's.
        if build.windows and scheme == "https":
            answer = f"GET {url}: {wine_tunnel_refused(where)}"
        elif credentials == "missing":
            answer = f"HTTP 407 407 Proxy Authentication Required from the proxy {where}"
        elif scheme == "http":
            answer = f"HTTP 401 401 Unauthorized through the proxy {where}"
        else:
            answer = f"HTTP 401 401 Unauthorized from the proxy {where}"
        assert result.err == (f"Error: runtime bootstrap failed: failed to download Python: {answer}\n"
                              + save_by_hand(inst, url))
        assert_no_password(result, "wr0ng-pw", PROXY_PASSWORD)
        assert not (inst.root / "python").exists()
    finally:
        if server is not None:
            server.close()


@pytest.mark.parametrize("proxy_at", ["closed-port", "unknown-host"])
def test_an_unreachable_proxy_is_named_without_its_password(build, tls, tmp_path, proxy_at):
    url, archive, server = named_origin(build, tls, tmp_path, "http")
    try:
        inst = python_install(build, tmp_path, url, archive.sha256)
        if proxy_at == "closed-port":
            where = f"127.0.0.1:{free_port()}"
            why = f"cannot connect to the proxy {where} ("
        else:
            where = "proxy.invalid:3128"
            why = f"the proxy's name in {where} could not be resolved ("
        result = inst.run(env=proxy_env(build, tmp_path, f"http://{PROXY_USER}:hunter2@{where}"),
                          timeout=120)
        assert result.returncode == 1
        stem = f"Error: runtime bootstrap failed: failed to download Python: GET {url}: "
        assert result.err.startswith(stem + why), result.err
        assert_no_password(result, "hunter2")
    finally:
        server.close()


# Seconds that squid's log daemon is given to write the lines of answers already sent.
SQUID_LOG_SETTLE = 3


# A proxy that asks for NTLM and no credentials in its URL. The Windows build answers once with
# the logged-on user's sign-in (a null name and password for the proxy); Wine 8's WinHTTP turns
# that into no sign-in at all (it takes NTLM and Negotiate only with a name and a password), so
# the second request goes without one and squid asks again: the 407 is the answer. libcurl
# answers Negotiate only, with the user's Kerberos ticket, so the native build asks once.
def test_a_proxy_asking_for_windows_sign_in_is_answered_once(build, tls, tmp_path):
    if shutil.which("squid") is None or not Squid.HELPER.exists():
        unavailable("squid with its fake NTLM helper is not installed")
    url, archive, server = named_origin(build, tls, tmp_path, "http")
    squid = Squid()
    try:
        inst = python_install(build, tmp_path, url, archive.sha256)
        result = inst.run(env=proxy_env(build, tmp_path, squid.url), timeout=120)
        where = f"127.0.0.1:{squid.port}"
        assert result.err == ("Error: runtime bootstrap failed: failed to download Python: HTTP 407 "
                              f"407 Proxy Authentication Required from the proxy {where}\n"
                              + save_by_hand(inst, url))
        expected = 2 if build.windows else 1
        # squid's log daemon writes a moment after the answer: once the first line is there,
        # the count is read after a settle time, so that a request too many shows.
        deadline = time.monotonic() + 10
        while not squid.requests("/py.zip") and time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(SQUID_LOG_SETTLE)
        asked = squid.requests("/py.zip")
        assert len(asked) == expected, asked
        assert all("TCP_DENIED/407" in line for line in asked), asked
        assert not server.requests
    finally:
        squid.close()
        server.close()
