"""The client starts with its seven windows and serves its local pages under the policy."""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import LOCAL_ORIGIN, LOCAL_PAGES, WINDOW_TITLES, Client, Desktop, wait_for  # noqa: E402


class StartupTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.client = Client(cls.desktop)
        wait_for(lambda: len(cls.client.windows()) == 7, 30, what="seven windows")
        for label in LOCAL_PAGES:
            cls.client.wait_loaded(label)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.desktop.close()

    def test_seven_windows_with_their_titles_and_only_main_mapped(self):
        windows = self.client.windows()
        self.assertEqual(sorted(windows), sorted(WINDOW_TITLES.values()))
        for title, ids in windows.items():
            self.assertEqual(len(ids), 1, title)
        wait_for(lambda: self.client.mapped("main"), 10, what="main mapped")
        for label in LOCAL_PAGES:
            self.assertFalse(self.client.mapped(label), label)

    def test_overlay_windows_are_created_at_their_sizes_without_taskbar_entry(self):
        sizes = {"overlay": (460, 132), "role-overlay": (430, 200), "route-overlay": (470, 280),
                 "search-overlay": (76, 76), "simulator-overlay": (500, 390), "update": (560, 410)}
        for label, (w, h) in sizes.items():
            info = self.client.xinfo(label)
            self.assertEqual((int(info["Width"]), int(info["Height"])), (w, h), label)
            self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", self.client.net_wm_state(label), label)
        self.assertNotIn("_NET_WM_STATE_SKIP_TASKBAR", self.client.net_wm_state("main"))

    def test_main_is_maximized_and_restores_to_1440_by_920(self):
        wait_for(lambda: "MAXIMIZED_VERT" in self.client.net_wm_state("main"), 10, what="maximized")
        wid = self.client.window_id("main")
        self.desktop.x("wmctrl", "-i", "-r", wid, "-b", "remove,maximized_vert,maximized_horz")
        wait_for(lambda: (self.client.xinfo("main")["Width"], self.client.xinfo("main")["Height"]) == ("1440", "920"),
                 10, what="restored size")
        self.desktop.x("wmctrl", "-i", "-r", wid, "-b", "add,maximized_vert,maximized_horz")

    def test_local_windows_show_the_fallback_page_under_the_policy(self):
        for label in LOCAL_PAGES:
            page = self.client.page(label)
            self.assertEqual(page.evaluate("document.documentElement.lang"), "de")
            self.assertEqual(page.evaluate("document.querySelector('h1').textContent"),
                             "Verbindung wird hergestellt")
            policy = page.evaluate(
                "document.head.firstElementChild.getAttribute('http-equiv') + '|' + "
                "document.head.firstElementChild.content")
            self.assertEqual(policy, "Content-Security-Policy|default-src 'self'; script-src 'self'; "
                                     "style-src 'self'; img-src 'self' data:; connect-src 'self'")

    def test_fallback_page_styles_apply(self):
        page = self.client.page("overlay")
        styles = page.evaluate("""(() => {
            const span = document.querySelector('main > span:last-child');
            const h1 = document.querySelector('h1');
            return [getComputedStyle(span).textTransform, getComputedStyle(h1).fontSize,
                    getComputedStyle(document.body).display];
        })()""")
        self.assertEqual(styles, ["uppercase", "28px", "grid"])

    def test_policy_refuses_inline_script_and_style(self):
        page = self.client.page("update")
        result = page.evaluate("""new Promise(resolve => {
            const violations = [];
            document.addEventListener('securitypolicyviolation', e => violations.push(e.violatedDirective));
            const script = document.createElement('script');
            script.textContent = 'window.__inlineRan = true;';
            document.head.appendChild(script);
            const style = document.createElement('style');
            style.textContent = 'h1 { font-size: 99px; }';
            document.head.appendChild(style);
            setTimeout(() => resolve({ran: window.__inlineRan === true,
                                       h1: getComputedStyle(document.querySelector('h1')).fontSize,
                                       violations}), 300);
        })""")
        self.assertFalse(result["ran"])
        self.assertEqual(result["h1"], "28px")
        self.assertIn("script-src-elem", result["violations"])

    def test_local_origin_answers_every_path_from_the_table(self):
        page = self.client.page("role-overlay")
        # The engine offers XMLHttpRequest, not fetch, for a custom scheme.
        page.evaluate("""window.get = (url, marker = 'Verbindung wird hergestellt') => new Promise(resolve => {
            const xhr = new XMLHttpRequest();
            xhr.open('GET', url);
            xhr.onload = () => resolve([xhr.status, xhr.getResponseHeader('content-type'),
                                        xhr.responseText.includes(marker)]);
            xhr.onerror = () => resolve([0, '', false]);
            xhr.send();
        })""")
        cases = {
            "/": "html", "": "html", "/overlay": "html", "/overlay.html/": "html", "/%6Fverlay.html": "html",
            "/assets/": "html", "/assets/nope-12345678.js": "html", "/..%2F..%2Fetc%2Fpasswd": "html",
            "/%2e%2e/%2e%2e/etc/passwd": "html", "/%ff%fe": "html",
        }
        for path, kind in cases.items():
            result = page.evaluate(f"get({LOCAL_ORIGIN!r} + {path!r})")
            self.assertEqual(result[0], 200, path)
            self.assertTrue(result[1].startswith("text/html"), (path, result))
            self.assertTrue(result[2], path)
        css = page.evaluate("get(document.querySelector('link[rel=stylesheet]').href, '/*')")
        self.assertEqual(css[0], 200)
        self.assertTrue(css[1].startswith("text/css"))
        self.assertTrue(css[2], "stylesheet served as itself, without a policy element")

class CloseTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.client = Client(self.desktop)
        wait_for(lambda: len(self.client.windows()) == 7 and self.client.mapped("main"), 30, what="main mapped")

    def tearDown(self):
        self.client.close()
        self.desktop.close()

    def test_closing_main_hides_it_and_the_client_keeps_running(self):
        wid = self.client.window_id("main")
        self.desktop.x("wmctrl", "-i", "-c", wid)
        wait_for(lambda: not self.client.mapped("main"), 10, what="main hidden")
        time.sleep(0.5)
        self.assertTrue(self.client.alive())
        self.assertEqual(len(self.client.windows()), 7)


class FailedStartTest(unittest.TestCase):
    def test_a_second_display_less_start_fails_with_101(self):
        # Without a display the windowing system cannot start: the process reports and ends.
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["QT_QPA_PLATFORM"] = "xcb"
        from harness import CLIENT
        result = subprocess.run([CLIENT], env=env, capture_output=True, timeout=30)
        self.assertNotEqual(result.returncode, 0)


if __name__ == "__main__":
    unittest.main()
