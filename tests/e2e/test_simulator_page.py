"""The simulator overlay page in the real client: states pushed by a fixture main page with
update_simulator_state, the mode choice and its stored value across a restart, and the
two views with the window sizes they set."""

import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Client, DesktopTestCase, wait_for  # noqa: E402

DRIVER = "http://127.0.0.1:8000/overlay-driver.html"
MODE_KEY = "tqh-simulator-overlay-mode-v1"
MODES = ["radar", "protection", "torpedoes"]


def panel(mode, metrics=(), **fields):
    base = {"id": mode, "label": f"{mode} label", "headline": f"{mode} headline", "status": f"{mode} status",
            "metrics": [{"label": label, "value": value, "tone": tone} for label, value, tone in metrics]}
    base.update(fields)
    return base


def state(*panels, selected="radar", active=False, **fields):
    base = {"active": active, "selectedMode": selected, "ship": "Kestrel", "target": "Brandung", "url": "",
            "panels": list(panels)}
    base.update(fields)
    return base


RENDER = """(() => {
    const text = (id) => document.getElementById(id).textContent;
    const buttons = [...document.querySelectorAll('[data-simulator-mode]')];
    return {
        mode: localStorage.getItem('tqh-simulator-overlay-mode-v1'),
        active: buttons.filter(b => b.classList.contains('is-active')).map(b => b.dataset.simulatorMode),
        pressed: buttons.map(b => b.getAttribute('aria-pressed')),
        enabled: buttons.filter(b => !b.disabled).map(b => b.dataset.simulatorMode),
        state: [document.querySelector('main').dataset.state, text('simulator-overlay-state')],
        context: [text('simulator-overlay-ship'), text('simulator-overlay-target')],
        panel: [text('simulator-overlay-label'), text('simulator-overlay-headline'), text('simulator-overlay-status')],
        metrics: [...document.querySelectorAll('#simulator-overlay-metrics > div')].map(d =>
            [d.querySelector('dt').textContent, d.querySelector('dd').textContent, d.dataset.tone ?? null]),
        emptyShown: !document.getElementById('simulator-overlay-empty').hidden,
        listShown: !document.getElementById('simulator-overlay-metrics').hidden,
        open: [document.getElementById('simulator-overlay-open').disabled,
               document.getElementById('simulator-overlay-open').dataset.url ?? null],
    };
})()"""


class SimulatorPageCase(DesktopTestCase):
    home = None

    @classmethod
    def start_client(cls):
        cls.client = Client(cls.desktop, home=cls.home)
        cls.main = cls.client.navigate_main(DRIVER)
        cls.page = cls.client.wait_loaded("simulator-overlay")
        # The page has rendered once its start has run: the mode is stored after every render.
        wait_for(lambda: cls.page.evaluate(f"localStorage.getItem('{MODE_KEY}')") is not None, 10,
                 what="first render")

    def push(self, payload):
        reply = self.main.evaluate(f"call('update_simulator_state', {{payload: {json.dumps(payload)}}})")
        self.assertEqual(reply, ["ok", None])

    def render(self):
        return self.page.evaluate(RENDER)

    def wait_render(self, **expected):
        def matches():
            current = self.render()
            return all(current[k] == v for k, v in expected.items())
        wait_for(matches, 10, what=f"render with {expected} (now {self.render()})")
        return self.render()

    def click_mode(self, mode):
        self.page.evaluate(f"document.querySelector('[data-simulator-mode={mode}]').click()")

    def size(self):
        info = self.client.xinfo("simulator-overlay")
        return int(info["Width"]), int(info["Height"])

    def wait_size(self, expected):
        wait_for(lambda: self.size() == expected, 10, what=f"window size {expected} (now {self.size()})")


class SimulatorPageTest(SimulatorPageCase):
    @classmethod
    def set_up_class(cls):
        cls.client_used = False
        cls.start_client()

    def setUp(self):
        cls = type(self)
        self.first_on_client, cls.client_used = not cls.client_used, True
        self.main.evaluate("window.openRequests = []; true")

    def test_first_start_renders_the_default_record(self):
        # A client with a profile of its own, unless this test is the first on the running one.
        if not self.first_on_client:
            self.client.close()
            type(self).start_client()
        self.assertEqual(self.render(), {
            "mode": "radar", "active": ["radar"], "pressed": ["true", "false", "false"], "enabled": [],
            "state": ["idle", "BEREITSCHAFT"], "context": ["KEIN SCHIFF GELADEN", "Kein Gegnerprofil"],
            "panel": ["SIMULATOR", "Schiffswerkstatt oeffnen", "Noch keine Analyse geladen."],
            "metrics": [], "emptyShown": True, "listShown": False, "open": [True, ""],
        })
        self.assertEqual(self.page.evaluate("document.querySelector('main').dataset.view"), "expanded")
        self.assertEqual(self.main.evaluate("call('set_simulator_overlay_visible', {visible: true})"), ["ok", True])
        wait_for(lambda: self.client.mapped("simulator-overlay"), 10, what="simulator shown")
        self.wait_size((500, 390))

    def test_mode_choice(self):
        # (mode chosen before, pushed state, mode shown afterwards)
        cases = [
            ("radar", state(panel("radar"), panel("protection"), selected="protection"), "radar"),
            ("radar", state(panel("protection"), panel("torpedoes"), selected="torpedoes"), "torpedoes"),
            ("radar", state(panel("protection"), panel("torpedoes"), selected="radar"), "protection"),
            ("torpedoes", state(selected="protection"), "torpedoes"),
            ("torpedoes", state(*[panel(m) for m in MODES], selected="radar"), "torpedoes"),
        ]
        for before, payload, after in cases:
            with self.subTest(before=before, panels=[p["id"] for p in payload["panels"]],
                              selected=payload["selectedMode"]):
                self.push(state(*[panel(m) for m in MODES]))
                self.wait_render(enabled=MODES)
                self.click_mode(before)
                self.wait_render(mode=before, active=[before])
                self.push(payload)
                offered = [m for m in MODES if m in {p["id"] for p in payload["panels"]}]
                shown = self.wait_render(enabled=offered, mode=after)
                self.assertEqual(shown["active"], [after])
                self.assertEqual(shown["pressed"], ["true" if m == after else "false" for m in MODES])
                expected_panel = [f"{after} label", f"{after} headline", f"{after} status"] if offered else \
                    ["SIMULATOR", "Schiffswerkstatt oeffnen", "Noch keine Analyse geladen."]
                self.assertEqual(shown["panel"], expected_panel)

        # A disabled mode button changes nothing.
        self.push(state(panel("radar")))
        self.wait_render(enabled=["radar"], mode="radar")
        self.click_mode("torpedoes")
        self.assertEqual(self.render()["mode"], "radar")

    def test_live_state_metrics_and_literal_texts(self):
        markup = '<img src=x onerror="window.injected=1"><b>fett</b> &amp;'
        short = "<b>fett</b> &amp; <i>x</i>"
        metrics = [("Reichweite", "12,4 km", "ok"), ("Tarnung", "schwach", "warning"), (short, short, ""),
                   ("Treffer", "3", "danger"), ("Leer", "–", "muted")]
        self.push(state(panel("radar", metrics, headline=markup), panel("protection"), active=True,
                        ship="<script>alert(1)</script>", url="  http://127.0.0.1:8000/werft  "))
        shown = self.wait_render(state=["active", "LIVE"])
        self.assertEqual(shown["context"], ["<script>alert(1)</script>", "Brandung"])
        self.assertEqual(shown["panel"], ["radar label", markup, "radar status"])
        self.assertEqual(shown["metrics"], [["Reichweite", "12,4 km", "ok"], ["Tarnung", "schwach", "warning"],
                                            [short, short, None], ["Treffer", "3", "danger"],
                                            ["Leer", "–", "muted"]])
        self.assertEqual([shown["emptyShown"], shown["listShown"]], [False, True])
        self.assertEqual(shown["open"], [False, "http://127.0.0.1:8000/werft"])
        self.assertEqual(self.page.evaluate("[document.querySelectorAll('main img, main script, main i, main dl b').length, "
                                            "window.injected === 1]"), [0, False])
        colours = self.page.evaluate("[...document.querySelectorAll('#simulator-overlay-metrics dd')]"
                                     ".map(e => getComputedStyle(e).color)")
        self.assertEqual(colours[:2], ["rgb(101, 230, 154)", "rgb(242, 191, 74)"])

        # The protection panel has no values: the note takes the list's place.
        self.click_mode("protection")
        shown = self.wait_render(mode="protection")
        self.assertEqual([shown["metrics"], shown["emptyShown"], shown["listShown"]], [[], True, False])
        # Not live: the same panel without `active`.
        self.push(state(panel("radar", metrics), panel("protection"), active=False))
        self.wait_render(state=["idle", "BEREITSCHAFT"])
        # Live without panels stays in readiness.
        self.push(state(active=True))
        self.wait_render(state=["idle", "BEREITSCHAFT"], enabled=[])

    def test_long_texts_are_cut(self):
        ship = "S" * 140
        value = "W" * 100
        self.push(state(panel("radar", [("L" * 52, value, "ok")]), ship=ship, target="T" * 140))
        self.wait_render(context=[ship, "T" * 140])
        cut = self.page.evaluate("""[
            document.getElementById('simulator-overlay-ship'),
            document.getElementById('simulator-overlay-target'),
            document.querySelector('#simulator-overlay-metrics dt'),
            document.querySelector('#simulator-overlay-metrics dd'),
        ].map(e => [e.scrollWidth > e.clientWidth, getComputedStyle(e).textOverflow])""")
        self.assertEqual(cut, [[True, "ellipsis"]] * 4)
        # Nothing widens the page beyond its window.
        self.assertEqual(self.page.evaluate("document.documentElement.scrollWidth <= innerWidth"), True)

    def test_open_button(self):
        self.push(state(panel("radar"), url="   "))
        self.assertEqual(self.wait_render(context=["Kestrel", "Brandung"])["open"], [True, ""])
        self.push(state(panel("radar"), url=" http://127.0.0.1:8000/werft/9 "))
        self.wait_render(open=[False, "http://127.0.0.1:8000/werft/9"])
        probe = self.page.evaluate("window.__HARROWDECK__.invoke('open_main_resource', {url: 'https://fremd.invalid/'})"
                                   ".then(() => '', e => String(e))")
        self.assertEqual(probe, "Die Zieladresse gehoert nicht zum Torvane Harrowdeck.")
        self.page.evaluate("document.getElementById('simulator-overlay-open').click()")
        wait_for(lambda: self.main.evaluate("openRequests") == ["http://127.0.0.1:8000/werft/9"], 5,
                 what="navigation request in the main page")

    def test_views_and_window_sizes(self):
        self.assertEqual(self.main.evaluate("call('set_simulator_overlay_visible', {visible: true})"), ["ok", True])
        self.wait_size((500, 390))
        self.page.evaluate("document.getElementById('simulator-overlay-collapse').click()")
        self.wait_size((76, 76))
        self.assertEqual(self.page.evaluate("document.querySelector('main').dataset.view"), "collapsed")
        # A state and a hide and show keep the tile.
        self.push(state(panel("radar")))
        self.assertEqual(self.main.evaluate("call('set_simulator_overlay_visible', {visible: false})"),
                         ["ok", False])
        wait_for(lambda: not self.client.mapped("simulator-overlay"), 10, what="hidden")
        self.assertEqual(self.main.evaluate("call('set_simulator_overlay_visible', {visible: true})"), ["ok", True])
        wait_for(lambda: self.client.mapped("simulator-overlay"), 10, what="shown")
        self.assertEqual(self.size(), (76, 76))
        self.assertEqual(self.page.evaluate("document.querySelector('main').dataset.view"), "collapsed")
        self.page.evaluate("document.getElementById('simulator-overlay-launch').click()")
        self.wait_size((500, 390))
        self.assertEqual(self.page.evaluate("document.querySelector('main').dataset.view"), "expanded")

    def test_odd_payloads_render_as_an_empty_state(self):
        self.push(state(panel("radar", [("A", "1", "ok")]), active=True))
        self.wait_render(state=["active", "LIVE"])
        for payload in (None, "text", 7, [True, "torpedoes"]):
            self.page.evaluate(f"window.__HARROWDECK__.event.emit('tqh://simulator-state', {json.dumps(payload)})")
            shown = self.wait_render(state=["idle", "BEREITSCHAFT"], enabled=[])
            self.assertEqual(shown["context"], ["KEIN SCHIFF GELADEN", "Kein Gegnerprofil"])
            self.push(state(panel("radar", [("A", "1", "ok")]), active=True))
            self.wait_render(state=["active", "LIVE"])


class SimulatorModeRestartTest(SimulatorPageCase):
    """The chosen mode outlives the process: a second client with the same profile starts in it."""

    @classmethod
    def set_up_class(cls):
        cls.home = tempfile.mkdtemp(prefix="harrowdeck-home-")

    def stored_on_disk(self, value):
        for folder, _, files in os.walk(self.home):
            if "Local Storage" not in folder:
                continue
            for name in files:
                with open(os.path.join(folder, name), "rb") as f:
                    if MODE_KEY.encode() in (data := f.read()) and value in data:
                        return True
        return False

    def test_stored_mode_survives_a_restart(self):
        self.start_client()
        self.push(state(*[panel(m) for m in MODES]))
        self.wait_render(enabled=MODES)
        self.click_mode("torpedoes")
        self.wait_render(mode="torpedoes")
        # The engine writes its local storage to disk a few seconds after a change; the client
        # is ended by a signal, so wait until the mode is on disk.
        wait_for(lambda: self.stored_on_disk(b"torpedoes"), 30, interval=0.5, what="mode written to disk")
        self.client.close()

        self.start_client()
        # The default record has no panels: the stored mode stays; then a state with all three
        # panels shows torpedoes, whatever it selects.
        shown = self.wait_render(enabled=[])
        self.assertEqual([shown["mode"], shown["active"]], ["torpedoes", ["torpedoes"]])
        self.push(state(*[panel(m) for m in MODES], selected="radar"))
        shown = self.wait_render(enabled=MODES)
        self.assertEqual([shown["mode"], shown["panel"][1]], ["torpedoes", "torpedoes headline"])


if __name__ == "__main__":
    unittest.main()
