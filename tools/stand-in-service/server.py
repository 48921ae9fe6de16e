#!/usr/bin/env python3
"""A local stand-in for the service's web application, for development and tests.

Serves the stand-in page (site/) on http://127.0.0.1:8000, an origin the client admits for
its main window. Python standard library only.

  python3 tools/stand-in-service/server.py              serve until Ctrl+C
  python3 tools/stand-in-service/server.py --probe      exit 0 when a stand-in answers, and
                                                        print its process id
  python3 tools/stand-in-service/server.py --request-demo
                                                        the next stand-in page that loads
                                                        runs its demonstration once

Exit codes of the server: 0 after a stop (Ctrl+C, SIGTERM, parent gone), 2 when the port is
taken by some other program, 3 when another stand-in already serves the port (use that one).

More answers: add a line to ROUTES (method, path pattern, handler).
"""

import argparse
import errno
import http.server
import json
import mimetypes
import os
import re
import signal
import sys
import threading
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SITE = os.path.realpath(os.path.join(HERE, "site"))
HOST = "127.0.0.1"
PORT = 8000
SERVICE_NAME = "harrowdeck-stand-in"
EXIT_PORT_TAKEN = 2
EXIT_ALREADY_RUNNING = 3

# What the policy of a service page would allow: nothing but the page's own origin.
CONTENT_SECURITY_POLICY = ("default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                           "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
                           "frame-ancestors 'none'")
TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
         ".css": "text/css; charset=utf-8", ".json": "application/json", ".svg": "image/svg+xml"}


class Reply:
    def __init__(self, status=200, body=b"", content_type="application/json", headers=()):
        self.status = status
        self.body = body
        self.content_type = content_type
        self.headers = list(headers)


def json_reply(value, status=200):
    return Reply(status, json.dumps(value, ensure_ascii=False).encode("utf-8"))


class DemoRequests:
    """One pending demonstration, taken by the first page that asks for it."""

    def __init__(self):
        self.lock = threading.Lock()
        self.pending = False

    def request(self):
        with self.lock:
            self.pending = True

    def take(self):
        with self.lock:
            pending, self.pending = self.pending, False
            return pending


DEMO = DemoRequests()


def identity(request, match):
    return json_reply({"service": SERVICE_NAME, "pid": os.getpid(), "site": SITE})


def request_demo(request, match):
    DEMO.request()
    return json_reply({"requested": True})


def take_demo(request, match):
    return json_reply({"run": DEMO.take()})


def update_answer(request, match):
    """The update endpoint: no newer version than the one asking."""
    return Reply(204, b"", "text/plain; charset=utf-8")


def static_file(request, match):
    path = match.group(0)
    if path.endswith("/"):
        path += "index.html"
    # Only plain names below site/: no dot segments, no hidden files, no escapes.
    parts = [p for p in path.split("/") if p]
    if any(p.startswith(".") or "\\" in p for p in parts):
        return Reply(404, b"not found", "text/plain; charset=utf-8")
    full = os.path.join(SITE, *parts)
    if os.path.commonpath([SITE, os.path.realpath(full)]) != SITE or not os.path.isfile(full):
        return Reply(404, b"not found", "text/plain; charset=utf-8")
    with open(full, "rb") as f:
        body = f.read()
    extension = os.path.splitext(full)[1]
    content_type = TYPES.get(extension) or mimetypes.guess_type(full)[0] or "application/octet-stream"
    return Reply(200, body, content_type)


# (method, path pattern matched against the whole path, handler(request, match) -> Reply).
# POST routes need a JSON content type, so a form on some other site cannot trigger them.
ROUTES = [
    ("GET", re.compile(r"/stand-in/identity"), identity),
    ("GET", re.compile(r"/desktop/update/[a-z0-9_]+/[a-z0-9_]+/[0-9A-Za-z.+-]+"), update_answer),
    ("POST", re.compile(r"/stand-in/demo/request"), request_demo),
    ("POST", re.compile(r"/stand-in/demo/take"), take_demo),
    ("GET", re.compile(r"/(?!stand-in/)[A-Za-z0-9._/-]*"), static_file),
]


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "HarrowdeckStandIn"
    sys_version = ""

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.route("GET")

    def do_HEAD(self):
        self.route("GET", head=True)

    def do_POST(self):
        self.route("POST")

    def route(self, method, head=False):
        path = self.path.split("?", 1)[0].split("#", 1)[0]
        matches = [(m, pattern.fullmatch(path), handler) for m, pattern, handler in ROUTES]
        matches = [(m, match, handler) for m, match, handler in matches if match]
        route = next(((match, handler) for m, match, handler in matches if m == method), None)
        if route is None:
            reply = Reply(405 if matches else 404, b"", "text/plain; charset=utf-8")
        elif method == "POST" and self.headers.get("Content-Type", "").split(";")[0].strip() != "application/json":
            reply = Reply(415, b"a JSON request is expected", "text/plain; charset=utf-8")
        else:
            self.discard_body()
            reply = route[1](self, route[0])
        self.send(reply, head)

    def discard_body(self):
        # One request per connection (HTTP/1.0): a body left unread goes with the connection.
        length = self.headers.get("Content-Length", "")
        if length.isdigit() and 0 < int(length) <= 65536:
            self.rfile.read(int(length))

    def send(self, reply, head=False):
        try:
            self.send_response(reply.status)
            self.send_header("Content-Type", reply.content_type)
            self.send_header("Content-Length", str(len(reply.body)))
            self.send_header("Cache-Control", "no-store")
            self.send_header("X-Content-Type-Options", "nosniff")
            self.send_header("Content-Security-Policy", CONTENT_SECURITY_POLICY)
            for name, value in reply.headers:
                self.send_header(name, value)
            self.end_headers()
            if not head:
                self.wfile.write(reply.body)
        except OSError:
            pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    # No second listener on a port that is in use.
    allow_reuse_address = True


def running_stand_in(port, timeout=2.0):
    """The identity of the stand-in that answers on the port, or None."""
    try:
        with urllib.request.urlopen(f"http://{HOST}:{port}/stand-in/identity", timeout=timeout) as r:
            answer = json.load(r)
    except (OSError, ValueError, urllib.error.URLError):
        return None
    return answer if isinstance(answer, dict) and answer.get("service") == SERVICE_NAME else None


def post(port, path):
    request = urllib.request.Request(f"http://{HOST}:{port}{path}", data=b"{}", method="POST",
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=5) as r:
        return json.load(r)


def watch_parent(server):
    """Stops the server once the process that started it has gone."""
    parent = os.getppid()

    def run():
        while os.getppid() == parent:
            time.sleep(0.5)
        server.shutdown()

    threading.Thread(target=run, daemon=True).start()


def serve(port, exit_with_parent):
    try:
        server = Server((HOST, port), Handler)
    except OSError as error:
        if error.errno != errno.EADDRINUSE:
            raise
        other = running_stand_in(port)
        if other:
            print(f"stand-in: another stand-in service (pid {other.get('pid')}, serving {other.get('site')}) "
                  f"already runs on http://{HOST}:{port}; use that one.", flush=True)
            return EXIT_ALREADY_RUNNING
        print(f"stand-in: port {port} on {HOST} is taken by another program, not by a stand-in service. "
              f"The client admits only http://127.0.0.1:8000 and http://localhost:8000 for its main window; "
              f"stop that program and start again.", file=sys.stderr, flush=True)
        return EXIT_PORT_TAKEN

    def stop(signum, frame):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    if exit_with_parent:
        watch_parent(server)
    print(f"stand-in: serving http://{HOST}:{port}/ (pid {os.getpid()})", flush=True)
    try:
        server.serve_forever(poll_interval=0.25)
    finally:
        server.server_close()
    return 0


def main(argv=None):
    parser = argparse.ArgumentParser(description="Local stand-in for the service's web application.")
    parser.add_argument("--port", type=int, default=PORT)
    parser.add_argument("--exit-with-parent", action="store_true",
                        help="stop when the process that started the server ends")
    parser.add_argument("--probe", action="store_true",
                        help="exit 0 and print its process id when a stand-in answers on the port")
    parser.add_argument("--request-demo", action="store_true",
                        help="ask the running stand-in to show its demonstration in the next page that loads")
    args = parser.parse_args(argv)
    if args.probe:
        other = running_stand_in(args.port)
        if other:
            print(other.get("pid"))
        return 0 if other else 1
    if args.request_demo:
        try:
            post(args.port, "/stand-in/demo/request")
        except (OSError, ValueError) as error:
            print(f"stand-in: no demonstration requested: {error}", file=sys.stderr)
            return 1
        return 0
    return serve(args.port, args.exit_with_parent)


if __name__ == "__main__":
    sys.exit(main())
