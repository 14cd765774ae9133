"""Loopback HTTP servers for the cloud tests.

- `Nginx`: a real nginx (Debian nginx-light) on a free 127.0.0.1 port over a
  temporary folder; it answers HEAD with Content-Length and Accept-Ranges and
  Range GETs with 206, as object stores do. Its access log counts requests.
- `FaultServer`: a small http.server in a thread that serves files with
  Range support but can be told to misbehave (404, ignore Range, short
  bodies, stalls, no Content-Length, corrupt bytes) and counts requests.

Both listen on 127.0.0.1 only and stop when closed.
"""
import http.server
import os
import pathlib
import shutil
import socket
import subprocess
import tempfile
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.02)
    return False


NGINX_CONF = """
worker_processes 1;
daemon off;
pid {tmp}/nginx.pid;
error_log {tmp}/error.log warn;
events {{ worker_connections 512; }}
http {{
    default_type application/octet-stream;
    log_format counted '$request_method $uri "$http_range" $status $body_bytes_sent';
    access_log {tmp}/access.log counted;
    client_body_temp_path {tmp}/tmp_body;
    proxy_temp_path {tmp}/tmp_proxy;
    fastcgi_temp_path {tmp}/tmp_fastcgi;
    uwsgi_temp_path {tmp}/tmp_uwsgi;
    scgi_temp_path {tmp}/tmp_scgi;
    keepalive_requests 10000;
    server {{
        listen 127.0.0.1:{port};
        root {tmp}/www;
        location / {{ }}
    }}
}}
"""


def nginx_binary():
    for p in (shutil.which("nginx"), "/usr/sbin/nginx"):
        if p and os.path.exists(p):
            return p
    return None


class Nginx:
    """nginx over a temporary folder; `add(name, path)` publishes a file."""

    def __init__(self):
        binary = nginx_binary()
        if binary is None:
            raise RuntimeError("nginx not installed (Debian package nginx-light)")
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="olv-nginx-"))
        self.www = self.tmp / "www"
        self.www.mkdir()
        os.chmod(self.tmp, 0o755)
        os.chmod(self.www, 0o755)
        self.proc = None
        for _ in range(5):
            self.port = free_port()
            (self.tmp / "nginx.conf").write_text(NGINX_CONF.format(tmp=self.tmp, port=self.port))
            self.proc = subprocess.Popen(
                [binary, "-c", str(self.tmp / "nginx.conf"), "-p", str(self.tmp)],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if wait_listening(self.port, 5.0) and self.proc.poll() is None:
                break
            self.proc.kill()
            self.proc.wait()
            self.proc = None
        if self.proc is None:
            raise RuntimeError("nginx did not start: " + (self.tmp / "error.log").read_text()
                               if (self.tmp / "error.log").exists() else "nginx did not start")

    def add(self, name, src):
        """Publish `src` (a path) as /name; returns its URL."""
        dst = self.www / name
        dst.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(src, dst)
        os.chmod(dst, 0o644)
        return self.url(name)

    def url(self, name):
        return f"http://127.0.0.1:{self.port}/{name}"

    def log_lines(self):
        p = self.tmp / "access.log"
        return p.read_text().splitlines() if p.exists() else []

    def close(self):
        if self.proc is not None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            self.proc = None
        shutil.rmtree(self.tmp, ignore_errors=True)


class FaultServer:
    """Serves in-memory files with Range support; `mode` injects one fault.

    Modes: None (well behaved), "404", "ignore_range" (200 with the whole
    file), "short" (206 whose body is shorter than its Content-Length, then
    the connection closes), "short_declared" (206 with a short body and a
    matching Content-Length), "stall" (the first `stalls` GETs never answer),
    "no_length" (HEAD without Content-Length), "corrupt_tiles" (bytes beyond
    `corrupt_from` are garbled in every range but the header's), "endless"
    (206 whose body never ends), "wrong_range" (206 with the bytes 1000 further
    on and a Content-Range saying so, for every range but the header's), "no_content_range" (206 without it).

    POST requests play a STAC catalogue: the path must be exactly `stac_path`
    (paths are case-sensitive, anything else is 404), and each request takes
    the next (status, headers, body) of `stac_replies`, the last one repeating;
    a body of None streams without end.
    """

    def __init__(self):
        self.files = {}
        self.mode = None
        self.stalls = 0
        self.stall_seconds = 3.0
        self.corrupt_from = None
        self.requests = []  # (method, path, range header)
        self.stac_path = "/search"
        self.stac_replies = []
        self.lock = threading.Lock()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _record(self):
                with server.lock:
                    server.requests.append((self.command, self.path, self.headers.get("Range")))

            def do_HEAD(self):
                self._record()
                data = server.files.get(self.path.lstrip("/"))
                if data is None or server.mode == "404":
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Accept-Ranges", "bytes")
                if server.mode == "no_length":
                    self.send_header("Connection", "close")
                    self.close_connection = True
                else:
                    self.send_header("Content-Length", str(len(data)))
                self.end_headers()

            def _endless(self):
                chunk = b"x" * 65536
                try:
                    while True:
                        self.wfile.write(chunk)
                except OSError:
                    pass
                self.close_connection = True

            def do_POST(self):
                self._record()
                self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with server.lock:
                    replies = server.stac_replies
                    k = min(sum(1 for m, _, _ in server.requests if m == "POST"), len(replies)) - 1
                if self.path != server.stac_path or k < 0:
                    body = b"no such catalogue"
                    self.send_response(404)
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                    return
                status, headers, body = replies[k]
                self.send_response(status)
                for name, value in headers:
                    self.send_header(name, value)
                if body is None:
                    self.send_header("Connection", "close")
                    self.end_headers()
                    self._endless()
                    return
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                self._record()
                data = server.files.get(self.path.lstrip("/"))
                if data is None or server.mode == "404":
                    body = b"not found"
                    self.send_response(404)
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                    return
                if server.mode == "stall":
                    with server.lock:
                        stall = server.stalls > 0
                        server.stalls -= 1 if stall else 0
                    if stall:
                        time.sleep(server.stall_seconds)
                        self.close_connection = True
                        return
                rng = self.headers.get("Range")
                if server.mode == "ignore_range" or not rng:
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    self.wfile.write(data)
                    return
                start, end = rng.split("=")[1].split("-")
                start, end = int(start), min(int(end), len(data) - 1)
                if start >= len(data):
                    self.send_response(416)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                if server.mode == "endless":
                    self.send_response(206)
                    self.send_header("Content-Range", f"bytes {start}-{end}/{len(data)}")
                    self.send_header("Connection", "close")
                    self.end_headers()
                    self._endless()
                    return
                if server.mode == "wrong_range" and start > 0:
                    start, end = start + 1000, end + 1000
                body = data[start:end + 1]
                if (server.mode == "corrupt_tiles" and server.corrupt_from is not None and start > 0
                        and end >= server.corrupt_from):
                    body = bytes((b ^ 0x5A) if start + i >= server.corrupt_from else b for i, b in enumerate(body))
                self.send_response(206)
                if server.mode != "no_content_range":
                    self.send_header("Content-Range", f"bytes {start}-{end}/{len(data)}")
                if server.mode == "short":
                    self.send_header("Content-Length", str(len(body)))
                    self.send_header("Connection", "close")
                    self.end_headers()
                    self.wfile.write(body[: len(body) // 2])
                    self.close_connection = True
                    return
                if server.mode == "short_declared" and start > 0:
                    body = body[: len(body) // 2]
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, name):
        return f"http://127.0.0.1:{self.port}/{name}"

    def reset(self, mode=None):
        with self.lock:
            self.mode = mode
            self.requests = []
            self.stalls = 0

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
