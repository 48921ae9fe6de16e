"""What the client sends into a page reaches only the document it was admitted for: an
admitted page in `main` that listens, calls and receives pushes navigates to a page the
client does not admit, and that page gets nothing. Loads that commit no new document keep
the page's listeners."""

import json
import os
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Client, DesktopTestCase, FixtureServer, client_version, invoke_js, wait_for  # noqa: E402

RUNS = int(os.environ.get("HARROWDECK_IPC_RUNS", "40"))
SOURCE = "http://127.0.0.1:8000/ipc-source.html"
FOREIGN = "http://127.0.0.1:8001/ipc-probe.html"
NOTHING = {"answers": 0, "events": 0, "dom": 0, "transport": 0}
# How long a load of main may take: a new site starts a renderer while the overlay floods the
# client, which takes long on a busy machine.
LOAD_SECONDS = 60

# Runs while the test class runs: the radio page tells `main` again and again that the radio
# overlay is hidden (a framework event and a DOM event each time), every 2 ms while fewer than
# 5 calls are unanswered, so a machine too slow for that pace is not left a growing backlog in
# front of the loads of `main`.
OVERLAY_PUSHES = """(() => {
  if (window.__pushing) return true;
  let unanswered = 0;
  window.__pushing = setInterval(() => {
    if (unanswered >= 5) return;
    unanswered++;
    window.__HARROWDECK__.invoke('set_radio_overlay_visible', { visible: false })
        .catch(() => {}).finally(() => unanswered--);
  }, 2);
  return true;
})()"""


class DocumentBoundIpcTest(DesktopTestCase):
    # Each race repeats many times: the methods run side by side, each with its own client.
    RUN_METHODS_APART = True

    @classmethod
    def set_up_class(cls):
        cls.other = FixtureServer(8001)
        cls.closers.append(cls.other)
        # The pages' console output on standard error, where console_noise reads it.
        cls.client = Client(cls.desktop, extra_env={"BROWSER": "/bin/true", "QT_LOGGING_RULES": "js=true"})
        cls.client.wait_loaded("overlay")
        cls.client.wait_loaded("main")
        cls.client.page("overlay").evaluate(OVERLAY_PUSHES)

    def leave_and_probe(self, source_url, foreign_url):
        """Loads the admitted page, which leaves for `foreign_url`; answers what the foreign
        document received."""
        main = self.client.page("main")
        main.call("Page.navigate", url=source_url)
        wait_for(lambda: main.evaluate("location.href") == foreign_url and
                 main.evaluate("document.readyState === 'complete' && !!window.__probe"),
                 LOAD_SECONDS, interval=0.02, what=f"main at {foreign_url}")
        # Pushes and answers in flight arrive within this time.
        time.sleep(0.25)
        return json.loads(main.evaluate("JSON.stringify(window.__probe)"))

    def console_noise(self, since):
        """Lines the pages' scripts wrote about IPC messages that were not theirs."""
        return [line for line in self.client.output()[since:].splitlines()
                if "execCallbacks" in line or "Unhandled signal" in line or "Unhandled property update" in line]

    def run_table(self, name, source_url, foreign_url, before=None):
        received = []
        since = len(self.client.output())
        for run in range(RUNS):
            if before:
                before()
            got = self.leave_and_probe(source_url, foreign_url)
            self.assertEqual(got["api"], "object", "the foreign page has the page API, refused at every call")
            leaked = {k: got[k] for k in NOTHING if got[k]}
            if leaked:
                received.append((run, leaked))
        self.assertEqual(received, [], f"{name}: the foreign document received something")
        # Messages for the previous document are dropped without a word.
        noise = self.console_noise(since)
        self.assertEqual(noise[:5], [], f"{name}: {len(noise)} lines about messages for another document")

    def source(self, **query):
        return SOURCE + "?" + urllib.parse.urlencode(query)

    def test_same_host_other_port(self):
        self.run_table("other port", self.source(to=FOREIGN), FOREIGN)

    def test_other_host(self):
        foreign = "http://localhost:8001/ipc-probe.html"
        self.run_table("other host", self.source(to=foreign), foreign)

    def test_redirect(self):
        redirect = "http://127.0.0.1:8000/redirect?" + urllib.parse.urlencode({"to": FOREIGN})
        self.run_table("redirect", self.source(to=redirect), FOREIGN)

    def test_history_back(self):
        self.run_table("history.back()", self.source(mode="back"), FOREIGN,
                       before=lambda: self.client.navigate_main(FOREIGN))

    def test_slow_loading_target(self):
        slow = "http://127.0.0.1:8001/slow?" + urllib.parse.urlencode({"ms": 400, "page": "ipc-probe.html"})
        self.run_table("slow target", self.source(to=slow, flood=20), slow)

    def test_a_following_admitted_document_gets_its_own_answers(self):
        after = "http://127.0.0.1:8000/ipc-after.html?" + urllib.parse.urlencode({"version": client_version()})
        main = self.client.page("main")
        unanswered = []
        since = len(self.client.output())
        for run in range(RUNS):
            main.call("Page.navigate", url=self.source(to=after))
            wait_for(lambda: main.evaluate("location.href") == after and
                     main.evaluate("!!window.__probe && window.__probe.done === true"),
                     LOAD_SECONDS, interval=0.02,
                     what=f"every call of the following page answered (run {run})")
            got = json.loads(main.evaluate("JSON.stringify(window.__probe)"))
            if got["answered"] != 50:
                unanswered.append((run, got))
        self.assertEqual(unanswered, [])
        noise = self.console_noise(since)
        self.assertEqual(noise[:5], [], f"{len(noise)} lines about messages for another document")

    def test_listeners_survive_loads_that_commit_no_document(self):
        main = self.client.navigate_main("http://127.0.0.1:8000/main.html")
        main.evaluate("""(async () => {
            window.__got = { events: 0, dom: 0 };
            window.addEventListener('tqh-desktop-overlay-visibility', () => window.__got.dom++);
            await window.__HARROWDECK__.event.listen('tqh://radio-overlay-visibility', () => window.__got.events++);
            return true;
        })()""")
        token = "a" * 80
        leaves = [
            ("a 204 answer", "location.href = '/no-content'"),
            ("an attachment download", "location.href = '/download'"),
            ("a mailto: link", "(() => { const a = document.createElement('a'); a.href = 'mailto:crew@example.invalid';"
                               " document.body.appendChild(a); a.click(); })()"),
            ("a hollbrack: link", "(() => { const a = document.createElement('a');"
                                  f" a.href = 'hollbrack://auth/callback?token={token}';"
                                  " document.body.appendChild(a); a.click(); })()"),
        ]
        marker = main.evaluate("window.__marker = Math.random()")
        for name, script in leaves:
            main.evaluate(script)
            time.sleep(0.5)
            self.assertEqual(main.evaluate("window.__marker"), marker, f"{name} replaced the page")
            events, dom = main.evaluate("[window.__got.events, window.__got.dom]")
            wait_for(lambda: main.evaluate(f"window.__got.events > {events} && window.__got.dom > {dom}"),
                     LOAD_SECONDS, what=f"events and DOM events after {name}")
            self.assertEqual(main.evaluate(invoke_js("set_radio_overlay_visible", {"visible": False})), ["ok", False],
                             f"calls after {name}")
        self.assertTrue(self.client.alive())

    def test_back_from_a_foreign_page_works_at_once(self):
        main = self.client.navigate_main(FOREIGN)
        main.call("Page.navigate", url=SOURCE + "?to=about:blank&flood=100000")
        wait_for(lambda: main.evaluate("window.__ready === true"), 10, interval=0.02,
                 what="the admitted page's own push")


if __name__ == "__main__":
    unittest.main()
