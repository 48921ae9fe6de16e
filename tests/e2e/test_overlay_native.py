"""Overlay windows driven by the main page: sizes, showing without focus, closing."""

import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Client, DesktopTestCase, client_version, invoke_js, wait_for  # noqa: E402

RADIO = {"state": "receive", "stateLabel": "EMPFANG", "operation": "KOELVERBUND / LAGE", "channel": "KANAL 1",
         "channelColor": "#ff3040", "messageLabel": "LEITSTAND", "message": "eins\nzwei\ndrei",
         "messageFontSize": 16}


class OverlayNativeTest(DesktopTestCase):
    """Each test has a client of its own: what a window showed before is part of its state."""

    def setUp(self):
        self.client = Client(self.desktop)
        self.addCleanup(self.client.close)
        self.main = self.client.navigate_main("http://127.0.0.1:8000/main.html")
        # The load of an overlay page tells main the overlay's visibility: a call from the page
        # travels behind its load, and one from main behind that notice; only then does main
        # start to record.
        for label in ("overlay", "role-overlay"):
            page = self.client.wait_loaded(label)
            page.evaluate("window.__HARROWDECK__.invoke('plugin:app|version').then(() => true)")
        # The main page records what reaches it, as the service's page would.
        self.main.evaluate("""(async () => {
            await window.__HARROWDECK__.invoke('get_desktop_bridge_status');
            window.seen = [];
            for (const name of ['tqh-desktop-overlay-visibility', 'tqh-desktop-role-overlay-visibility'])
                window.addEventListener(name, e => window.seen.push(['dom', name, e.detail]));
            for (const name of ['tqh://radio-overlay-visibility', 'tqh://role-overlay-visibility'])
                await window.__HARROWDECK__.event.listen(name, m => window.seen.push(['event', name, m.payload]));
        })()""")

    def show_radio(self):
        self.assertEqual(self.call("set_radio_overlay_visible", {"visible": True}), ["ok", True])
        wait_for(lambda: self.client.mapped("overlay"), 10, what="overlay mapped")

    def call(self, command, args=None):
        return self.main.evaluate(invoke_js(command, args))

    def test_update_sizes_the_hidden_radio_window(self):
        # Never shown yet: the window is shown at the size the update gave it.
        self.assertEqual(self.call("update_radio_state", {"payload": RADIO}), ["ok", None])
        self.assertFalse(self.client.mapped("overlay"))
        self.assertEqual(self.call("set_radio_overlay_visible", {"visible": True}), ["ok", True])
        wait_for(lambda: self.client.mapped("overlay"), 10, what="overlay mapped")
        # Three lines at 16 px: 2 x (16 x 1.42) + 122 = 167.44 logical pixels.
        wait_for(lambda: (self.client.xinfo("overlay")["Width"], self.client.xinfo("overlay")["Height"]) == ("460", "167"),
                 10, what="460 x 167")
        # Hidden again, its X window takes the next size at once.
        self.assertEqual(self.call("set_radio_overlay_visible", {"visible": False}), ["ok", False])
        wait_for(lambda: not self.client.mapped("overlay"), 10, what="overlay hidden")
        one_line = dict(RADIO, message="kurz")
        self.assertEqual(self.call("update_radio_state", {"payload": one_line}), ["ok", None])
        wait_for(lambda: self.client.xinfo("overlay")["Height"] == "138", 10, what="one line: 138")
        self.assertFalse(self.client.mapped("overlay"))

    def test_show_without_taking_focus_and_notify_main(self):
        self.desktop.x("xdotool", "windowactivate", "--sync", str(int(self.client.window_id("main"), 16)))
        wait_for(lambda: self.client.active_window_title() == "Torvane Harrowdeck", 10, what="main active")
        self.assertEqual(self.call("set_radio_overlay_visible", {"visible": True}), ["ok", True])
        wait_for(lambda: self.client.mapped("overlay"), 10, what="overlay mapped")
        time.sleep(0.5)
        self.assertEqual(self.client.active_window_title(), "Torvane Harrowdeck")
        state = self.client.net_wm_state("overlay")
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", state)
        self.assertIn("_NET_WM_STATE_ABOVE", state)
        seen = wait_for(lambda: len(self.main.evaluate("window.seen")) >= 2 and self.main.evaluate("window.seen"), 10,
                        what="notices")
        self.assertEqual(seen, [["event", "tqh://radio-overlay-visibility", {"visible": True}],
                                ["dom", "tqh-desktop-overlay-visibility", {"visible": True}]])
        # The bridge status tells the shown overlay, its ten keys in their order.
        status = self.main.evaluate("window.__HARROWDECK__.invoke('get_desktop_bridge_status')"
                                    ".then(s => Object.entries(s))")
        self.assertEqual(status, [["ready", True], ["nativeInput", True], ["overlayVisible", True],
                                  ["roleOverlayVisible", False], ["routeOverlayVisible", False],
                                  ["searchOverlayVisible", False], ["simulatorOverlayVisible", False],
                                  ["searchOverlayAvailable", True], ["searchOverlayNativeVisible", False],
                                  ["version", client_version()]])

    def test_closing_an_overlay_hides_it_and_tells_main(self):
        self.assertEqual(self.call("set_role_overlay_visible", {"visible": True}), ["ok", True])
        wait_for(lambda: self.client.mapped("role-overlay"), 10, what="role overlay mapped")
        self.main.evaluate("window.seen.length = 0")
        self.desktop.x("wmctrl", "-i", "-c", self.client.window_id("role-overlay"))
        wait_for(lambda: not self.client.mapped("role-overlay"), 10, what="role overlay hidden")
        seen = wait_for(lambda: len(self.main.evaluate("window.seen")) >= 2 and self.main.evaluate("window.seen"), 10,
                        what="hidden notices")
        self.assertIn(["event", "tqh://role-overlay-visibility", {"visible": False}], seen)
        self.assertIn(["dom", "tqh-desktop-role-overlay-visibility", {"visible": False}], seen)
        self.assertTrue(self.client.alive())
        # Toggling again shows it: the flag was cleared by the close.
        self.assertEqual(self.call("toggle_role_overlay"), ["ok", True])
        wait_for(lambda: self.client.mapped("role-overlay"), 10, what="shown again")

    def test_bad_payloads_change_nothing(self):
        # The shown window, one line high: most payloads below carry the three lines of RADIO.
        self.show_radio()
        before = self.client.xinfo("overlay")["Height"]
        cases = [None, 5, "text", [], {"state": "ready"}, dict(RADIO, messageFontSize=16.5),
                 dict(RADIO, messageFontSize=300), dict(RADIO, message=None)]
        for payload in cases:
            kind, reason = self.call("update_radio_state", {"payload": payload})
            self.assertEqual(kind, "err", json.dumps(payload)[:60])
            self.assertTrue(reason.startswith("invalid args `payload` for command `update_radio_state`: "), reason)
        self.assertEqual(self.client.xinfo("overlay")["Height"], before, "a refused payload resized the window")
        # Far over the message's limit, within the largest call the transport lets through.
        huge = dict(RADIO, message="x" * 900_000)
        self.assertEqual(self.call("update_radio_state", {"payload": huge}), ["ok", None])
        self.assertTrue(self.client.alive())


if __name__ == "__main__":
    unittest.main()
