"""A local HTTP server on 127.0.0.1 that serves runtime archives in the ways a real one can
misbehave: statuses, redirects, gzip, a transfer cut short, a stall, a slow line."""

import gzip
import http.server
import threading
import time


class Route:
    """What the server does for one path."""

    def __init__(self, body=b"", status=200, gzip_body=False, cut_after=None, stall_after=None,
                 location=None, reason=None, rate=None, raw=None, release=None):
        self.body = body
        # When set, these bytes are the whole answer, headers included, and the connection ends.
        self.raw = raw
        self.status = status
        self.gzip_body = gzip_body
        self.cut_after = cut_after
        self.stall_after = stall_after
        self.location = location
        self.reason = reason
        # Bytes per second the body is sent at, in pieces of a tenth of that; None for full speed.
        self.rate = rate
        # A threading.Event: the first half of the body is sent at once, the rest once it is set.
        self.release = release


class ArchiveServer:
    def __init__(self, address="127.0.0.1"):
        self.address = address
        self.routes = {}
        self.requests = []
        self._stop = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                server.requests.append((self.path, dict(self.headers)))
                route = server.routes.get(self.path)
                if route is None:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                if route.raw is not None:
                    self.wfile.write(route.raw)
                    self.wfile.flush()
                    self.close_connection = True
                    return
                body = route.body
                self.send_response(route.status, route.reason)
                if route.location:
                    self.send_header("Location", route.location)
                if route.gzip_body:
                    body = gzip.compress(body)
                    self.send_header("Content-Encoding", "gzip")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if route.cut_after is not None:
                    self.wfile.write(body[: route.cut_after])
                    self.wfile.flush()
                    self.close_connection = True
                    return
                if route.stall_after is not None:
                    self.wfile.write(body[: route.stall_after])
                    self.wfile.flush()
                    # Holds the connection open, sending nothing, until the test ends.
                    server._stop.wait(300)
                    self.close_connection = True
                    return
                if route.release is not None:
                    self.wfile.write(body[: len(body) // 2])
                    self.wfile.flush()
                    if not route.release.wait(120):
                        self.close_connection = True
                        return
                    self.wfile.write(body[len(body) // 2:])
                    return
                if route.rate is not None:
                    piece = max(1, route.rate // 10)
                    for at in range(0, len(body), piece):
                        self.wfile.write(body[at:at + piece])
                        self.wfile.flush()
                        if server._stop.wait(0.1):
                            return
                    return
                self.wfile.write(body)

        self.httpd = http.server.ThreadingHTTPServer((address, 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self._thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self._thread.start()

    def url(self, path):
        return f"http://{self.address}:{self.port}{path}"

    def serve(self, path, **kwargs):
        self.routes[path] = Route(**kwargs)
        return self.url(path)

    def redirect_chain(self, length, final_path):
        """`length` redirects in a row ending at `final_path`; returns the first URL."""
        for i in range(length):
            target = f"/hop{i + 1}" if i + 1 < length else final_path
            self.routes[f"/hop{i}"] = Route(status=302, location=target)
        return self.url("/hop0")

    def close(self):
        self._stop.set()
        self.httpd.shutdown()
        self.httpd.server_close()
