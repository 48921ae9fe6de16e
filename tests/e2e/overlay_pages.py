"""Shared setup of the overlay-page tests: the real client over a coloured fixture main page,
states pushed by the main page with the real commands, and a probe in each overlay page.

The probe is a script the engine runs before the page's own scripts (remote-debugging
protocol). It records the page's IPC calls and event registrations, can make chosen ones
fail, and records content-security-policy violations."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Client, Desktop, FixtureServer, Timeout, invoke_js, wait_for  # noqa: E402

BACKDROP = "http://127.0.0.1:8000/overlay_backdrop.html"
BACKDROP_COLOURS = {(0x2A, 0x9D, 0x4B), (0xE0, 0xC0, 0x20)}

PROBE = r"""
(() => {
  // Calls to refuse from the start of this load, set by the test before a reload.
  const refuse = new Set(JSON.parse(sessionStorage.getItem('e2e-refuse-next-load') || '[]'));
  sessionStorage.removeItem('e2e-refuse-next-load');
  const probe = { calls: [], refuse, violations: [] };
  Object.defineProperty(window, '__e2e', { value: probe });
  document.addEventListener('securitypolicyviolation', (e) =>
    probe.violations.push(e.violatedDirective + ' ' + e.blockedURI));
  const define = Object.defineProperty;
  Object.defineProperty = function (target, key, descriptor) {
    if (target === window && key === '__HARROWDECK__' && descriptor && descriptor.value) {
      Object.defineProperty = define;
      const api = descriptor.value;
      const invoke = (command, args) => {
        probe.calls.push(command);
        return probe.refuse.has(command) ? Promise.reject('refused by the test') : api.invoke(command, args);
      };
      const listen = (event, callback) => {
        probe.calls.push('listen ' + event);
        return probe.refuse.has('listen ' + event)
          ? Promise.reject('refused by the test')
          : api.event.listen(event, callback);
      };
      descriptor = { ...descriptor, value: Object.freeze({ ...api, invoke, event: Object.freeze({ ...api.event, listen }) }) };
    }
    return define.call(Object, target, key, descriptor);
  };
})();
"""

STATE_EVENTS = {
    "overlay": "tqh://radio-state",
    "role-overlay": "tqh://role-state",
    "route-overlay": "tqh://route-state",
}
VISIBILITY_COMMANDS = {
    "overlay": "set_radio_overlay_visible",
    "role-overlay": "set_role_overlay_visible",
    "route-overlay": "set_route_overlay_visible",
}
STORAGE_KEYS = {
    "overlay": "tqh-hollfunk-overlay-position-v1",
    "role-overlay": "tqh-role-overlay-position-v1",
    "route-overlay": "tqh-route-overlay-position-v1",
}


def js(value):
    return json.dumps(value, ensure_ascii=False)


class OverlayClient:
    """One running client with the fixture main page and probed overlay pages."""

    def __init__(self, desktop, labels, home=None):
        self.desktop = desktop
        self.client = Client(desktop, home=home)
        self.main = self.client.navigate_main(BACKDROP)
        self.labels = labels
        for label in labels:
            self.attach_probe(label)

    def attach_probe(self, label):
        page = self.client.wait_loaded(label)
        for domain in ("Page", "Runtime", "Log"):
            page.call(f"{domain}.enable")
        page.call("Page.addScriptToEvaluateOnNewDocument", source=PROBE)
        self.reload(label)

    def page(self, label):
        return self.client.page(label)

    def reload(self, label):
        """Reloads an overlay page and waits until its frame has finished starting."""
        page = self.page(label)
        page.evaluate("window.__e2eBeforeReload = true")
        page.call("Page.reload")
        started = ("!window.__e2eBeforeReload && document.readyState === 'complete' && !!window.__e2e"
                   " && window.__e2e.calls.includes('listen harrowdeck://moved')")
        wait_for(lambda: page.evaluate(started), 30, what=f"{label} reloaded and its frame started")
        self.sync(label)

    def calls(self, label):
        return self.page(label).evaluate("window.__e2e.calls")

    def refuse(self, label, *calls):
        """Makes the page's calls (command names, or "listen " and an event name) fail."""
        self.page(label).evaluate(f"{js(list(calls))}.forEach(c => window.__e2e.refuse.add(c))")

    def reload_refusing(self, label, *calls):
        """Reloads the page with the calls failing from its first script on."""
        self.page(label).evaluate(f"sessionStorage.setItem('e2e-refuse-next-load', {js(js(list(calls)))})")
        self.reload(label)

    def invoke_main(self, command, args=None):
        return self.main.evaluate(invoke_js(command, args))

    def sync(self, label):
        """Returns once every event sent to the page before this call has been handled:
        the answer of a call travels behind them on the page's channel."""
        self.page(label).evaluate("window.__HARROWDECK__.invoke('plugin:app|version').then(() => true)")

    def push(self, label, command, args):
        reply = self.invoke_main(command, args)
        self.sync(label)
        return reply

    def emit_state(self, label, payload):
        """The state event with any payload, as another local page could emit it."""
        self.page(label).evaluate(
            f"window.__HARROWDECK__.event.emit({js(STATE_EVENTS[label])}, {js(payload)}).then(() => true)")

    def show(self, label, visible=True):
        reply = self.invoke_main(VISIBILITY_COMMANDS[label], {"visible": visible})
        if reply != ["ok", visible]:
            raise AssertionError(f"{label}: {reply}")
        wait_for(lambda: self.client.mapped(label) == visible, 15, what=f"{label} mapped={visible}")
        self.sync(label)

    def evaluate(self, label, expression):
        return self.page(label).evaluate(expression)

    def position(self, label):
        info = self.client.xinfo(label)
        return int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"])

    def policy_problems(self, label):
        """Violation events about refused scripts or styles, then the console's messages."""
        return self.policy_violations(label) + self.policy_console_messages(label)

    def policy_violations(self, label):
        return self.page(label).evaluate("window.__e2e.violations")

    def policy_console_messages(self, label):
        page = self.page(label)
        page.evaluate("1")  # collects what the engine reported meanwhile
        texts = []
        for event in page.events:
            method = event.get("method")
            if method == "Log.entryAdded":
                texts.append(event["params"]["entry"].get("text", ""))
            elif method == "Runtime.consoleAPICalled":
                texts.extend(str(a.get("value", a.get("description", ""))) for a in event["params"]["args"])
        return [t for t in texts if "Content Security Policy" in t or "Refused to" in t]

    def forget_policy_messages(self, label):
        """Drops the console messages the page has shown so far (after one provoked on purpose)."""
        page = self.page(label)
        page.evaluate("1")
        page.events.clear()

    def close(self):
        self.client.close()


def pixel(path, x, y):
    out = subprocess.run(["convert", path, "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
                         capture_output=True, text=True, check=True).stdout
    values = out.splitlines()[-1].split("(", 1)[1].split(")", 1)[0].split(",")
    return tuple(int(float(v)) for v in values[:3])


class OverlayPageTest(unittest.TestCase):
    """One client for the whole class; LABELS names the overlay pages it probes, each shown
    before every test. A page's test sets LABEL, its update command and VIEW, a script that
    reads the page's rendering. No test may provoke a refusal of the pages' policy unless it
    forgets it again."""

    LABELS = ()
    LABEL = None
    UPDATE_COMMAND = None
    VIEW = None

    def view(self):
        return self.app.evaluate(self.LABEL, self.VIEW)

    def update(self, payload):
        """Pushes a state from the main page and answers the page's rendering of it."""
        self.assertEqual(self.app.push(self.LABEL, self.UPDATE_COMMAND, {"payload": payload}), ["ok", None])
        return self.view()

    def setUp(self):
        cls = type(self)
        self.first_on_client, cls.client_used = not cls.client_used, True
        for label in self.LABELS:
            self.app.show(label)

    def tearDown(self):
        self.assert_policy_kept()

    def start_from_a_fresh_client(self):
        """For a test of what a start shows: a new client on the same profile, unless this test
        is the first on the running one."""
        if not self.first_on_client:
            self.restart()

    @classmethod
    def setUpClass(cls):
        cls.client_used = False
        cls.server = FixtureServer(8000)
        cls.desktop = Desktop()
        # The client's profile, kept for a restart within the class.
        cls.home = tempfile.mkdtemp(prefix="harrowdeck-home-")
        try:
            # The pointer away from the overlays, so that none of them is hovered.
            cls.desktop.x("xdotool", "mousemove", "3", "700", check=True)
            cls.app = OverlayClient(cls.desktop, cls.LABELS, home=cls.home)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "app", None):
            cls.app.close()
        cls.desktop.close()
        cls.server.close()
        shutil.rmtree(cls.home, ignore_errors=True)

    @classmethod
    def restart(cls):
        """Ends the client and starts it again with the same profile."""
        cls.app.close()
        cls.app = None
        cls.app = OverlayClient(cls.desktop, cls.LABELS, home=cls.home)

    def assert_backdrop_shows_at(self, label, offsets):
        """Takes a screenshot and checks that the points (relative to the window's top-left
        corner) show the main window's stripes through the transparent overlay."""
        x, y = self.app.position(label)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "screen.png")

            def corners():
                self.desktop.screenshot(path)
                return [pixel(path, x + dx, y + dy) for dx, dy in offsets]

            # A window that was just mapped or resized may show one opaque frame before the
            # compositor has the page's transparent one: look again for a few seconds.
            try:
                wait_for(lambda: all(c in BACKDROP_COLOURS for c in corners()), 5, interval=0.25,
                         what="backdrop through the corners")
            except Timeout:
                pass
            for (dx, dy), colour in zip(offsets, corners()):
                self.assertIn(colour, BACKDROP_COLOURS, f"{label} at +{dx},+{dy}")

    def assert_settles(self, label, expression, expected, timeout=5):
        """For computed values that pass through a transition."""
        try:
            wait_for(lambda: self.app.evaluate(label, expression) == expected, timeout, what=expression)
        except Timeout:
            self.assertEqual(self.app.evaluate(label, expression), expected)

    def assert_policy_kept(self):
        for label in self.LABELS:
            self.assertEqual(self.app.policy_problems(label), [], label)
