"""The Windows build's proxy from the user's Windows proxy settings, where no proxy variable is
set: the fixed proxy and its exceptions, proxy scripts, automatic detection, and the errors that
name where a proxy came from. The cases write the settings into a Wine prefix of their own."""

import os
import shutil
import socket
import struct
import subprocess
import threading
import time

import pytest

from archive_server import ArchiveServer
from availability import other_platform, unavailable
from launcher_harness import free_port
from runtime_archives import python_archive
from test_https_and_proxy import named_origin, python_install
from test_provisioning import CACHE, downloading, run_until_ready, save_by_hand, temp_folder
from tls_servers import Squid, loopback_host_name

# The cases change the settings of one prefix.
pytestmark = [pytest.mark.xdist_group("windows-proxy-settings"), pytest.mark.own_prefix]

WINESERVER = "/usr/lib/wine/wineserver"
CONNECTIONS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"
# The flags of the WinINet layout.
DIRECT, PROXY, SCRIPT, AUTO_DETECT = 1, 2, 4, 8
ERROR_STEM = "Error: runtime bootstrap failed: failed to download Python: GET "


def connection_settings(flags, proxy="", bypass="", script=""):
    """DefaultConnectionSettings as WinINet writes it: version, change counter, flags, then the
    proxy, the exceptions list and the script URL, each after its length."""
    def text(s):
        data = s.encode("ascii")
        return struct.pack("<I", len(data)) + data
    return (struct.pack("<III", 0x46, 1, flags) + text(proxy) + text(bypass) + text(script) +
            bytes(32))


@pytest.fixture
def prefix(build):
    """A Wine prefix of this module's own; its wineserver ends with the case."""
    if not build.windows:
        other_platform("the POSIX build reads only the proxy variables")
    path = build.wine_prefix.parent / "wine-proxy-settings"
    env = dict(os.environ, WINEPREFIX=str(path), WINEDEBUG="-all")
    yield path
    subprocess.run([WINESERVER, "-k"], env=env, capture_output=True, timeout=60)
    subprocess.run([WINESERVER, "-w"], env=env, capture_output=True, timeout=60)


class Settings:
    """Writes the user's proxy settings into the prefix's registry, and removes them."""

    def __init__(self, build, prefix):
        self.build = build
        self.env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all")

    def _reg(self, *args):
        done = subprocess.run([str(self.build.wine_run), "reg", *args], env=self.env,
                              capture_output=True, timeout=120)
        return done.returncode

    def write(self, **fields):
        value = connection_settings(**fields).hex()
        assert self._reg("add", CONNECTIONS, "/v", "DefaultConnectionSettings", "/t",
                         "REG_BINARY", "/d", value, "/f") == 0

    def remove(self):
        self._reg("delete", CONNECTIONS, "/v", "DefaultConnectionSettings", "/f")


@pytest.fixture
def settings(build, prefix):
    s = Settings(build, prefix)
    yield s
    s.remove()


@pytest.fixture
def origin(build):
    """The archive on a server that logs its requests, under this machine's name, which the
    launcher does not take for loopback."""
    named = loopback_host_name()
    if named is None:
        unavailable("this machine's name does not resolve to a loopback address")
    host, address = named
    server = ArchiveServer(address)
    archive = python_archive(build, CACHE)
    server.serve("/py.zip", body=archive.data)
    server.host = host
    server.archive = archive
    yield server
    server.close()


def origin_url(origin, host=None):
    return f"http://{host or origin.host}:{origin.port}/py.zip"


def no_variables(build, tmp_path, prefix, **extra):
    tmp, env = temp_folder(build, tmp_path)
    env.update({"WINEPREFIX": str(prefix), "HTTP_PROXY": "", "HTTPS_PROXY": "", "NO_PROXY": ""})
    env.update(extra)
    return env


def download(build, tmp_path, prefix, url, archive, **extra):
    """A first start that provisions Python from `url`; returns the result."""
    inst = python_install(build, tmp_path / f"q{time.monotonic_ns()}", url, archive.sha256)
    report, result = run_until_ready(inst, no_variables(build, tmp_path, prefix, **extra))
    assert result.out.startswith(downloading("Python", url) + "Extracting Python (0 MB)...\n")
    assert "Python ready.\n" in result.out
    # Nothing is said of the proxy when it works (the server itself writes "server err").
    assert "proxy" not in (result.out + result.err).lower()
    return result


def failed_download(build, tmp_path, prefix, url, archive, **extra):
    inst = python_install(build, tmp_path / f"q{time.monotonic_ns()}", url, archive.sha256)
    result = inst.run(env=no_variables(build, tmp_path, prefix, **extra), timeout=60)
    assert result.returncode == 1, result
    # The advice to save the archive by hand ends every such failure; the rest is the message.
    advice = save_by_hand(inst, url)
    assert result.err.endswith(advice), result.err
    return result.err[:-len(advice)]


class ScriptServer(ArchiveServer):
    """Serves a proxy script on 127.0.0.1."""

    def __init__(self, body):
        super().__init__()
        self.url_ = self.serve("/proxy.pac", body=body.encode())


def pac(rules):
    return "function FindProxyForURL(url, host) {\n" + rules + "\n}\n"


def test_a_fixed_proxy_is_used_for_http(build, settings, prefix, proxy, origin, tmp_path):
    settings.write(flags=DIRECT | PROXY, proxy=f"127.0.0.1:{proxy.port}")
    download(build, tmp_path, prefix, origin_url(origin), origin.archive)
    assert "/py.zip" in proxy.relayed()
    assert origin.requests and origin.requests[-1][1].get("Via", "").find("tinyproxy") >= 0


def test_a_fixed_proxy_per_scheme_is_used_for_https_through_connect(build, settings, prefix,
                                                                    proxy, tls, tmp_path):
    url, archive, _ = named_origin(build, tls, tmp_path, "https")
    settings.write(flags=DIRECT | PROXY,
                   proxy=f"http=127.0.0.1:{free_port()};https=127.0.0.1:{proxy.port}")
    download(build, tmp_path, prefix, url, archive)
    assert f"CONNECT {url.split('/')[2]}" in proxy.relayed()


@pytest.mark.parametrize("bypass", ["<local>", "other.example;{host}", "{host_prefix}*"])
def test_a_host_in_the_exceptions_list_goes_direct(build, settings, prefix, proxy, origin,
                                                   tmp_path, bypass):
    bypass = bypass.format(host=origin.host, host_prefix=origin.host[:1])
    settings.write(flags=DIRECT | PROXY, proxy=f"127.0.0.1:{proxy.port}", bypass=bypass)
    download(build, tmp_path, prefix, origin_url(origin), origin.archive)
    assert "/py.zip" not in proxy.relayed()
    assert "Via" not in origin.requests[-1][1]


def test_a_script_answers_proxy_for_one_host_and_direct_for_another(build, settings, prefix,
                                                                   proxy, origin, tmp_path):
    script = ScriptServer(pac(f'if (host == "{origin.host}") return "PROXY 127.0.0.1:{proxy.port}";'
                              ' return "DIRECT";'))
    try:
        settings.write(flags=DIRECT | SCRIPT, script=script.url_)
        download(build, tmp_path, prefix, origin_url(origin), origin.archive)
        assert f"{origin.host}:{origin.port}/py.zip" in proxy.relayed()
        # Another name this machine has for a loopback address, which the script sends direct.
        direct_host = other_loopback_name(origin.host)
        if direct_host is None:
            unavailable("no second name of this machine resolves to a loopback address")
        before = proxy.relayed()
        download(build, tmp_path, prefix, origin_url(origin, direct_host), origin.archive)
        assert proxy.relayed() == before
        assert "Via" not in origin.requests[-1][1]
        # The script was asked for each start.
        assert [p for p, _ in script.requests].count("/proxy.pac") >= 2
    finally:
        script.close()


def other_loopback_name(taken):
    """A name of /etc/hosts for a loopback address, other than localhost and `taken`."""
    with open("/etc/hosts") as hosts:
        for line in hosts:
            fields = line.split("#")[0].split()
            if len(fields) < 2 or not fields[0].startswith("127."):
                continue
            for name in fields[1:]:
                if name not in ("localhost", taken) and "." not in name:
                    try:
                        if socket.gethostbyname(name).startswith("127."):
                            return name
                    except OSError:
                        pass
    return None


def test_a_script_that_cannot_be_fetched_leaves_the_download_direct(build, settings, prefix,
                                                                    proxy, origin, tmp_path):
    script = f"http://127.0.0.1:{free_port()}/proxy.pac"
    settings.write(flags=DIRECT | SCRIPT, script=script)
    download(build, tmp_path, prefix, origin_url(origin), origin.archive)
    assert "Via" not in origin.requests[-1][1]


def test_a_script_that_cannot_be_fetched_is_named_when_the_download_fails(build, settings, prefix,
                                                                         tmp_path):
    script = f"http://127.0.0.1:{free_port()}/proxy.pac"
    settings.write(flags=DIRECT | SCRIPT, script=script)
    named = loopback_host_name()
    if named is None:
        unavailable("this machine's name does not resolve to a loopback address")
    url = f"http://{named[0]}:{free_port()}/py.zip"
    err = failed_download(build, tmp_path, prefix, url, python_archive(build, CACHE))
    assert err.startswith(ERROR_STEM + url + ": cannot connect to the server ("), err
    assert err.endswith(f"; the proxy script {script} could not be used: the proxy script could "
                        "not be downloaded (WinHttpGetProxyForUrl, WinHTTP error 12167)\n"), err


def test_automatic_detection_without_an_answer_goes_on_to_the_next_setting(
        build, settings, prefix, proxy, origin, tmp_path):
    # No WPAD answers inside the test's network namespace.
    settings.write(flags=DIRECT | AUTO_DETECT | PROXY, proxy=f"127.0.0.1:{proxy.port}")
    download(build, tmp_path, prefix, origin_url(origin), origin.archive)
    assert "/py.zip" in proxy.relayed()


class SilentServer:
    """Accepts connections on 127.0.0.1 and never answers."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.held = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self):
        self.sock.settimeout(0.2)
        while not self._stop.is_set():
            try:
                self.held.append(self.sock.accept()[0])
            except OSError:
                pass

    def close(self):
        self._stop.set()
        self._thread.join(5)
        for s in self.held:
            s.close()
        self.sock.close()


def timed_download(build, tmp_path, prefix, origin):
    started = time.monotonic()
    download(build, tmp_path, prefix, origin_url(origin), origin.archive)
    return time.monotonic() - started


def test_a_script_server_that_never_answers_holds_the_start_5_seconds_at_most(
        build, settings, prefix, origin, tmp_path):
    silent = SilentServer()
    try:
        # The same start without settings, for the time a start takes here.
        plain = timed_download(build, tmp_path, prefix, origin)
        settings.write(flags=DIRECT | SCRIPT, script=f"http://127.0.0.1:{silent.port}/proxy.pac")
        held = timed_download(build, tmp_path, prefix, origin)
        assert silent.held, "the launcher never asked the script's server"
        # It waited for the script, and no longer than its 5 seconds.
        assert held >= 5 and held - plain < 5 + 3, (plain, held)
        assert "Via" not in origin.requests[-1][1]
    finally:
        silent.close()


def test_a_proxy_variable_wins_over_the_settings(build, settings, prefix, proxy, origin, tmp_path):
    settings.write(flags=DIRECT | PROXY, proxy=f"127.0.0.1:{free_port()}")
    download(build, tmp_path, prefix, origin_url(origin), origin.archive, HTTP_PROXY=proxy.url)
    assert "/py.zip" in proxy.relayed()


def test_localhost_goes_direct_whatever_the_script_answers(build, settings, prefix, origin,
                                                           tmp_path):
    script = ScriptServer(pac(f'return "PROXY 127.0.0.1:{free_port()}";'))
    try:
        settings.write(flags=DIRECT | SCRIPT, script=script.url_)
        download(build, tmp_path, prefix, origin_url(origin, "localhost"), origin.archive)
        assert "Via" not in origin.requests[-1][1]
    finally:
        script.close()


@pytest.mark.parametrize("source", ["settings", "script"])
def test_a_proxy_that_is_down_is_named_with_its_source(build, settings, prefix, origin, tmp_path,
                                                       source):
    down = f"127.0.0.1:{free_port()}"
    script = ScriptServer(pac(f'return "PROXY {down}";'))
    try:
        if source == "settings":
            settings.write(flags=DIRECT | PROXY, proxy=down)
            named = "the Windows proxy settings"
        else:
            settings.write(flags=DIRECT | SCRIPT, script=script.url_)
            named = f"the proxy script {script.url_}"
        url = origin_url(origin)
        err = failed_download(build, tmp_path, prefix, url, origin.archive)
        assert err == (f"{ERROR_STEM}{url}: cannot connect to the proxy {down} (from {named}) "
                       "(WinHttpSendRequest, WinHTTP error 12029)\n"), err
    finally:
        script.close()


# As for a proxy from the variables (test_https_and_proxy.py): the Windows build answers squid's
# NTLM once with the logged-on user's sign-in, which Wine 8's WinHTTP sends as no sign-in, so
# squid asks again and its 407 is the answer, naming the proxy and the setting.
def test_a_proxy_from_the_settings_asking_for_windows_sign_in_is_answered_once(
        build, settings, prefix, origin, tmp_path):
    if shutil.which("squid") is None or not Squid.HELPER.exists():
        unavailable("squid with its fake NTLM helper is not installed")
    squid = Squid()
    try:
        settings.write(flags=DIRECT | PROXY, proxy=f"127.0.0.1:{squid.port}")
        err = failed_download(build, tmp_path, prefix, origin_url(origin), origin.archive)
        assert err == ("Error: runtime bootstrap failed: failed to download Python: HTTP 407 407 "
                       f"Proxy Authentication Required from the proxy 127.0.0.1:{squid.port} "
                       "(from the Windows proxy settings)\n"), err
        # squid's log daemon writes a moment after the answer.
        deadline = time.monotonic() + 10
        while len(asked := squid.requests("/py.zip")) < 2 and time.monotonic() < deadline:
            time.sleep(0.1)
        assert len(asked) == 2, asked
        assert all("TCP_DENIED/407" in line for line in asked), asked
        assert not any("Via" in headers for _, headers in origin.requests)
    finally:
        squid.close()
