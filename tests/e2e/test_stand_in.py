"""The local stand-in service: the client built with it as its start page, started the way
tools/run.sh starts both, driven through the stand-in page's own controls; and the server
on its own (a second start, a port taken by another program, what it serves)."""

import http.server
import json
import os
import signal
import socketserver
import subprocess
import sys
import threading
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (STAND_IN_CLIENT, STAND_IN_SERVER, Client, Desktop, StandIn, client_version,  # noqa: E402
                     process_ended, wait_for)

START_PAGE = "http://127.0.0.1:8000/"


def js(value):
    return json.dumps(value, ensure_ascii=False)


class StandInClientTest(unittest.TestCase):
    """One client on the stand-in for the whole class, as tools/run.sh starts them."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = cls.stand_in = cls.client = None
        try:
            cls.desktop = Desktop()
            cls.stand_in = StandIn()
            cls.client = Client(cls.desktop, program=STAND_IN_CLIENT)
            cls.main = cls.client.page("main")
            wait_for(lambda: cls.main.evaluate("location.href") == START_PAGE and
                     cls.main.evaluate("document.body && document.body.dataset.ready") == "true",
                     30, what="the stand-in page ready in main")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for thing in (cls.client, cls.stand_in, cls.desktop):
            if thing is not None:
                try:
                    thing.close()
                except Exception:  # noqa: BLE001 - end the rest as well
                    pass

    # --- helpers -----------------------------------------------------------------------------
    def click(self, page, selector):
        """A real mouse click in the middle of the element."""
        box = page.evaluate(f"""(() => {{
            const element = document.querySelector({js(selector)});
            element.scrollIntoView({{ block: 'center' }});
            const r = element.getBoundingClientRect();
            return {{ x: r.left + r.width / 2, y: r.top + r.height / 2 }};
        }})()""")
        for kind in ("mousePressed", "mouseReleased"):
            page.call("Input.dispatchMouseEvent", type=kind, x=box["x"], y=box["y"], button="left", clickCount=1)

    def type_into(self, page, selector, text):
        page.evaluate(f"(() => {{ const e = document.querySelector({js(selector)}); e.value = ''; e.focus(); }})()")
        for ch in text:
            page.call("Input.insertText", text=ch)

    def log_has(self, name, detail):
        return self.main.evaluate(f"""[...document.querySelectorAll('#log li')].some((li) =>
            li.querySelector('strong').textContent === {js(name)} &&
            li.querySelector('code').textContent === {js(detail)})""")

    # --- tests -------------------------------------------------------------------------------
    def test_main_starts_on_the_stand_in_which_loads_nothing_from_elsewhere(self):
        self.assertEqual(self.main.evaluate("document.title"), "Stand-in-Dienst · Torvane Harrowdeck")
        self.assertIn("Stand-in", self.main.evaluate("document.querySelector('h1').textContent"))
        self.assertTrue(self.main.evaluate("typeof window.__HARROWDECK__ === 'object'"))
        resources = self.main.evaluate("performance.getEntriesByType('resource').map((e) => e.name)")
        self.assertTrue(resources, "the page loads its script and styles")
        self.assertEqual([r for r in resources if not r.startswith(START_PAGE)], [])

    def test_the_update_check_asks_the_stand_in_which_offers_nothing_newer(self):
        update = self.client.wait_loaded("update")
        self.assertEqual(update.evaluate("window.__HARROWDECK__.updater.check().then(u => ['ok', u], e => ['err', e])"),
                         ["ok", None])

    def test_a_click_shows_the_radio_overlay_with_the_state_the_page_sent(self):
        self.type_into(self.main, "#radio-channel", "KANAL 9 · PRÜFSTAND")
        self.click(self.main, "[data-command='update_radio_state']")
        self.click(self.main, "#radio-show")
        wait_for(lambda: self.client.mapped("overlay"), 15, what="radio overlay shown")
        overlay = self.client.wait_loaded("overlay")
        wait_for(lambda: overlay.evaluate("document.getElementById('overlay-channel').textContent")
                 == "KANAL 9 · PRÜFSTAND", 15, what="radio overlay shows the channel")
        # The client's notice came back to the page, by framework event and by DOM event.
        wait_for(lambda: self.log_has("tqh://radio-overlay-visibility", '{"visible":true}') and
                 self.log_has("tqh-desktop-overlay-visibility", '{"visible":true}'), 10,
                 what="visibility notices in the log")
        self.assertEqual(self.main.evaluate("document.querySelector('.pill[data-overlay=radio]').dataset.visible"),
                         "true")
        self.click(self.main, "[data-visibility='radio'][data-visible='false']")
        wait_for(lambda: not self.client.mapped("overlay"), 15, what="radio overlay hidden")

    def test_a_search_typed_in_the_search_overlay_is_answered_by_the_stand_in(self):
        self.click(self.main, "#search-show")
        wait_for(lambda: self.client.mapped("search-overlay"), 15, what="search overlay shown")
        search = self.client.wait_loaded("search-overlay")
        wait_for(lambda: search.evaluate("document.getElementById('search-overlay-launch').click(), "
                                         "document.querySelector('main').dataset.view") != "collapsed",
                 10, what="search panel open")
        self.type_into(search, "#command-search-query", "Sperling")
        names = "[...document.querySelectorAll('#command-search-results [role=option] strong')].map((e) => e.textContent)"
        wait_for(lambda: search.evaluate(names) == ["Torvane Sperling"], 15, what="the stand-in's answer")
        self.assertEqual(search.evaluate("document.getElementById('command-search-count').textContent"), "1")
        self.assertEqual(self.main.evaluate("document.getElementById('search-last').textContent"), "Sperling")
        self.assertTrue(self.log_has("tqh-desktop-command-search-request", '{"query":"Sperling"}'))

        # An error text in the stand-in's form is answered instead of results.
        self.type_into(self.main, "#search-error", "Katalog nicht erreichbar")
        self.type_into(search, "#command-search-query", "Reiher")
        wait_for(lambda: search.evaluate("document.getElementById('command-search-empty').textContent")
                 == "Katalog nicht erreichbar", 15, what="the error answer")
        self.assertEqual(search.evaluate(names), [])
        self.main.evaluate("document.getElementById('search-error').value = ''")


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class StandInServerTest(unittest.TestCase):
    """The server script on its own."""

    def run_server(self, *args, timeout=20):
        return subprocess.run([sys.executable, STAND_IN_SERVER, *args], capture_output=True, text=True,
                              timeout=timeout)

    def get(self, path, method="GET", content_type=None):
        request = urllib.request.Request(f"http://127.0.0.1:8000{path}", method=method,
                                         data=b"{}" if method == "POST" else None,
                                         headers={"Content-Type": content_type} if content_type else {})
        try:
            with urllib.request.urlopen(request, timeout=5) as r:
                return r.status, dict(r.headers), r.read()
        except urllib.error.HTTPError as error:
            return error.code, dict(error.headers), error.read()

    def test_a_second_start_uses_the_stand_in_that_runs(self):
        first = StandIn()
        try:
            second = self.run_server()
            self.assertEqual(second.returncode, 3, second)
            self.assertIn("already runs on http://127.0.0.1:8000", second.stdout)
            self.assertIn(f"pid {first.proc.pid}", second.stdout)
            self.assertEqual(first.answering_pid(), first.proc.pid)
            probe = self.run_server("--probe")
            self.assertEqual((probe.returncode, probe.stdout.strip()), (0, str(first.proc.pid)))
        finally:
            first.close()
        self.assertEqual(self.run_server("--probe").returncode, 1)

    def test_a_port_taken_by_another_program_is_named_and_fails(self):
        socketserver.TCPServer.allow_reuse_address = True
        other = http.server.ThreadingHTTPServer(("127.0.0.1", 8000), QuietHandler)
        thread = threading.Thread(target=other.serve_forever, daemon=True)
        thread.start()
        try:
            outcome = self.run_server()
            self.assertEqual(outcome.returncode, 2, outcome)
            self.assertIn("port 8000 on 127.0.0.1 is taken by another program", outcome.stderr)
            self.assertEqual(self.run_server("--probe").returncode, 1)
        finally:
            other.shutdown()
            other.server_close()

    def test_what_it_serves(self):
        server = StandIn()
        try:
            cases = [
                # path, method, content type, status
                ("/", "GET", None, 200),
                ("/stand-in.js", "GET", None, 200),
                ("/?eintrag=sperling", "GET", None, 200),
                ("/../server.py", "GET", None, 404),
                ("/%2e%2e/server.py", "GET", None, 404),
                ("/.hidden", "GET", None, 404),
                ("/missing.html", "GET", None, 404),
                ("/stand-in/demo/take", "GET", None, 405),
                ("/stand-in/demo/request", "POST", "application/x-www-form-urlencoded", 415),
                ("/stand-in/demo/request", "POST", "text/plain", 415),
                # The update endpoint: no newer version.
                ("/desktop/update/linux/x86_64/" + client_version(), "GET", None, 204),
                ("/desktop/update/linux/x86_64", "GET", None, 404),
            ]
            for path, method, content_type, status in cases:
                with self.subTest(path=path, method=method, content_type=content_type):
                    code, headers, _ = self.get(path, method, content_type)
                    self.assertEqual(code, status)
            code, headers, body = self.get("/")
            self.assertEqual(headers["Content-Type"], "text/html; charset=utf-8")
            self.assertIn("default-src 'self'", headers["Content-Security-Policy"])
            self.assertIn(b"<title>Stand-in-Dienst", body)
            _, headers, _ = self.get("/stand-in.js")
            self.assertEqual(headers["Content-Type"], "text/javascript; charset=utf-8")

            # A demonstration request is taken once.
            take = lambda: json.loads(self.get("/stand-in/demo/take", "POST", "application/json")[2])["run"]  # noqa: E731
            self.assertFalse(take())
            self.assertEqual(self.run_server("--request-demo").returncode, 0)
            self.assertTrue(take())
            self.assertFalse(take())
        finally:
            server.close()

    def test_it_stops_when_the_process_that_started_it_ends(self):
        starter = subprocess.run(
            ["sh", "-c", f'"{sys.executable}" "{STAND_IN_SERVER}" --exit-with-parent >/dev/null 2>&1 & echo $!; '
                         f'for i in $(seq 100); do "{sys.executable}" "{STAND_IN_SERVER}" --probe >/dev/null && break; '
                         'sleep 0.1; done'],
            capture_output=True, text=True, timeout=30)
        pid = int(starter.stdout.split()[0])
        try:
            wait_for(lambda: process_ended(pid), 10, what="the orphaned stand-in stops")
        finally:
            if not process_ended(pid):
                os.kill(pid, signal.SIGKILL)
        self.assertEqual(self.run_server("--probe").returncode, 1)


if __name__ == "__main__":
    unittest.main()
