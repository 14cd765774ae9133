"""A loopback STAC API that replays recorded Planetary Computer and Earth Search replies.

The replies are the real response bodies in $OLVANTA_DATA/stac (stac/manifest.json
names the request that produced each one). The server listens on 127.0.0.1 only,
serves the Planetary Computer under /pc and Earth Search under /es, and rewrites
the hrefs of the recorded pagination links so that they point back to itself;
asset hrefs are left exactly as recorded.

A request is answered by the first matching route:
  - added routes (`server.route(...)`), which the tests use for scripted
    replies (errors, retries, loops) and to map a request onto a recorded page;
  - the recorded requests of the manifest: POST by path and JSON body (compared
    as values, so key order does not matter), GET by path and query.
Anything else is a 404. Every request is logged with its arrival time.
"""
import json
import pathlib
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PC_HOST = "https://planetarycomputer.microsoft.com"
ES_HOST = "https://earth-search.aws.element84.com"


class Request:
    def __init__(self, method, path, query, body, at):
        self.method, self.path, self.query, self.body, self.at = method, path, query, body, at

    def json(self):
        return json.loads(self.body) if self.body else None

    def __repr__(self):
        return f"{self.method} {self.path}{'?' + self.query if self.query else ''} {self.body[:120]!r}"


class Reply:
    def __init__(self, status=200, body=b"", content_type="application/geo+json", headers=None):
        self.status, self.content_type, self.headers = status, content_type, headers or {}
        self.body = body if isinstance(body, bytes) else body.encode()


class StacReplayServer:
    def __init__(self, data_dir):
        self.data_dir = pathlib.Path(data_dir)
        self.manifest = json.loads((self.data_dir / "manifest.json").read_text())
        self.routes = []  # (method, path, match(request) -> bool, respond(request) -> Reply)
        self.log = []
        self._lock = threading.Lock()
        self._cache = {}
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            # One write per reply and no Nagle delay: a reply split into a
            # header and a body segment would otherwise wait for the
            # client's delayed ACK (~40 ms) on every request.
            disable_nagle_algorithm = True
            wbufsize = 1 << 16

            def log_message(self, *args):
                pass

            def _serve(self):
                n = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(n).decode() if n else ""
                path, _, query = self.path.partition("?")
                req = Request(self.command, path, query, body, time.monotonic())
                with server._lock:
                    server.log.append(req)
                reply = server.respond(req)
                self.send_response(reply.status)
                self.send_header("Content-Type", reply.content_type)
                self.send_header("Content-Length", str(reply.headers.pop("Content-Length", len(reply.body))))
                for k, v in reply.headers.items():
                    self.send_header(k, v)
                self.end_headers()
                self.wfile.write(reply.body)
                if reply.headers.get("Connection") == "close":
                    self.close_connection = True

            do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = _serve

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.base = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        self.pc = self.base + "/pc/api/stac/v1"
        self.es = self.base + "/es/v1"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join()

    # ---- recorded bodies -------------------------------------------------------

    def local(self, url):
        """A recorded public URL moved onto this server."""
        return url.replace(PC_HOST, self.base + "/pc").replace(ES_HOST, self.base + "/es")

    def page(self, name):
        """The recorded body of `name` as JSON, with its pagination links pointing here."""
        doc = json.loads((self.data_dir / name).read_text())
        for link in doc.get("links") or []:
            if link.get("rel") in ("next", "prev", "previous") and "href" in link:
                link["href"] = self.local(link["href"])
        return doc

    def body(self, name):
        if name not in self._cache:
            self._cache[name] = json.dumps(self.page(name)).encode()
        return self._cache[name]

    def recorded_reply(self, name):
        return Reply(200, self.body(name))

    # ---- routing ------------------------------------------------------------------

    def route(self, method, path, respond, body=None, query=None, match=None):
        """Answer `method path` with respond(request) (a Reply, a file name or a callable).

        Restrict it to requests whose JSON body equals `body`, whose query equals
        `query`, or for which match(request) is true. Routes added later win.
        """
        def matches(req):
            if body is not None and req.json() != body:
                return False
            if query is not None and req.query != query:
                return False
            return match is None or match(req)

        if isinstance(respond, str):
            name = respond
            respond = lambda req: self.recorded_reply(name)  # noqa: E731
        elif isinstance(respond, Reply):
            reply = respond
            respond = lambda req: Reply(reply.status, reply.body, reply.content_type, dict(reply.headers))  # noqa: E731
        self.routes.insert(0, (method, path, matches, respond))

    def respond(self, req):
        for method, path, matches, respond in list(self.routes):
            if method == req.method and path == req.path and matches(req):
                return respond(req)
        for entry in self.manifest:
            r = entry["request"]
            url = urllib.parse.urlsplit(self.local(r["url"]))
            if r["method"] != req.method or url.path != req.path:
                continue
            if req.method == "POST" and req.json() == r.get("body"):
                return self.recorded_reply(entry["file"])
            if req.method == "GET" and url.query == req.query:
                return self.recorded_reply(entry["file"])
        return Reply(404, json.dumps({"code": "NotFound", "description": f"no recording for {req!r}"}),
                     "application/json")

    def requests(self, method=None):
        with self._lock:
            return [r for r in self.log if method is None or r.method == method]

    def clear(self):
        with self._lock:
            self.log.clear()


def recorded_items(data_dir, name):
    """(id, collection, datetime, bbox, {asset: href}) of each item of a recorded page."""
    doc = json.loads((pathlib.Path(data_dir) / name).read_text())
    return [
        (f["id"], f.get("collection"), f["properties"].get("datetime"), f.get("bbox"),
         {k: a["href"] for k, a in f["assets"].items()})
        for f in doc["features"]
    ]
