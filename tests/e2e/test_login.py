"""Two desktop logins end to end against the service's web host served over HTTPS here (a
test authority trusted in the client's own certificate store, the engine's proxy pointed at
a local tunnel), then a search of the whole home for the login secrets once the client has
ended: the consume address and the redirect it is answered with stay out of every file and
out of everything the client wrote, while the rest of the profile keeps its disk cache. The
service's pages do what pages do: name an icon (or leave the engine to ask for
/favicon.ico), load an image over plain http and log their own address to the console."""

import contextlib
import hashlib
import http.server
import os
import re
import secrets
import select
import signal
import socket
import socketserver
import sqlite3
import ssl
import stat
import string
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import IDENTIFIER, Client, DesktopTestCase, invoke_js, wait_for  # noqa: E402

WEB_HOST = "harrowdeck.example"
MAIN = "http://127.0.0.1:8000/overlay-driver.html"


def make_authority(folder):
    """A test authority and a certificate for the web host signed by it (PEM files)."""
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=folder)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "30",
        "-subj", "/CN=Harrowdeck test authority", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "host.key", "-out", "host.csr", "-subj", f"/CN={WEB_HOST}")
    with open(os.path.join(folder, "host.ext"), "w") as f:
        f.write(f"subjectAltName=DNS:{WEB_HOST}\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
    run("x509", "-req", "-in", "host.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "host.pem",
        "-days", "30", "-extfile", "host.ext")
    return os.path.join(folder, "ca.pem"), os.path.join(folder, "host.pem"), os.path.join(folder, "host.key")


def trust_in_home(home, authority):
    """The client's own certificate store ($HOME/.pki/nssdb) trusts the test authority."""
    db = os.path.join(home, ".pki", "nssdb")
    os.makedirs(db, mode=0o700)
    subprocess.run(["certutil", "-N", "-d", f"sql:{db}", "--empty-password"], check=True, capture_output=True)
    subprocess.run(["certutil", "-A", "-d", f"sql:{db}", "-n", "harrowdeck-test", "-t", "C,,", "-i", authority],
                   check=True, capture_output=True)


def png(width=16, height=16, rgb=(200, 40, 40)):
    """A small one-colour PNG image."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


# Every service page logs its own address and loads an image over plain http (mixed content
# on an https page); the consume page also names an icon, the others leave the engine to ask
# for /favicon.ico.
PAGE = ("<!doctype html><html><head><meta charset=utf-8><title>{title}</title>{icon}</head><body>"
        "<p>{text}</p><img src='http://127.0.0.1:8000/pixel.png' alt=''>"
        "<script>console.log('Seite geladen: ' + location.href); console.warn(location.href);</script>"
        "</body></html>")


def service_page(title, text, icon=""):
    return PAGE.format(title=title, text=text, icon=icon).encode()


# Policies the engine keeps on disk for the host: its transport security state and its
# reporting and network-error-logging store get entries on every answer.
STORED_POLICIES = (
    ("Strict-Transport-Security", "max-age=600"),
    ("Report-To", f'{{"group":"default","max_age":600,"endpoints":[{{"url":"https://{WEB_HOST}/reports"}}]}}'),
    ("NEL", '{"report_to":"default","max_age":600,"include_subdomains":false}'),
)


class Service(http.server.BaseHTTPRequestHandler):
    """The web host: the consume page answers 200 the first time and a redirect the second,
    neither with a cache header; the redirect's target is an ordinary page. Both icons are
    served."""

    consumed = []
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/auth/desktop/consume":
            with self.lock:
                self.consumed.append(self.path)
                first = len(self.consumed) == 1
            if first:
                self.answer(200, service_page("Angemeldet", "Willkommen zurück.", "<link rel=icon href='/icon.png'>"))
            else:
                self.answer(302, b"", [("Location", f"https://{WEB_HOST}/welcome")])
        elif path == "/welcome":
            self.answer(200, service_page("Willkommen", "Angemeldet."))
        elif path in ("/icon.png", "/favicon.ico"):
            self.answer(200, png(), content_type="image/png")
        else:
            self.answer(404, b"")

    def answer(self, status, body, headers=(), content_type="text/html; charset=utf-8"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for name, value in (*headers, *STORED_POLICIES):
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Tunnel(socketserver.ThreadingTCPServer):
    """An HTTP proxy that answers CONNECT to the web host with a tunnel to the local service."""

    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, target):
        self.target = target
        super().__init__(("127.0.0.1", 0), TunnelHandler)


class TunnelHandler(socketserver.BaseRequestHandler):
    def handle(self):
        head = b""
        while b"\r\n\r\n" not in head:
            data = self.request.recv(4096)
            if not data:
                return
            head += data
        if not head.startswith(f"CONNECT {WEB_HOST}:443 ".encode()):
            self.request.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        with socket.create_connection(self.server.target) as upstream:
            self.request.sendall(b"HTTP/1.1 200 Connection Established\r\n\r\n")
            ends = [self.request, upstream]
            while True:
                ready, _, _ = select.select(ends, [], [], 30)
                if not ready:
                    return
                for end in ready:
                    data = end.recv(65536)
                    if not data:
                        return
                    (upstream if end is self.request else self.request).sendall(data)


# The address an earlier version's icon store kept for a login (the engine's own schema).
EARLIER_LOGIN = f"https://{WEB_HOST}/auth/desktop/consume?token=" + "E" * 80 + "&verifier=" + "V" * 64
ICON_STORE = """
CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR);
INSERT INTO meta VALUES('version','8');
INSERT INTO meta VALUES('last_compatible_version','8');
CREATE TABLE icon_mapping(id INTEGER PRIMARY KEY,page_url LONGVARCHAR NOT NULL,icon_id INTEGER);
CREATE TABLE favicons(id INTEGER PRIMARY KEY,url LONGVARCHAR NOT NULL,icon_type INTEGER DEFAULT 1);
CREATE TABLE favicon_bitmaps(id INTEGER PRIMARY KEY,icon_id INTEGER NOT NULL,last_updated INTEGER DEFAULT 0,
  image_data BLOB,width INTEGER DEFAULT 0,height INTEGER DEFAULT 0,last_requested INTEGER DEFAULT 0);
CREATE INDEX icon_mapping_page_url_idx ON icon_mapping(page_url);
CREATE INDEX icon_mapping_icon_id_idx ON icon_mapping(icon_id);
CREATE INDEX favicons_url ON favicons(url);
CREATE INDEX favicon_bitmaps_icon_id ON favicon_bitmaps(icon_id);
"""


def leave_icon_store(home):
    """The icon store an earlier version let the engine keep in the profile, with a login in it."""
    folder = os.path.join(home, "data", IDENTIFIER, "webview")
    os.makedirs(folder)
    with contextlib.closing(sqlite3.connect(os.path.join(folder, "Favicons"))) as db:
        db.executescript(ICON_STORE)
        db.execute("INSERT INTO favicons VALUES(1, ?, 1)", (f"https://{WEB_HOST}/favicon.ico",))
        db.execute("INSERT INTO icon_mapping VALUES(1, ?, 1)", (EARLIER_LOGIN,))
        db.commit()


def random_token():
    """80 random ASCII letters and digits."""
    alphabet = string.ascii_letters + string.digits
    return "".join(secrets.choice(alphabet) for _ in range(80))


def files_holding(root, texts):
    """{text: [files under root whose bytes hold it, as UTF-8 or UTF-16]}."""
    found = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with contextlib.suppress(OSError):
                if not stat.S_ISREG(os.lstat(path).st_mode):
                    continue
                with open(path, "rb") as f:
                    data = f.read()
                for text in texts:
                    if any(text.encode(encoding) in data for encoding in ("utf-8", "utf-16-le", "utf-16-be")):
                        found.setdefault(text, []).append(os.path.relpath(path, root))
    return found


class LoginSecretsTest(DesktopTestCase):
    maxDiff = None

    @classmethod
    def set_up_class(cls):
        cls.home = tempfile.mkdtemp(prefix="harrowdeck-login-")
        certs = tempfile.mkdtemp(prefix="harrowdeck-certs-")
        cls.closers.append(type("Remove", (), {"close": staticmethod(lambda: subprocess.run(["rm", "-rf", certs]))}))
        authority, host_cert, host_key = make_authority(certs)
        cls.profile = os.path.join(cls.home, "profile")
        os.mkdir(cls.profile, 0o700)
        trust_in_home(cls.profile, authority)
        leave_icon_store(cls.profile)
        Service.consumed = []
        cls.service = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Service)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(host_cert, host_key)
        cls.service.socket = context.wrap_socket(cls.service.socket, server_side=True)
        threading.Thread(target=cls.service.serve_forever, daemon=True).start()
        cls.closers.append(type("Stop", (), {"close": staticmethod(lambda: (cls.service.shutdown(),
                                                                             cls.service.server_close()))}))
        cls.tunnel = Tunnel(cls.service.server_address)
        threading.Thread(target=cls.tunnel.serve_forever, daemon=True).start()
        cls.closers.append(type("Stop", (), {"close": staticmethod(lambda: (cls.tunnel.shutdown(),
                                                                             cls.tunnel.server_close()))}))
        cls.opened_log = os.path.join(cls.home, "opened.txt")
        browser = os.path.join(cls.home, "browser")
        with open(browser, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{cls.opened_log}"\n')
        os.chmod(browser, stat.S_IRWXU)
        cls.client = Client(cls.desktop, home=cls.profile, extra_env={
            "BROWSER": browser,
            "QTWEBENGINE_CHROMIUM_FLAGS": f"--proxy-server=http://127.0.0.1:{cls.tunnel.server_address[1]}",
        })

    def opened(self):
        with contextlib.suppress(FileNotFoundError), open(self.opened_log) as f:
            return f.read().splitlines()
        return []

    def login(self, token, lands_on):
        """begin_desktop_login, the callback through a second start, the consume page in main;
        answers the verifier the service got. `lands_on`: where main's address begins afterwards."""
        main = self.client.navigate_main(MAIN)
        before = len(self.opened())
        self.assertEqual(main.evaluate(invoke_js("begin_desktop_login")), ["ok", None])
        redirect = wait_for(lambda: len(self.opened()) > before and self.opened()[-1], 15, what="redirect address")
        challenge = redirect.split("challenge=")[1]
        count = len(Service.consumed)
        code, err, _ = self.client.second_start(f"hollbrack://auth/callback?token={token}")
        self.assertEqual((code, err), (0, ""))
        wait_for(lambda: len(Service.consumed) > count, 20, what="the consume page requested")
        m = re.fullmatch(rf"/auth/desktop/consume\?token={token}&verifier=([A-Za-z0-9]{{64}})", Service.consumed[-1])
        self.assertIsNotNone(m, Service.consumed[-1])
        verifier = m.group(1)
        self.assertEqual(hashlib.sha256(verifier.encode()).hexdigest(), challenge)
        # The page arrived over HTTPS, trusted, in window main.
        page = self.client.page("main")
        wait_for(lambda: page.evaluate("location.href").startswith(lands_on) and
                 page.evaluate("document.readyState") == "complete", 20, what=f"main at {lands_on}")
        self.assertEqual(page.evaluate("location.protocol"), "https:")
        self.assertIn("Angemeldet", page.evaluate("document.title + document.body.textContent"))
        # The page's image has settled (loaded, or refused as mixed content).
        wait_for(lambda: page.evaluate("document.images[0].complete"), 20, what="the page's image settled")
        return verifier

    def test_no_file_of_the_home_holds_a_login_secret_after_two_logins(self):
        login_secrets = []
        # Random like the service's, so that no store can compress a secret out of sight.
        token = random_token()
        verifier = self.login(token, f"https://{WEB_HOST}/auth/desktop/consume?token={token}&verifier=")
        login_secrets += [token, verifier]
        token = random_token()
        login_secrets += [token, self.login(token, f"https://{WEB_HOST}/welcome")]
        self.assertEqual(len(Service.consumed), 2)
        # The service's pages load as ever (only the consume navigation bypasses the cache).
        self.client.navigate_main(f"https://{WEB_HOST}/welcome")
        self.client.navigate_main(MAIN)
        os.killpg(self.client.proc.pid, signal.SIGTERM)
        self.assertEqual(self.client.proc.wait(30), 0)
        # Nothing the client wrote to standard output or error holds a secret.
        output = self.client.output()
        self.assertEqual([secret for secret in login_secrets if secret in output], [], output)
        # Nothing anywhere in the home: cache, cookies and their journal, icons, history and
        # visited links, session, network and security state, local and session storage.
        self.assertEqual(files_holding(self.home, login_secrets), {})
        # Nor what an earlier version's icon store held.
        self.assertEqual(files_holding(self.home, [EARLIER_LOGIN]), {})
        # The host's transport security entry was stored, so that store was searched too.
        data = os.path.join(self.profile, "data")
        self.assertTrue(files_holding(data, ['"mode":"force-https"']), "the transport security state is stored")
        # The rest of the profile keeps its disk cache: the pages without a secret are there.
        cache = os.path.join(self.profile, "cache")
        self.assertTrue(files_holding(cache, [MAIN]), "the fixture page is in the disk cache")
        self.assertTrue(files_holding(cache, [f"https://{WEB_HOST}/welcome"]), "the service's page is in the cache")


if __name__ == "__main__":
    unittest.main()
