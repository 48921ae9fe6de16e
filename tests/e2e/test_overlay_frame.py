"""The frame shared by the overlay pages, in the real client: the work-area test, restoring
and saving the window position, dragging, the close button and its fallback, a refused
state listener, positions kept across a restart, and the content-security policy."""

import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import wait_for  # noqa: E402
from overlay_pages import STORAGE_KEYS, OverlayPageTest, js  # noqa: E402

RADIO = "overlay"
LABELS = ("overlay", "role-overlay", "route-overlay")


def frame_module_url(app):
    """The frame module's tagged address: the engine names every script the page has parsed
    when its debugger is switched on (a page's resource list may have let go of it)."""
    page = app.page(RADIO)
    seen = len(page.events)
    page.call("Debugger.enable")
    page.call("Debugger.disable")
    (url,) = {e["params"]["url"] for e in page.events[seen:]
              if e.get("method") == "Debugger.scriptParsed" and "/assets/overlayFrame-" in e["params"]["url"]}
    return url


def stored(app, label):
    return app.evaluate(label, f"localStorage.getItem({js(STORAGE_KEYS[label])})")


def store(app, label, text):
    if text is None:
        app.evaluate(label, f"localStorage.removeItem({js(STORAGE_KEYS[label])})")
    else:
        app.evaluate(label, f"localStorage.setItem({js(STORAGE_KEYS[label])}, {js(text)})")


def move_window(app, label, x, y):
    """Moves the window from outside, as a window manager or the user would."""
    app.desktop.x("xdotool", "windowmove", app.client.window_id(label), str(x), str(y), check=True)
    wait_for(lambda: app.position(label) == (x, y), 10, what=f"{label} at {x},{y}")


def wait_saved(app, label, x, y):
    wait_for(lambda: stored(app, label) == json.dumps({"x": x, "y": y}, separators=(",", ":")), 10,
             what=f"{label} saved at {x},{y}")


class OverlayFrameTest(OverlayPageTest):
    LABELS = LABELS

    def header_point(self, label, selector):
        """The screen point at the middle of an element of the page."""
        x, y = self.app.position(label)
        dx, dy = self.app.evaluate(label, f"""(() => {{
            const r = document.querySelector({js(selector)}).getBoundingClientRect();
            return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; }})()""")
        return x + dx, y + dy

    def only_window_under_the_pointer(self, label, x, y):
        """Places the window, and the other overlays out of its way."""
        corners = iter([(1450, 60), (1450, 860)])
        for other in LABELS:
            if other != label:
                move_window(self.app, other, *next(corners))
        move_window(self.app, label, x, y)

    def record_pointer_downs(self, label):
        self.app.evaluate(label, """window.__downs = [];
            document.addEventListener('pointerdown', (e) => window.__downs.push(e.button)); true""")

    def test_positions_survive_a_restart(self):
        places = {"overlay": (120, 90), "role-overlay": (900, 140), "route-overlay": (1300, 520)}
        for label, (x, y) in places.items():
            self.app.show(label)
            move_window(self.app, label, x, y)
            wait_saved(self.app, label, x, y)
        # The engine writes its storage to disk shortly after a change.
        texts = [json.dumps({"x": x, "y": y}, separators=(",", ":")).encode() for x, y in places.values()]

        def on_disk():
            blob = b""
            for root, _, files in os.walk(os.path.join(self.home, "data")):
                if "Local Storage" in root:
                    for name in files:
                        with open(os.path.join(root, name), "rb") as f:
                            blob += f.read()
            return all(text in blob for text in texts)

        wait_for(on_disk, 60, what="positions written to disk")  # later on a busy machine
        self.restart()
        for label, place in places.items():
            self.app.show(label)
            wait_for(lambda: self.app.position(label) == place, 10, what=f"{label} restored at {place}")

    def test_work_area_rule(self):
        one = [{"workArea": {"position": {"x": 0, "y": 0}, "size": {"width": 1920, "height": 1040}}}]
        two = one + [{"workArea": {"position": {"x": 1920, "y": 0}, "size": {"width": 1280, "height": 1024}}}]
        radio = {"right": 48, "bottom": 32, "left": 96, "top": 48}
        search = {"right": 72, "bottom": 48, "left": 144, "top": 72}
        cases = [
            # (point, monitors, margins, passes)
            ((100, 100), one, radio, True),
            ((1871, 100), one, radio, True),
            ((1872, 100), one, radio, False),
            ((100, 1007), one, radio, True),
            ((100, 1008), one, radio, False),
            ((-95, 100), one, radio, True),
            ((-96, 100), one, radio, False),
            ((100, -47), one, radio, True),
            ((100, -48), one, radio, False),
            ((2500, 500), one, radio, False),
            ((2500, 500), two, radio, True),
            ((1900, 900), two, radio, True),
            ((1900, 1000), two, radio, False),
            ((-143, 100), one, search, True),
            ((-144, 100), one, search, False),
            ((1847, 100), one, search, True),
            ((1848, 100), one, search, False),
        ]
        got = self.app.evaluate(RADIO, f"""import({js(frame_module_url(self.app))}).then((frame) => {js(cases)}.map(
            ([[x, y], monitors, margins]) => frame.fitsSomeWorkArea({{x, y}}, monitors, margins)))""")
        self.assertEqual([(c[0], c[1] is two, c[3]) for c in cases],
                         [(c[0], c[1] is two, g) for c, g in zip(cases, got)])

    def test_restore_at_load(self):
        label = RADIO
        (monitor,) = self.app.evaluate(label, "window.__HARROWDECK__.invoke('plugin:window|available_monitors')")
        area = monitor["workArea"]
        right = area["position"]["x"] + area["size"]["width"] - 48
        bottom = area["position"]["y"] + area["size"]["height"] - 32
        cases = [
            # (stored text, position after the load or None for "not moved", key kept)
            ('{"x":100,"y":120}', (100, 120), True),
            (json.dumps({"x": right - 1, "y": 120}), (right - 1, 120), True),
            (json.dumps({"x": right, "y": 120}), None, True),
            (json.dumps({"x": 200, "y": bottom}), None, True),
            ('{"x":-95,"y":120}', (-95, 120), True),
            ('{"x":-96,"y":120}', None, True),
            ('{"x":200,"y":-47}', (200, -47), True),
            ("kein JSON", None, False),
            ("{\"x\":100,", None, False),
            ("null", None, True),
            ("", None, True),
            ("{}", None, True),
            ('{"x":"100","y":"120"}', None, True),
            ("[100,120]", None, True),
        ]
        for number, (text, expected, kept) in enumerate(cases):
            with self.subTest(stored=text):
                parked = (640 + number, 410)  # a new place each time, so that the move is saved
                move_window(self.app, label, *parked)
                wait_saved(self.app, label, *parked)
                store(self.app, label, text)
                self.app.reload(label)
                if expected:
                    wait_for(lambda: self.app.position(label) == expected, 10, what=f"restored at {expected}")
                else:
                    self.assertEqual(self.app.position(label), parked)
                if expected:
                    # The move to the stored place may reach the page's move handler late (the
                    # window system reports it when it likes), which saves the same place again.
                    self.assertEqual(json.loads(stored(self.app, label)), json.loads(text))
                else:
                    self.assertEqual(stored(self.app, label), text if kept else None)
                self.assertEqual("plugin:window|set_position" in self.app.calls(label), expected is not None)

    def test_failed_monitor_query_or_move_keeps_the_saved_position(self):
        label = "role-overlay"
        for refused in ("plugin:window|available_monitors", "plugin:window|set_position"):
            with self.subTest(refused=refused):
                move_window(self.app, label, 500, 300)
                wait_saved(self.app, label, 500, 300)
                store(self.app, label, '{"x":150,"y":160}')
                self.app.reload_refusing(label, refused)
                self.assertIn(refused, self.app.calls(label))
                self.assertEqual(self.app.position(label), (500, 300))
                self.assertEqual(stored(self.app, label), '{"x":150,"y":160}')
                # Saving works all the same.
                move_window(self.app, label, 520, 310)
                wait_saved(self.app, label, 520, 310)

    def test_moves_are_saved_once_after_the_last(self):
        label = "route-overlay"
        move_window(self.app, label, 300, 250)
        wait_saved(self.app, label, 300, 250)
        self.app.evaluate(label, f"""(() => {{
            window.__writes = [];
            const set = Storage.prototype.setItem;
            Storage.prototype.setItem = function (key, value) {{
                if (key === {js(STORAGE_KEYS[label])}) window.__writes.push(value);
                return set.call(this, key, value);
            }};
            const api = window.__HARROWDECK__;
            return Promise.all(Array.from({{ length: 10 }}, (_, n) =>
                api.invoke('plugin:window|set_position', {{ value: {{ type: 'Physical', x: 310 + n, y: 260 + n }} }})));
        }})()""")
        wait_saved(self.app, label, 319, 269)
        self.assertEqual(self.app.evaluate(label, "window.__writes"), ['{"x":319,"y":269}'])

    def test_drag_with_the_main_button_only(self):
        label = RADIO
        self.only_window_under_the_pointer(label, 400, 300)
        self.record_pointer_downs(label)
        desktop = self.app.desktop

        # The main button on the close button, and the secondary button on the header: no drag.
        for selector, button in (("#overlay-close", "1"), (".overlay-brand", "3")):
            x, y = self.header_point(label, selector)
            desktop.x("xdotool", "mousemove", str(x), str(y), check=True)
            desktop.x("xdotool", "mousedown", button, check=True)
            desktop.x("xdotool", "mousemove", str(x + 150), str(y + 90), check=True)
            desktop.x("xdotool", "mouseup", button, check=True)
            desktop.x("xdotool", "mousemove", "3", "700", check=True)
        wait_for(lambda: self.app.evaluate(label, "window.__downs") == [0, 2], 10, what="both presses seen")
        desktop.x("xdotool", "key", "Escape", check=True)  # the engine's context menu of the secondary press

        self.assertNotIn("plugin:window|start_dragging", self.app.calls(label))
        self.assertEqual(self.app.position(label), (400, 300))
        self.assertTrue(self.app.client.mapped(label))

        # The main button on the header moves the window with the pointer; the place is saved.
        x, y = self.header_point(label, "#overlay-state")
        desktop.x("xdotool", "mousemove", str(x), str(y), check=True)
        desktop.x("xdotool", "mousedown", "1", check=True)
        wait_for(lambda: "plugin:window|start_dragging" in self.app.calls(label), 10, what="drag started")
        for step in range(1, 11):
            desktop.x("xdotool", "mousemove", str(x + 20 * step), str(y + 10 * step), check=True)
            time.sleep(0.03)  # pointer motion for the window manager, not a timed check
        desktop.x("xdotool", "mouseup", "1", check=True)
        desktop.x("xdotool", "mousemove", "3", "700", check=True)
        wait_for(lambda: self.app.position(label) == (600, 400), 10, what="window dragged")
        wait_saved(self.app, label, 600, 400)

    def test_close_button_and_its_fallback(self):
        label = "role-overlay"
        self.app.show(label)
        self.only_window_under_the_pointer(label, 600, 500)
        self.app.main.evaluate("""window.__notices = [];
            window.addEventListener('tqh-desktop-role-overlay-visibility', (e) => window.__notices.push(e.detail)); true""")
        desktop = self.app.desktop

        def click_close():
            x, y = self.header_point(label, "#role-overlay-close")
            desktop.x("xdotool", "mousemove", str(x), str(y), "click", "1", check=True)
            desktop.x("xdotool", "mousemove", "3", "700", check=True)

        click_close()
        wait_for(lambda: not self.app.client.mapped(label), 10, what="closed")
        self.assertEqual(self.app.main.evaluate("window.__notices"), [{"visible": False}])
        self.assertNotIn("plugin:window|hide", self.app.calls(label))

        # The close command refused: the page hides its own window; the main page is not told.
        self.app.show(label)
        self.app.refuse(label, "set_role_overlay_visible")
        click_close()
        wait_for(lambda: not self.app.client.mapped(label), 10, what="hidden by the page")
        self.assertIn("plugin:window|hide", self.app.calls(label))
        self.assertEqual(self.app.main.evaluate("window.__notices"), [{"visible": False}, {"visible": True}])
        self.app.show(label)

    def test_refused_listener_renders_once(self):
        cases = [
            (RADIO, "update_radio_state", {"state": "transmit", "stateLabel": "SENDEN", "operation": "Op",
                                           "channel": "Netz", "channelColor": "red", "messageLabel": "L",
                                           "message": "Neu"},
             """[document.querySelector('.overlay-shell').dataset.state, document.getElementById('overlay-state').textContent,
                 document.getElementById('overlay-channel').textContent, document.getElementById('overlay-message').textContent]""",
             ["ready", "BEREIT", "KEIN AKTIVES FUNKNETZ",
              "Der Funkleitstand ist noch nicht mit dem Desktop-Overlay verbunden."]),
            ("role-overlay", "update_role_state", {"active": True, "stateLabel": "AKTIV", "ship": "Kestrel",
                                                   "mode": "Einsatz", "role": "Navigator", "tasks": []},
             """[document.querySelector('.role-overlay-shell').dataset.state, document.getElementById('role-overlay-ship').textContent,
                 document.getElementById('role-overlay-role').textContent, document.getElementById('role-overlay-empty').textContent]""",
             ["inactive", "KEINE ROLLENLAGE", "Keine Rolle zugewiesen",
              "Aktuelle persönliche Aufgaben erscheinen hier automatisch."]),
            ("route-overlay", "update_route_state", {"active": True, "name": "Nordroute", "title": "Nach Norden"},
             """[document.querySelector('.route-overlay-shell').dataset.state, document.getElementById('route-overlay-name').textContent,
                 document.getElementById('route-overlay-title').textContent, document.getElementById('route-overlay-metrics').hidden]""",
             ["inactive", "KEINE AKTIVE ROUTE", "Route in den Navigationskarten auswählen", True]),
        ]
        for label, command, payload, view, expected in cases:
            with self.subTest(label=label):
                event = {"overlay": "tqh://radio-state", "role-overlay": "tqh://role-state",
                         "route-overlay": "tqh://route-state"}[label]
                self.app.reload_refusing(label, f"listen {event}")
                self.assertEqual(self.app.evaluate(label, view), expected)
                self.assertEqual(self.app.push(label, command, {"payload": payload}), ["ok", None])
                self.assertEqual(self.app.evaluate(label, view), expected)
                self.app.reload(label)
                self.app.push(label, command, {"payload": payload})
                self.assertNotEqual(self.app.evaluate(label, view), expected)

    def test_policy_kept(self):
        for label in LABELS:
            self.app.reload(label)
        self.assert_policy_kept()
        # Both halves of the probe see a refused inline style.
        self.app.evaluate(RADIO, "document.body.setAttribute('style', 'color: red'); true")
        wait_for(lambda: self.app.policy_violations(RADIO), 10, what="the violation event")
        wait_for(lambda: self.app.policy_console_messages(RADIO), 10, what="the console message")
        self.app.reload(RADIO)
        self.app.forget_policy_messages(RADIO)


if __name__ == "__main__":
    unittest.main()
