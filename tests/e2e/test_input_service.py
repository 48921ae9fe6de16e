"""Background input: keys and mouse buttons pressed while another application is in front
reach the main page, as the framework event and as the DOM event; nothing is sent while a
window of the client is in front, while the screen is blanked, or to a foreign page."""

import contextlib
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Client, DesktopTestCase, FixtureServer, invoke_js, wait_for  # noqa: E402

ADMITTED_MAIN = "http://127.0.0.1:8000/main.html"
FOREIGN_MAIN = "http://127.0.0.1:8001/main.html"

RECORDER = """(async () => {
    window.seen = [];
    window.addEventListener('tqh-desktop-radio-input', e => window.seen.push(['dom', e.detail]));
    try {
        await window.__HARROWDECK__.event.listen('tqh://radio-input', m => window.seen.push(['event', m.payload]));
        return 'listening';
    } catch (error) {
        return 'refused';
    }
})()"""


class OtherApplication:
    """A window of another program (xlogo) to put in front."""

    def __init__(self, desktop):
        self.desktop = desktop
        self.proc = subprocess.Popen(["xlogo", "-geometry", "300x300+1400+100"], env=desktop.env(),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.window = wait_for(lambda: desktop.x("xdotool", "search", "--name", "^xlogo$").split(), 10,
                               what="xlogo window")[0]

    def close(self):
        self.proc.terminate()
        with contextlib.suppress(Exception):
            self.proc.wait(5)


class InputServiceTest(DesktopTestCase):
    @classmethod
    def set_up_class(cls):
        cls.foreign = FixtureServer(8001)
        cls.closers.append(cls.foreign)
        cls.other = OtherApplication(cls.desktop)
        cls.closers.append(cls.other)
        cls.client = Client(cls.desktop)
        cls.client.wait_loaded("overlay")
        cls.main = cls.open_main(ADMITTED_MAIN)

    @classmethod
    def open_main(cls, url, listening="listening"):
        page = cls.client.navigate_main(url)
        if page.evaluate(RECORDER) != listening:
            raise AssertionError(f"the page at {url} is not {listening}")
        return page

    # --- helpers -----------------------------------------------------------------------
    def x(self, *args):
        self.desktop.x(*args, check=True)

    def activate(self, window, title):
        self.x("xdotool", "windowactivate", "--sync", window)
        wait_for(lambda: self.client.active_window_title() == title, 10, what=f"{title} in front")

    def activate_other(self):
        self.activate(self.other.window, "xlogo")
        # Keep the pointer on the other program, so a click does not bring the client forward.
        self.x("xdotool", "mousemove", "--window", self.other.window, "150", "150")

    def activate_main(self):
        self.activate(str(int(self.client.window_id("main"), 16)), "Torvane Harrowdeck")

    def key(self, name):
        self.x("xdotool", "keydown", name)
        time.sleep(0.15)  # held over many polls, as a finger would
        self.x("xdotool", "keyup", name)

    def button(self, number):
        self.x("xdotool", "mousedown", str(number))
        time.sleep(0.15)
        self.x("xdotool", "mouseup", str(number))

    def seen(self):
        return self.main.evaluate("window.seen")

    def wait_seen(self, count):
        return wait_for(lambda: len(self.seen()) >= count and self.seen(), 10, what=f"{count} deliveries")

    def sentinel(self):
        """Presses C with another program in front and answers what arrived up to its release."""
        self.activate_other()
        before = len(self.seen())
        self.key("c")
        seen = wait_for(lambda: [s for s in self.seen()[before:] if s[1].get("code") == "KeyC"
                                 and s[1]["phase"] == "up" and s[0] == "dom"] and self.seen(), 10, what="C released")
        return seen

    def setUp(self):
        self.main.evaluate("window.seen.length = 0")

    # --- tests -------------------------------------------------------------------------
    def test_key_and_button_with_another_program_in_front(self):
        self.activate_other()
        self.key("a")
        self.button(3)  # the right button
        seen = self.wait_seen(8)
        self.assertEqual(len(seen), 8, seen)
        first = seen[0][1]["sequence"]
        expected = [
            {"kind": "keyboard", "phase": "down", "sequence": first, "code": "KeyA", "label": "A"},
            {"kind": "keyboard", "phase": "up", "sequence": first + 1, "code": "KeyA", "label": "A"},
            {"kind": "mouse", "phase": "down", "sequence": first + 2, "button": 2, "label": "Maus 3"},
            {"kind": "mouse", "phase": "up", "sequence": first + 3, "button": 2, "label": "Maus 3"},
        ]
        # Each event twice, the framework event first, with the same record.
        self.assertEqual(seen, [[way, record] for record in expected for way in ("event", "dom")])

    def test_extended_key_and_left_button(self):
        self.activate_other()
        self.key("Right")
        self.button(1)  # the left button never reports
        self.key("KP_Enter")
        seen = self.wait_seen(8)
        self.assertEqual([(s[0], s[1]["phase"], s[1].get("code"), s[1]["label"]) for s in seen], [
            ("event", "down", "ArrowRight", "Pfeil rechts"), ("dom", "down", "ArrowRight", "Pfeil rechts"),
            ("event", "up", "ArrowRight", "Pfeil rechts"), ("dom", "up", "ArrowRight", "Pfeil rechts"),
            ("event", "down", "NumpadEnter", "Num Enter"), ("dom", "down", "NumpadEnter", "Num Enter"),
            ("event", "up", "NumpadEnter", "Num Enter"), ("dom", "up", "NumpadEnter", "Num Enter"),
        ])

    def test_nothing_while_main_is_in_front(self):
        self.activate_main()
        self.key("a")
        seen = self.sentinel()
        self.assertEqual({s[1]["code"] for s in seen}, {"KeyC"}, seen)
        self.assertEqual(len(seen), 4, seen)

    def test_press_in_front_of_main_released_elsewhere_sends_nothing(self):
        self.activate_main()
        self.x("xdotool", "keydown", "b")
        time.sleep(0.15)
        self.activate_other()
        self.x("xdotool", "keyup", "b")
        seen = self.sentinel()
        self.assertEqual({s[1]["code"] for s in seen}, {"KeyC"}, seen)

    def test_nothing_while_a_client_overlay_is_in_front(self):
        self.assertEqual(self.main.evaluate(invoke_js("set_search_overlay_visible", {"visible": True})), ["ok", True])
        try:
            self.activate(str(int(self.client.window_id("search-overlay"), 16)), "TQH Command-Suche")
            self.key("a")
        finally:
            self.main.evaluate(invoke_js("set_search_overlay_visible", {"visible": False}))
        seen = self.sentinel()
        self.assertEqual({s[1]["code"] for s in seen}, {"KeyC"}, [s for s in seen if s[1]["code"] != "KeyC"])

    def test_the_key_that_wakes_a_blanked_screen_sends_nothing(self):
        self.activate_other()
        self.x("xset", "s", "activate")
        time.sleep(0.5)  # many polls while the screen is blanked
        self.key("d")  # any input ends the blanking; the key is held through the first read after it
        seen = self.sentinel()
        self.assertEqual({s[1]["code"] for s in seen}, {"KeyC"}, [s for s in seen if s[1]["code"] != "KeyC"])

    def test_a_foreign_page_in_main_receives_nothing(self):
        last = max(s[1]["sequence"] for s in self.sentinel())
        foreign = self.open_main(FOREIGN_MAIN, listening="refused")
        try:
            self.activate_other()
            self.key("e")
            time.sleep(0.3)
            self.assertEqual(foreign.evaluate("window.seen"), [])
        finally:
            type(self).main = self.open_main(ADMITTED_MAIN)
        seen = self.sentinel()
        self.assertEqual(len(seen), 4, seen)
        # The key was read meanwhile: its two events took two sequence numbers.
        self.assertEqual(seen[0][1]["sequence"], last + 3)

    def test_a_machine_without_controllers_is_nothing_to_report(self):
        # Here: no /dev/input, or (as root) every device in it readable and none a controller.
        wait_for(lambda: time.monotonic() - self.client.started > 7, 10, what="two controller scans")
        out = self.client.output()
        self.assertNotIn("Nativer Eingabedienst konnte nicht gestartet werden", out)
        self.assertNotIn("Hintergrund-Controller", out)


if __name__ == "__main__":
    unittest.main()
