"""What the client says about an overlay is what is on screen: calls sent without waiting for
each other, and a flood of them, leave every overlay window mapped on the X server exactly when
its flag says shown, and the last notice the main page heard names that state."""

import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Client, DesktopTestCase, invoke_js, visibility_flood, wait_for  # noqa: E402

BURSTS = int(os.environ.get("HARROWDECK_VISIBILITY_BURSTS", "15"))
SEARCH_TOGGLES = int(os.environ.get("HARROWDECK_SEARCH_TOGGLES", "8"))
FLOOD_SECONDS = float(os.environ.get("HARROWDECK_FLOOD_SECONDS", "10"))
# The flood's unanswered calls at most: a probe waits behind no more than these, also on a
# machine that answers far fewer than 1000 calls a second.
FLOOD_IN_FLIGHT = 100
QUICK_RUNS = int(os.environ.get("HARROWDECK_QUICK_RUNS", "12"))
# Milliseconds between the calls of a quick sequence, one per run in turn.
QUICK_GAPS = (0, 0, 2, 5, 10, 20)

# label: (set command, status key, framework event, DOM event)
OVERLAYS = {
    "overlay": ("set_radio_overlay_visible", "overlayVisible", "tqh://radio-overlay-visibility",
                "tqh-desktop-overlay-visibility"),
    "role-overlay": ("set_role_overlay_visible", "roleOverlayVisible", "tqh://role-overlay-visibility",
                     "tqh-desktop-role-overlay-visibility"),
    "route-overlay": ("set_route_overlay_visible", "routeOverlayVisible", "tqh://route-overlay-visibility",
                      "tqh-desktop-route-overlay-visibility"),
    "simulator-overlay": ("set_simulator_overlay_visible", "simulatorOverlayVisible",
                          "tqh://simulator-overlay-visibility", "tqh-desktop-simulator-overlay-visibility"),
    "search-overlay": ("set_search_overlay_visible", "searchOverlayVisible", "tqh://search-overlay-visibility",
                       "tqh-desktop-search-overlay-visibility"),
}

# The main page keeps every notice it hears, per overlay, in the order it heard them.
RECORDER = """(async (overlays) => {
    window.heard = {};
    for (const [label, [, , event, dom]] of Object.entries(overlays)) {
        window.heard[label] = { event: [], dom: [] };
        window.addEventListener(dom, (e) => window.heard[label].dom.push(e.detail.visible));
        await window.__HARROWDECK__.event.listen(event, (m) => window.heard[label].event.push(m.payload.visible));
    }
    return true;
})"""


class OverlayVisibilityTest(DesktopTestCase):
    # The bursts and the flood take minutes: the methods run side by side, each with its own client.
    RUN_METHODS_APART = True

    @classmethod
    def set_up_class(cls):
        cls.client = Client(cls.desktop)
        for label in OVERLAYS:
            cls.client.wait_loaded(label)
        cls.main = cls.client.navigate_main("http://127.0.0.1:8000/main.html")
        cls.main.evaluate(f"{RECORDER}({json.dumps(OVERLAYS)})")

    def call(self, command, args=None):
        return self.main.evaluate(invoke_js(command, args))

    def status(self):
        kind, status = self.call("get_desktop_bridge_status")
        self.assertEqual(kind, "ok", status)
        return status

    def heard(self, label):
        return self.main.evaluate(f"window.heard[{json.dumps(label)}]")

    def forget_heard(self, label):
        self.main.evaluate(f"window.heard[{json.dumps(label)}] = {{ event: [], dom: [] }}; true")

    def hide_and_settle(self, label):
        command = OVERLAYS[label][0]
        self.assertEqual(self.call(command, {"visible": False}), ["ok", False])
        wait_for(lambda: not self.client.mapped(label), 10, what=f"{label} unmapped before the burst")

    def settled(self, label, shown, notices):
        """Waits (bounded) until the window manager has settled: the window's map state equals
        `shown` and the main page heard `notices` notices of each kind; answers what it saw."""
        def look():
            heard = self.heard(label)
            on_screen = self.client.mapped(label)
            if on_screen == shown and len(heard["event"]) >= notices and len(heard["dom"]) >= notices:
                return {"mapped": on_screen, "heard": heard}
            return None
        try:
            return wait_for(look, 10, interval=0.05, what=f"{label} settled")
        except AssertionError:
            return {"mapped": self.client.mapped(label), "heard": self.heard(label)}

    def check_final(self, label, run, seen, problems):
        command, key, _, _ = OVERLAYS[label]
        flag = self.status()[key]
        # Stays as it is once settled.
        time.sleep(0.2)
        mapped = self.client.mapped(label)
        heard = seen["heard"]
        last_event = heard["event"][-1] if heard["event"] else None
        last_dom = heard["dom"][-1] if heard["dom"] else None
        if not (mapped == flag == last_event == last_dom):
            problems.append(f"{label} run {run}: X mapped {mapped}, status {flag}, last event {last_event}, "
                            f"last DOM notice {last_dom} (heard {heard})")
            return False
        return True

    def test_bursts_of_show_hide_show(self):
        problems = []
        for label in ("overlay", "role-overlay", "route-overlay", "simulator-overlay"):
            command = OVERLAYS[label][0]
            for run in range(BURSTS):
                self.hide_and_settle(label)
                self.forget_heard(label)
                # A few milliseconds between the calls: each reaches the client in a turn of its own.
                gap = 1 + run % 5
                replies = self.main.evaluate(f"""(async () => {{
                    const calls = [];
                    for (const visible of [true, false, true]) {{
                        calls.push(window.__HARROWDECK__.invoke({json.dumps(command)}, {{ visible }}));
                        await new Promise((r) => setTimeout(r, {gap}));
                    }}
                    return Promise.all(calls);
                }})()""")
                self.assertEqual(replies, [True, False, True], f"{label} run {run}")
                seen = self.settled(label, True, 3)
                self.check_final(label, run, seen, problems)
                if not self.client.mapped(label):
                    # A further show must put it on screen.
                    self.assertEqual(self.call(command, {"visible": True}), ["ok", True])
                    try:
                        wait_for(lambda: self.client.mapped(label), 10, what=f"{label} shown again")
                    except AssertionError:
                        problems.append(f"{label} run {run}: a further show left it off screen")
        self.assertEqual(problems, [])

    def overlay_state(self, label):
        """Whether the window is mapped, kept above and kept off the taskbar, from the X server."""
        if not self.client.mapped(label):
            return None
        state = self.client.net_wm_state(label)
        return {"above": "_NET_WM_STATE_ABOVE" in state, "skip taskbar": "_NET_WM_STATE_SKIP_TASKBAR" in state}

    def test_a_quick_hide_and_show_keeps_an_overlay_above_and_off_the_taskbar(self):
        """A hide and a show a few milliseconds apart (from shown), and a show, hide, show (from
        hidden), on every overlay: the window ends mapped, above and off the taskbar."""
        wanted = {"above": True, "skip taskbar": True}
        problems = []
        for label, (command, *_) in OVERLAYS.items():
            for run in range(QUICK_RUNS):
                gap = QUICK_GAPS[run % len(QUICK_GAPS)]
                sequence = [False, True] if run % 2 == 0 else [True, False, True]
                start_shown = not sequence[0]
                self.assertEqual(self.call(command, {"visible": start_shown}), ["ok", start_shown])
                wait_for(lambda: self.client.mapped(label) == start_shown, 10, what=f"{label} settled first")
                replies = self.main.evaluate(f"""(async () => {{
                    const calls = [];
                    for (const visible of {json.dumps(sequence)}) {{
                        calls.push(window.__HARROWDECK__.invoke({json.dumps(command)}, {{ visible }}));
                        await new Promise((r) => setTimeout(r, {gap}));
                    }}
                    return Promise.all(calls);
                }})()""")
                self.assertEqual(replies, sequence, f"{label} run {run}")
                try:
                    wait_for(lambda: self.overlay_state(label) == wanted, 5, interval=0.05,
                             what=f"{label} shown above, off the taskbar")
                except AssertionError:
                    problems.append(f"{label} run {run} ({sequence}, {gap} ms apart): {self.overlay_state(label)}")
        self.assertEqual(problems, [])

    def test_a_show_puts_an_overlay_back_on_screen(self):
        """An overlay whose flag says shown but which is off screen (the window manager
        minimized it) is put on screen by the next show."""
        self.assertEqual(self.call("set_route_overlay_visible", {"visible": True}), ["ok", True])
        wait_for(lambda: self.client.mapped("route-overlay"), 10, what="route overlay shown")
        window = str(int(self.client.window_id("route-overlay"), 16))
        self.desktop.x("xdotool", "windowminimize", "--sync", window)
        wait_for(lambda: not self.client.mapped("route-overlay"), 10, what="route overlay minimized")
        self.assertTrue(self.status()["routeOverlayVisible"])
        self.assertEqual(self.call("set_route_overlay_visible", {"visible": True}), ["ok", True])
        wait_for(lambda: self.client.mapped("route-overlay"), 10, what="route overlay back on screen")

    def test_double_toggles_of_the_search_overlay(self):
        problems = []
        for run in range(SEARCH_TOGGLES):
            self.hide_and_settle("search-overlay")
            self.forget_heard("search-overlay")
            replies = self.main.evaluate(
                "Promise.all([window.__HARROWDECK__.invoke('toggle_search_overlay'),"
                " window.__HARROWDECK__.invoke('toggle_search_overlay')])")
            self.assertEqual(len(replies), 2, f"run {run}")
            final = self.status()["searchOverlayVisible"]
            seen = self.settled("search-overlay", final, 2)
            self.check_final("search-overlay", run, seen, problems)
        self.assertEqual(problems, [])

    def test_flood_of_shows_and_hides(self):
        """A page that shows and hides the radio overlay as fast as the client answers (about
        1000 times a second, at most 100 calls unanswered): every call is answered, a status
        call made meanwhile is never held up for long, and the window ends as the last call left
        it. The probe's worst wait is printed as a figure; the benchmark floods without a bound."""
        self.hide_and_settle("overlay")
        # Every call is answered (a bounded wait: a client that stalls fails here).
        flood = visibility_flood(self.main, FLOOD_SECONDS, in_flight=FLOOD_IN_FLIGHT)
        sent, probes = flood["sent"], flood["probes"]
        worst = max(probes) if probes else float("nan")
        median = sorted(probes)[len(probes) // 2] if probes else float("nan")
        print(f"\nflood: {sent} calls in {FLOOD_SECONDS:.0f} s; status probe: {len(probes)} answered, "
              f"median {median:.1f} ms, worst {worst:.1f} ms", file=sys.stderr)
        self.assertGreater(len(probes), 0, "no probe was answered during the flood")
        self.assertLess(worst, 10_000, "a probe was stuck for seconds")
        # The last call asked for hidden or shown; the screen follows it.
        final = self.status()["overlayVisible"]
        wait_for(lambda: self.client.mapped("overlay") == final, 10, what="the screen follows the flag")
        self.assertTrue(self.client.alive())


if __name__ == "__main__":
    unittest.main()
