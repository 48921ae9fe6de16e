"""Who may call what: the permission check on real pages in real windows."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Client, DesktopTestCase, FixtureServer, client_version, geometry_flood, invoke_js,  # noqa: E402
                     wait_for)

NOT_ALLOWED = " not allowed. Command not found"
FLOOD_SECONDS = float(os.environ.get("HARROWDECK_FLOOD_SECONDS", "5"))


class IpcPermissionTest(DesktopTestCase):
    @classmethod
    def set_up_class(cls):
        cls.other = FixtureServer(8001)
        cls.closers.append(cls.other)
        cls.client = Client(cls.desktop)
        cls.client.wait_loaded("overlay")

    def call(self, page, command, args=None):
        return page.evaluate(invoke_js(command, args))

    def assert_refused(self, page, command, args=None):
        self.assertEqual(self.call(page, command, args), ["err", command + NOT_ALLOWED], command)

    def test_admitted_main_page_on_port_8000(self):
        for host in ("127.0.0.1", "localhost"):
            page = self.client.navigate_main(f"http://{host}:8000/main.html")
            kind, listener = self.call(page, "plugin:event|listen", {"event": "tqh://radio-input"})
            self.assertEqual(kind, "ok")
            self.assertIsInstance(listener, int)
            self.assertEqual(self.call(page, "plugin:event|unlisten", {"event": "tqh://radio-input", "eventId": listener}),
                             ["ok", None])
            # Admitted: whatever the body answers, it is not the refusal.
            kind, reply = self.call(page, "get_desktop_bridge_status")
            self.assertFalse(str(reply).endswith(NOT_ALLOWED), reply)
            for refused in ("open_main_resource", "plugin:window|hide", "plugin:app|version", "Get_desktop_bridge_status",
                            "get_desktop_bridge_status ", "plugin:opener|open_url", "plugin:process|exit",
                            "plugin:deep-link|get_current", "plugin:global-shortcut|register"):
                self.assert_refused(page, refused, {"url": "https://example.invalid/"})
        self.assertTrue(self.client.mapped("main"), "a refused hide changed nothing")

    def test_other_port_and_foreign_frames_are_refused(self):
        page = self.client.navigate_main("http://127.0.0.1:8001/main.html")
        for command in ("get_desktop_bridge_status", "plugin:event|listen", "set_radio_overlay_visible"):
            self.assert_refused(page, command, {"event": "x", "visible": True})
        self.assertFalse(self.client.mapped("overlay"))

        page = self.client.navigate_main("http://127.0.0.1:8000/main.html")
        # The frame reports what its own call got.
        result = page.evaluate("""new Promise(resolve => {
            window.addEventListener('message', e => { if (e.data && e.data.frameResult) resolve(e.data.frameResult); });
            const frame = document.createElement('iframe');
            frame.src = 'http://127.0.0.1:8001/frame.html';
            document.body.appendChild(frame);
        })""")
        self.assertEqual(result, ["err", "IPC is not available in this page"])

    def test_local_overlay_page(self):
        page = self.client.page("overlay")
        self.assert_refused(page, "update_radio_state", {"payload": {}})
        self.assert_refused(page, "toggle_radio_overlay")
        self.assert_refused(page, "begin_desktop_login")
        self.assertEqual(self.call(page, "plugin:app|version"), ["ok", client_version()])
        kind, _ = self.call(page, "set_radio_overlay_visible", {"visible": False})
        self.assertEqual(kind, "ok")
        self.assertFalse(self.client.mapped("overlay"))
        if self.client.has_x_window("overlay"):
            self.assertEqual(self.client.xinfo("overlay")["Width"], "460", "the refused update did not resize")

    def test_events_reach_only_pages_that_listen(self):
        page = self.client.page("role-overlay")
        got = page.evaluate("""(async () => {
            const api = window.__HARROWDECK__;
            const seen = [];
            const stop = await api.event.listen('probe', m => seen.push(m.payload));
            await api.event.emit('probe', {n: 1});
            await new Promise(r => setTimeout(r, 200));
            await stop();
            await api.event.emit('probe', {n: 2});
            await new Promise(r => setTimeout(r, 200));
            return seen;
        })()""")
        self.assertEqual(got, [{"n": 1}])

    def test_malformed_calls_are_answered(self):
        page = self.client.page("update")
        cases = [
            ("plugin:window|set_size", {"value": "big"}),
            ("plugin:window|set_position", {"value": {"type": "Physical", "x": "a"}}),
            ("plugin:event|listen", {"event": "bad event name!"}),
            ("plugin:event|listen", {}),
            ("plugin:updater|check", {}),
            ("plugin:menu|new", {}),
            ("x" * 100000, {}),
            ("", {}),
        ]
        for command, args in cases:
            kind, reason = self.call(page, command, args)
            self.assertEqual(kind, "err", command[:40])
            self.assertIsInstance(reason, str)
        big = page.evaluate(invoke_js("open_main_resource", {"url": "https://h.example/" + "a" * 2_000_000}))
        self.assertEqual(big[0], "err")
        self.assertTrue(self.client.alive())


# Sends one call text as the page API's transport carries it, made by hand, and resolves to the
# answer [ok, value], or "pending" when none came within `wait` milliseconds.
RAW_CALL = """((command, args, wait) => new Promise((resolve) => {
    const id = 900000 + Math.floor(Math.random() * 99999);
    window.addEventListener('harrowdeck:ipc-answer', (e) => {
        const answer = JSON.parse(e.detail);
        if (answer.id === id) resolve([answer.ok, answer.value]);
    });
    window.dispatchEvent(new CustomEvent('harrowdeck:ipc-call',
        { detail: JSON.stringify({ id, command, args, raw: false }) }));
    setTimeout(() => resolve('pending'), wait);
}))"""

# A call through the page API that resolves to ["ok", value], ["err", reason], or "pending" when
# it was not answered within a second (a bound on a hang, not a figure of speed).
BOUNDED_INVOKE = """((command, args) => Promise.race([
    window.__HARROWDECK__.invoke(command, args).then((v) => ['ok', v], (e) => ['err', e]),
    new Promise((resolve) => setTimeout(() => resolve('pending'), 1000)),
]))"""

# Calls a status command every 50 ms until `window.probe.running` is false; keeps each wait in ms.
PROBE_START = """((command) => {
    const probe = { running: true, waits: [], done: false };
    window.probe = probe;
    (async () => {
        while (probe.running) {
            const start = performance.now();
            await window.__HARROWDECK__.invoke(command).catch(() => {});
            probe.waits.push(performance.now() - start);
            await new Promise((r) => setTimeout(r, 50));
        }
        probe.done = true;
    })();
    return true;
})"""

# The call, or "pending" when no answer came within `bound` ms (a bound on a stall, not a figure).
WITHIN = """((call, bound) => Promise.race([
    call.then((v) => ['ok', v], (e) => ['err', e]),
    new Promise((resolve) => setTimeout(() => resolve('pending'), bound)),
]))"""

RADIO = {"state": "ready", "stateLabel": "BEREIT", "operation": "OP", "channel": "KANAL 1", "channelColor": "#ff4056",
         "messageLabel": "FUNK", "message": "Hallo"}


class IpcRobustnessTest(DesktopTestCase):
    """Calls no page of ours makes, made by a page as an attacker would: the client answers each
    once, refuses what it cannot take, and keeps running."""

    @classmethod
    def set_up_class(cls):
        cls.client = Client(cls.desktop)
        cls.update = cls.client.wait_loaded("update")
        cls.main = cls.client.navigate_main("http://127.0.0.1:8000/main.html")

    def raw_call(self, page, command, args_text, wait=5000):
        return page.evaluate(f"{RAW_CALL}({json.dumps(command)}, {json.dumps(args_text)}, {wait})")

    def test_deeply_nested_call_texts_are_refused(self):
        deep = "[" * 50000 + "]" * 50000
        for command, args in (("plugin:event|emit", '{"event":"probe","payload":' + deep + "}"),
                              ("plugin:event|emit_to", '{"target":"main","event":"probe","payload":' + deep + "}")):
            answer = self.raw_call(self.update, command, args)
            self.assertEqual(answer, [False, f"invalid args for command `{command}`: arrays and objects nested deeper "
                                             "than 128 levels"], command)
        # Nested as deep as a page may nest: delivered.
        self.assertEqual(self.raw_call(self.update, "plugin:event|emit",
                                       '{"event":"probe","payload":' + "[" * 127 + "]" * 127 + "}"), [True, None])
        # The main page's own commands alike.
        answer = self.raw_call(self.main, "update_radio_state", '{"payload":' + deep + "}")
        self.assertEqual(answer, [False, "invalid args for command `update_radio_state`: arrays and objects nested "
                                         "deeper than 128 levels"])
        self.assertTrue(self.client.alive())

    def test_window_sizes_and_positions_out_of_range_are_refused(self):
        before = self.client.xinfo("update") if self.client.has_x_window("update") else None
        cases = [
            ("plugin:window|set_size", {"value": {"type": "Logical", "width": 1e308, "height": 100}},
             "invalid window size 1e+308 x 100"),
            ("plugin:window|set_size", {"value": {"type": "Logical", "width": 600, "height": 1e308}},
             "invalid window size 600 x 1e+308"),
            ("plugin:window|set_size", {"value": {"type": "Logical", "width": 600, "height": 2 ** 31}},
             "invalid window size 600 x 2.14748e+09"),
            ("plugin:window|set_position", {"value": {"type": "Physical", "x": 1e308, "y": 0}},
             "invalid window position 1e+308, 0"),
            ("plugin:window|set_position", {"value": {"type": "Physical", "x": 10, "y": -1e308}},
             "invalid window position 10, -1e+308"),
        ]
        for command, args, text in cases:
            self.assertEqual(self.update.evaluate(invoke_js(command, args)), ["err", text], args)
        if before:
            self.assertEqual(self.client.xinfo("update"), before, "nothing moved or resized")
        # Non-finite numbers cannot be written in JSON; the reader refuses them before any command.
        for number in ("NaN", "Infinity", "1e400"):
            kind, _ = self.raw_call(self.update, "plugin:window|set_size",
                                    '{"value":{"type":"Logical","width":' + number + ',"height":100}}')
            self.assertFalse(kind, number)
        self.assertTrue(self.client.alive())

    def stop_probe(self, page):
        page.evaluate("window.probe.running = false")
        wait_for(lambda: page.evaluate("window.probe.done"), 30, what="the probe's last call answered")
        return page.evaluate("window.probe.waits")

    def test_calls_over_one_mebibyte_are_refused_at_once_while_other_pages_keep_answering(self):
        refusal = ["err", "the call is larger than 1048576 bytes"]
        self.main.evaluate(f"{PROBE_START}('get_desktop_bridge_status')")
        cases = [
            # A name no command has, and arguments of a command the page may call.
            (self.update, "window.__HARROWDECK__.invoke('z'.repeat(16 << 20))"),
            (self.update, "window.__HARROWDECK__.invoke('z'.repeat(64 << 20))"),
            (self.update, "window.__HARROWDECK__.invoke('plugin:app|version', { pad: 'z'.repeat(16 << 20) })"),
            # A command the page may not call.
            (self.update, "window.__HARROWDECK__.invoke('toggle_radio_overlay', { pad: 'z'.repeat(64 << 20) })"),
            # Counted in UTF-8 bytes: 600,000 characters of two bytes each.
            (self.update, "window.__HARROWDECK__.invoke('plugin:app|version', { pad: '\u00e4'.repeat(600000) })"),
            (self.main, "window.__HARROWDECK__.invoke('z'.repeat(64 << 20))"),
            (self.main, "window.__HARROWDECK__.invoke('get_desktop_bridge_status', { pad: 'z'.repeat((1 << 20) + 1) })"),
        ]
        for page, call in cases:
            self.assertEqual(page.evaluate(f"{WITHIN}({call}, 5000)"), refusal, call)
        # Just under the bound, the call reaches its command.
        for call in ("window.__HARROWDECK__.invoke('plugin:app|version', { pad: 'z'.repeat((1 << 20) - 200) })",
                     "window.__HARROWDECK__.invoke('plugin:app|version', { pad: '\u00e4'.repeat(500000) })"):
            kind, version = self.update.evaluate(f"{WITHIN}({call}, 10000)")
            self.assertEqual(kind, "ok", call)
        waits = self.stop_probe(self.main)
        print(f"\nprobe during oversized calls: {len(waits)} answered, worst {max(waits):.0f} ms", file=sys.stderr)
        self.assertGreater(len(waits), 0)
        # Generous: a client that parses such a call holds every page up for seconds to minutes.
        self.assertLess(max(waits), 5000, "the other page's calls were held up")
        self.assertTrue(self.client.alive())

    def test_size_and_position_floods_hold_no_other_page_up(self):
        """The update page changes its visible window's size, then its position, about 900 times
        a second: every call is answered, the main page's status calls made meanwhile are
        never held up for long, and the window ends as the last call left it."""
        self.assertEqual(self.update.evaluate(invoke_js("plugin:window|show")), ["ok", None])
        wait_for(lambda: self.client.mapped("update"), 10, what="update window shown")
        sizes = [{"type": "Logical", "width": 600 + 10 * i, "height": 450 + 5 * i} for i in range(7)]
        positions = [{"type": "Physical", "x": 100 + 20 * i, "y": 80 + 10 * i} for i in range(5)]
        for command, values in (("plugin:window|set_size", sizes), ("plugin:window|set_position", positions)):
            flood = geometry_flood(self.update, self.main, command, values, FLOOD_SECONDS)
            probes = flood["probes"]
            print(f"\n{command} flood: {flood['sent']} calls; status probe: {len(probes)} answered, "
                  f"worst {max(probes, default=float('nan')):.0f} ms", file=sys.stderr)
            self.assertEqual(flood["refused"], 0, command)
            self.assertGreater(len(probes), 1, command)
            # Generous: a client that applies every change holds other pages up for most of a minute.
            self.assertLess(max(probes), 10_000, f"{command}: the other page's calls were held up")
            if command.endswith("set_size"):
                last = values[(flood["sent"] - 1) % len(values)]
                wait_for(lambda: self.client.xinfo("update")["Width"] == str(last["width"]) and
                         self.client.xinfo("update")["Height"] == str(last["height"]), 10,
                         what="the window at the last size asked for")
        self.assertEqual(self.update.evaluate(invoke_js("plugin:window|hide")), ["ok", None])
        self.assertTrue(self.client.alive())

    def test_every_call_is_answered_whatever_its_name_holds(self):
        refused = " not allowed. Command not found"
        cases = [
            # A lone surrogate cannot be read as text: refused as a name no command has.
            ("toggle_radio_overlay\ud800", ["err", "toggle_radio_overlay\ufffd" + refused]),
            ("\udc00get_desktop_bridge_status", ["err", "\ufffdget_desktop_bridge_status" + refused]),
            ("plugin:event|emit\ud83d", ["err", "plugin:event|emit\ufffd" + refused]),
            # A pair is a character: an unknown name like any other.
            ("toggle_radio_overlay\U0001F600", ["err", "toggle_radio_overlay\U0001F600" + refused]),
        ]
        for page in (self.main, self.update):
            for command, expected in cases:
                got = page.evaluate(f"{BOUNDED_INVOKE}({json.dumps(command)}, {{}})")
                self.assertEqual(got, expected, json.dumps(command))
        # The radio overlay was never toggled.
        self.assertEqual(self.main.evaluate(invoke_js("get_desktop_bridge_status"))[1]["overlayVisible"], False)

    def test_argument_text_the_reader_refuses_is_refused_with_its_message(self):
        prefix = "invalid args `payload` for command `update_radio_state`: "
        # A message cut inside a character, as a page cuts it: JSON.stringify writes "\ud83d".
        kind, reason = self.main.evaluate(
            "window.__HARROWDECK__.invoke('update_radio_state', {payload: Object.assign("
            f"{json.dumps(RADIO)}, {{message: 'Hallo \\u{{1F600}}'.slice(0, 7)}})}})"
            ".then(v => ['ok', v], e => ['err', e])")
        self.assertEqual(kind, "err")
        self.assertTrue(reason.startswith(prefix), reason)
        self.assertIn("surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF", reason)
        self.assertNotIn("missing required key", reason)
        # Numbers the reader cannot hold and texts that are no JSON numbers.
        for text, problem in (("1e400", "number overflow parsing '1e400'"), ("NaN", "invalid literal"),
                              ("0x10", "invalid literal")):
            answer = self.raw_call(self.main, "set_radio_overlay_message_font_size",
                                   '{"messageFontSize":' + text + "}")
            self.assertEqual(answer[0], False, text)
            self.assertTrue(answer[1].startswith("invalid args `messageFontSize` for command "
                                                 "`set_radio_overlay_message_font_size`: "), answer[1])
            self.assertIn(problem, answer[1])
        # Only a key that is missing gets the missing-key message.
        self.assertEqual(self.main.evaluate(invoke_js("update_radio_state", {"other": RADIO})),
                         ["err", prefix + "command update_radio_state missing required key payload"])
        self.assertTrue(self.client.alive())


if __name__ == "__main__":
    unittest.main()
