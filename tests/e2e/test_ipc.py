"""Who may call what: the permission check on real pages in real windows."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Client, DesktopTestCase, FixtureServer, invoke_js  # noqa: E402

NOT_ALLOWED = " not allowed. Command not found"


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
        self.assertEqual(self.call(page, "plugin:app|version"), ["ok", "0.4.7"])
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


if __name__ == "__main__":
    unittest.main()
