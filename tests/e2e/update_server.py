"""A stand-in update endpoint on 127.0.0.1:8001 for the update tests: answers the check as
it is told to and serves packages signed with the key pair of the build (minisign)."""

import functools
import http.server
import json
import os
import socketserver
import subprocess
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CLIENT = os.environ.get("HARROWDECK_CLIENT", "")


def build_dir():
    # .../build/src/app/torvane-harrowdeck -> .../build
    return os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(CLIENT))))


def update_client():
    return os.path.join(build_dir(), "tests", "e2e", "update-client", "torvane-harrowdeck")


def key_file(name):
    return os.path.join(build_dir(), "tests", "e2e", "update-key", name)


def sign(path, trusted_comment, legacy=False):
    """The text of a minisign signature of the file at `path`, made by the minisign tool."""
    sig = path + ".minisig"
    args = ["minisign", "-S", "-s", key_file("minisign.key"), "-m", path, "-x", sig, "-t", trusted_comment]
    if legacy:
        args.insert(2, "-l")
    subprocess.run(args, check=True, capture_output=True, timeout=30)
    with open(sig, encoding="utf-8") as f:
        return f.read()


class UpdateServer:
    """`answer` is what the check gets: None (204), a dict (JSON), bytes (sent as they are),
    ("slow", seconds) or ("redirect", location) (a 302). Packages are served from `packages`
    by name: {"data", "pieces", "announced"} (the Content-Length; None sends none)."""

    def __init__(self, port=8001):
        self.answer = None
        self.packages = {}
        self.requests = []
        self.lock = threading.Lock()
        handler = functools.partial(_Handler, self)
        socketserver.TCPServer.allow_reuse_address = True
        self.httpd = socketserver.ThreadingTCPServer(("127.0.0.1", port), handler)
        self.httpd.daemon_threads = True
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        self.origin = f"http://127.0.0.1:{port}"

    def seen(self):
        with self.lock:
            return list(self.requests)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class _Handler(http.server.BaseHTTPRequestHandler):
    def __init__(self, server_state, *args, **kwargs):
        self.state = server_state
        super().__init__(*args, **kwargs)

    def log_message(self, *args):
        pass

    def do_GET(self):  # noqa: N802 - the handler's fixed name
        with self.state.lock:
            self.state.requests.append(self.path)
        if self.path.startswith("/desktop/update/"):
            self.answer_check(self.state.answer)
        elif self.path.startswith("/packages/"):
            self.send_package(self.path[len("/packages/"):])
        else:
            self.send_error(404)

    def answer_check(self, answer):
        if answer is None:
            self.send_response(204)
            self.end_headers()
            return
        if isinstance(answer, tuple) and answer[0] == "redirect":
            self.send_response(302)
            self.send_header("Location", answer[1])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if isinstance(answer, tuple) and answer[0] == "slow":
            time.sleep(answer[1])
            answer = None
            try:
                self.send_response(204)
                self.end_headers()
            except OSError:
                pass
            return
        body = answer if isinstance(answer, bytes) else json.dumps(answer).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_package(self, name):
        package = self.state.packages.get(name)
        if package is None:
            self.send_error(404)
            return
        data, pieces, announced = package["data"], package.get("pieces", 1), package.get("announced", len(package["data"]))
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if announced is not None:
            self.send_header("Content-Length", str(announced))
        self.end_headers()
        step = max(1, -(-len(data) // pieces))
        for start in range(0, len(data), step):
            self.wfile.write(data[start:start + step])
            self.wfile.flush()
            if pieces > 1:
                time.sleep(0.3)
