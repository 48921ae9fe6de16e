"""The client starts with its seven windows and serves its local pages under the policy."""

import base64
import hashlib
import os
import shutil
import signal
import tempfile
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (CLIENT, IDENTIFIER, LOCAL_ORIGIN, LOCAL_PAGES, WINDOW_TITLES, Client, Desktop, as_user,  # noqa: E402
                     invoke_js, local_user, profile_env, threads_cpu_seconds, wait_for)


class StartupTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.client = Client(cls.desktop)
        wait_for(lambda: cls.client.mapped("main"), 30, what="main mapped")
        for label in LOCAL_PAGES:
            cls.client.wait_loaded(label)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.desktop.close()

    def test_seven_windows_with_their_pages_and_only_main_mapped(self):
        # Every window has its page from the start; a hidden one gets its X window when it is
        # first shown.
        self.assertEqual(len(self.client.targets()), 7)
        windows = self.client.windows()
        self.assertEqual(windows.get(WINDOW_TITLES["main"], []), [self.client.window_id("main")])
        self.assertLessEqual(set(windows), set(WINDOW_TITLES.values()))
        for label in LOCAL_PAGES:
            self.assertFalse(self.client.mapped(label), label)

    def test_overlay_windows_are_created_at_their_sizes_without_taskbar_entry(self):
        # The radio, role and route windows take their height from their state once their page
        # has loaded; the widths are fixed.
        # Each window is shown once by its own page, as created.
        sizes = {"overlay": (460, None), "role-overlay": (430, None), "route-overlay": (470, None),
                 "search-overlay": (76, 76), "simulator-overlay": (500, 390), "update": (560, 410)}
        for label, (w, h) in sizes.items():
            page = self.client.page(label)
            self.assertEqual(page.evaluate(invoke_js("plugin:window|show", {"label": label})), ["ok", None], label)
            try:
                wait_for(lambda: self.client.mapped(label), 10, what=f"{label} shown")
                info = self.client.xinfo(label)
                self.assertEqual(int(info["Width"]), w, label)
                if h is not None:
                    self.assertEqual(int(info["Height"]), h, label)
                self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", self.client.net_wm_state(label), label)
            finally:
                page.evaluate(invoke_js("plugin:window|hide", {"label": label}))
                wait_for(lambda: not self.client.mapped(label), 10, what=f"{label} hidden")
        self.assertNotIn("_NET_WM_STATE_SKIP_TASKBAR", self.client.net_wm_state("main"))

    def test_main_is_maximized_and_restores_to_1440_by_920(self):
        wait_for(lambda: "MAXIMIZED_VERT" in self.client.net_wm_state("main"), 10, what="maximized")
        wid = self.client.window_id("main")
        self.desktop.x("wmctrl", "-i", "-r", wid, "-b", "remove,maximized_vert,maximized_horz")
        wait_for(lambda: (self.client.xinfo("main")["Width"], self.client.xinfo("main")["Height"]) == ("1440", "920"),
                 10, what="restored size")
        self.desktop.x("wmctrl", "-i", "-r", wid, "-b", "add,maximized_vert,maximized_horz")

    def test_local_windows_load_their_pages_under_the_policy(self):
        for label in LOCAL_PAGES:
            page = self.client.page(label)
            self.assertEqual(page.evaluate("document.documentElement.lang"), "de", label)
            meta = page.evaluate("[document.head.firstElementChild.getAttribute('http-equiv'), "
                                 "document.head.firstElementChild.content]")
            self.assertEqual(meta[0], "Content-Security-Policy", label)
            self.assertRegex(meta[1], r"^default-src 'self'; script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+; "
                                      r"style-src 'self'; img-src 'self' data:; connect-src 'self'$")
            listed = set(re.findall(r"'sha256-[^']+'", meta[1]))
            self.assertLessEqual(set(self.script_hashes()), listed, "every script the pages load is listed")

    def test_fallback_page_for_an_unknown_local_path(self):
        page = self.client.page("update")
        url = f"{LOCAL_ORIGIN}/no-such-page"
        page.call("Page.navigate", url=url)
        wait_for(lambda: page.evaluate("location.href") == url and page.evaluate("document.readyState") == "complete",
                 20, what="fallback page")
        texts = page.evaluate("""[document.title, document.documentElement.lang, document.body.className,
            ...[...document.querySelectorAll('main > *')].map(e => e.tagName + ':' + e.textContent)]""")
        self.assertEqual(texts, ["Torvane Harrowdeck", "de", "client-fallback", "SPAN:TQH", "P:TQH // HARROWDECK",
                                 "H1:Verbindung wird hergestellt",
                                 "SPAN:Der Client öffnet das Torvane Harrowdeck im Hauptfenster."])
        styles = page.evaluate("""(() => {
            const span = document.querySelector('main > span:last-child');
            const h1 = document.querySelector('h1');
            return [getComputedStyle(span).textTransform, getComputedStyle(h1).fontSize,
                    getComputedStyle(document.body).display, getComputedStyle(h1).textTransform];
        })()""")
        self.assertEqual(styles, ["uppercase", "28px", "grid", "none"])

    def script_hashes(self):
        """The digests of the scripts the pages load, as served."""
        page = self.client.page("update")
        scripts = page.evaluate("""(async () => {
            const get = url => new Promise(resolve => {
                const xhr = new XMLHttpRequest();
                xhr.open('GET', url);
                xhr.onload = () => resolve(xhr.getResponseHeader('content-type').startsWith('text/javascript')
                                           ? xhr.responseText : '');
                xhr.send();
            });
            const found = new Set();
            for (const page of ['/overlay.html', '/role-overlay.html', '/route-overlay.html', '/search-overlay.html',
                                '/simulator-overlay.html', '/update.html'])
                for (const m of (await get(page)).matchAll(/\/assets\/[A-Za-z0-9_-]+\.js/g)) found.add(m[0]);
            const modules = [...found];
            for (const path of modules)
                for (const m of (await get(path)).matchAll(/\.\/([A-Za-z0-9_-]+\.js)/g)) found.add('/assets/' + m[1]);
            const all = [...found].sort();
            return Promise.all(all.map(async path => [path, await get(path)]));
        })()""")
        hashes = []
        for _, text in sorted(scripts):
            if not text:
                continue  # not a script of the table
            digest = hashlib.sha256(text.encode("utf-8")).digest()
            hashes.append("'sha256-" + base64.b64encode(digest).decode() + "'")
        return hashes

    def test_policy_refuses_inline_script_and_style(self):
        page = self.client.page("role-overlay")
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
                                       h1: getComputedStyle(document.querySelector('h1') || document.body).fontSize,
                                       violations}), 300);
        })""")
        self.assertFalse(result["ran"])
        self.assertNotEqual(result["h1"], "99px")
        self.assertIn("script-src-elem", result["violations"])

    def test_local_origin_answers_every_path_from_the_table(self):
        page = self.client.page("role-overlay")
        # The engine offers XMLHttpRequest, not fetch, for a custom scheme. The policy element
        # carries a fresh nonce only where a page asks for one, so bodies compare exactly.
        page.evaluate("""window.get = url => new Promise(resolve => {
            const xhr = new XMLHttpRequest();
            xhr.open('GET', url);
            xhr.onload = () => resolve([xhr.status, xhr.getResponseHeader('content-type'), xhr.responseText]);
            xhr.onerror = () => resolve([0, '', '']);
            xhr.send();
        })""")
        get = lambda path: page.evaluate(f"get({LOCAL_ORIGIN!r} + {path!r})")  # noqa: E731
        fallback = get("/index.html")
        radio = get("/overlay.html")
        self.assertEqual(fallback[0], 200)
        self.assertIn("Verbindung wird hergestellt", fallback[2])
        cases = {
            "/": fallback, "": fallback, "/overlay": radio, "/overlay.html/": radio, "/%6Fverlay.html": radio,
            "/assets/": fallback, "/assets/nope-12345678.js": fallback, "/..%2F..%2Fetc%2Fpasswd": fallback,
            "/%2e%2e/%2e%2e/etc/passwd": fallback, "/%ff%fe": fallback,
        }
        for path, expected in cases.items():
            result = get(path)
            self.assertEqual(result, expected, path)
            self.assertTrue(result[1].startswith("text/html"), (path, result[1]))
        stylesheet = re.search(r'href="(/assets/client-[^"]+\.css)"', fallback[2]).group(1)
        css = get(stylesheet)
        self.assertEqual(css[0], 200)
        self.assertTrue(css[1].startswith("text/css"))
        self.assertNotIn("Content-Security-Policy", css[2], "the stylesheet is served as itself")


class ZoomTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.client = Client(self.desktop)
        self.client.wait_loaded("role-overlay")

    def tearDown(self):
        self.client.close()
        self.desktop.close()

    def test_no_window_zooms_its_page(self):
        overlay = self.client.page("role-overlay")
        # Shown through its flag, so the page-load push of a late load does not hide it again.
        self.assertEqual(overlay.evaluate(invoke_js("set_role_overlay_visible", {"visible": True})), ["ok", True])
        try:
            wait_for(lambda: self.client.mapped("role-overlay"), 10, what="role overlay shown")
            for label in ("main", "role-overlay"):
                wid = self.client.window_id(label)
                self.desktop.x("xdotool", "mousemove", "--window", wid, "40", "40", check=True)
                for button in ("4", "4", "5", "4"):
                    self.desktop.x("xdotool", "keydown", "ctrl", "click", button, "keyup", "ctrl", check=True)
                self.desktop.x("xdotool", "key", "--window", wid, "ctrl+plus", "ctrl+minus", "ctrl+plus", check=True)
                page = self.client.page(label)
                # The page still answers after the input, and its scale has not changed.
                time.sleep(0.5)
                self.assertEqual(page.evaluate("window.devicePixelRatio"), 1, label)
        finally:
            overlay.evaluate(invoke_js("set_role_overlay_visible", {"visible": False}))


class CloseTest(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.client = Client(self.desktop)
        wait_for(lambda: self.client.mapped("main"), 30, what="main mapped")

    def tearDown(self):
        self.client.close()
        self.desktop.close()

    def test_closing_main_hides_it_and_the_client_keeps_running(self):
        wid = self.client.window_id("main")
        self.desktop.x("wmctrl", "-i", "-c", wid)
        wait_for(lambda: not self.client.mapped("main"), 10, what="main hidden")
        time.sleep(0.5)
        self.assertTrue(self.client.alive())
        self.assertEqual(len(self.client.targets()), 7)


class StorageTest(unittest.TestCase):
    def test_page_storage_survives_a_terminated_client(self):
        desktop = Desktop()
        home = tempfile.mkdtemp(prefix="harrowdeck-home-")
        try:
            first = Client(desktop, home=home)
            page = first.wait_loaded("overlay")
            page.evaluate("localStorage.setItem('storage-probe', 'gespeichert')")
            first.proc.send_signal(signal.SIGTERM)
            self.assertEqual(first.proc.wait(30), 0)
            first.close()
            second = Client(desktop, home=home)
            try:
                page = second.wait_loaded("overlay")
                self.assertEqual(page.evaluate("localStorage.getItem('storage-probe')"), "gespeichert")
            finally:
                second.close()
        finally:
            desktop.close()
            shutil.rmtree(home, ignore_errors=True)


class FullProfileTest(unittest.TestCase):
    def test_a_profile_filesystem_that_fills_while_the_client_runs_is_reported_at_exit(self):
        desktop = Desktop()
        home = tempfile.mkdtemp(prefix="harrowdeck-home-")
        data = os.path.join(home, "data")
        os.makedirs(data)
        # The profile on a small filesystem of the client's own (a mount namespace).
        client = Client(desktop, home=home, program=shutil.which("unshare"),
                        args=["--mount", "sh", "-c", f'mount -t tmpfs -o size=64m tmpfs "{data}" && exec "$0"',
                              CLIENT])
        try:
            page = client.wait_loaded("overlay")
            page.evaluate("localStorage.setItem('storage-probe', 'gespeichert')")
            subprocess.run(["nsenter", f"--mount=/proc/{client.proc.pid}/ns/mnt", "sh", "-c",
                            f'cat /dev/zero > "{data}/filler"'], capture_output=True, timeout=60)
            client.proc.send_signal(signal.SIGTERM)
            self.assertEqual(client.proc.wait(30), 0)
            self.assertIn(f"Seitenspeicher konnte nicht gesichert werden: {data}/{IDENTIFIER}: "
                          "No space left on device", client.output().splitlines())
        finally:
            client.close()
            desktop.close()
            shutil.rmtree(home, ignore_errors=True)


class CompositionTest(unittest.TestCase):
    """Xvfb has no direct rendering: OpenGL there is Mesa's emulation on the CPU, whose
    rasterizer threads are named llvmpipe-N."""

    @staticmethod
    def emulation_cpu_ms(client):
        threads = threads_cpu_seconds(client.proc.pid)
        return 1000 * sum(seconds for (_, name), seconds in threads.items() if name.startswith("llvmpipe-"))

    @staticmethod
    def emulation_loaded(client):
        """Whether the client process has mapped the emulation's driver or its shader compiler."""
        with open(f"/proc/{client.proc.pid}/maps", encoding="utf-8") as f:
            return any(name in f.read() for name in ("swrast_dri", "libLLVM"))

    def test_without_direct_rendering_windows_are_composed_without_the_emulation(self):
        desktop = Desktop()
        try:
            # The environment's own choice of OpenGL stands. Windows composed in software
            # never load the emulation: loading it alone delays the start.
            for extra, emulated in (({}, False), ({"QT_QUICK_BACKEND": "software"}, False),
                                    ({"QSG_RHI_BACKEND": "opengl"}, True)):
                with self.subTest(environment=extra):
                    client = Client(desktop, extra_env=extra)
                    try:
                        for label in LOCAL_PAGES:
                            client.wait_loaded(label)
                        wait_for(lambda: client.mapped("main"), 30, what="main mapped")
                        time.sleep(1)
                        self.assertEqual(self.emulation_loaded(client), emulated)
                        # Left out on purpose, OpenGL's absence is not reported as a fault.
                        self.assertNotIn("OpenGL context", client.output())
                        self.assertNotIn("No suitable graphics backend", client.output())
                        # Composing the maximized main window through the emulation takes
                        # hundreds of milliseconds of its threads; without it they stay idle.
                        cpu_ms = self.emulation_cpu_ms(client)
                        if emulated:
                            self.assertGreater(cpu_ms, 100)
                        else:
                            self.assertLess(cpu_ms, 30)
                        # The shown window has its page painted: the engine's page for the
                        # unreachable service is text on a background, not one flat colour.
                        with tempfile.TemporaryDirectory() as folder:
                            path = os.path.join(folder, "screen.png")
                            desktop.screenshot(path)
                            colours = desktop.x("convert", path, "-format", "%k", "info:", check=True)
                        self.assertGreater(int(colours), 16)
                    finally:
                        client.close()
        finally:
            desktop.close()


FAILED_START = "Torvane Harrowdeck konnte nicht gestartet werden: "


class FailedStartTest(unittest.TestCase):
    """Starts that cannot work end with 101 and, as their last line, the start-up failure
    line naming what is wrong; nothing is lost silently."""

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="harrowdeck-failed-")
        self.addCleanup(shutil.rmtree, self.home, True)

    def start(self, env, command=(), home=True):
        from harness import CLIENT
        full = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        if home:
            full.update(profile_env(self.home))
        for name, value in env.items():
            if value is None:
                full.pop(name, None)
            else:
                full[name] = value
        result = subprocess.run([*command, CLIENT], env=full, capture_output=True, timeout=60)
        return result.returncode, result.stderr.decode("utf-8", "replace").splitlines()

    def test_a_start_that_cannot_reach_a_display(self):
        unused = next(n for n in range(990, 900, -1) if not os.path.exists(f"/tmp/.X11-unix/X{n}"))
        for env, named in (({}, "DISPLAY is not set"),
                           ({"DISPLAY": f":{unused}"}, f'the X display ":{unused}" cannot be reached'),
                           ({"QT_QPA_PLATFORM": "bogus"}, '"bogus"')):
            with self.subTest(env=env):
                code, lines = self.start(env)
                self.assertEqual(code, 101, lines)
                self.assertTrue(lines and lines[-1].startswith(FAILED_START), lines)
                self.assertIn(named, lines[-1])

    def test_a_profile_folder_that_cannot_be_used(self):
        a_file = os.path.join(self.home, "a-file")
        with open(a_file, "w"):
            pass
        data = os.path.join(self.home, "data", IDENTIFIER)
        unset = {"XDG_DATA_HOME": None, "XDG_CACHE_HOME": None, "XDG_RUNTIME_DIR": None}
        cases = [
            ("HOME is a file", dict(unset, HOME=a_file), (),
             f"the profile directory {a_file}/.local/share/{IDENTIFIER} cannot be created: Not a directory"),
            ("the cache folder is under a file", {"XDG_CACHE_HOME": a_file}, (),
             f"the cache directory {a_file}/{IDENTIFIER} cannot be created: Not a directory"),
            ("the profile folder is read-only", {},
             ["unshare", "--mount", "sh", "-c", f'mkdir -p "{data}" && mount --bind "{data}" "{data}" && '
              f'mount -o remount,bind,ro "{data}" && exec "$0"'],
             f"the profile directory {data} cannot be written: Read-only file system"),
            # A full filesystem still takes an empty file, but no storage.
            ("the profile filesystem is full", {},
             ["unshare", "--mount", "sh", "-c", f'mkdir -p "{data}" && mount -t tmpfs -o size=256k tmpfs "{data}" && '
              f'{{ cat /dev/zero > "{data}/filler" 2>/dev/null; exec "$0"; }}'],
             f"the profile directory {data} cannot be written: No space left on device"),
        ]
        for what, env, command, line in cases:
            with self.subTest(what):
                code, lines = self.start(env, command)
                self.assertEqual((code, lines[-1:]), (101, [FAILED_START + line]))

    def test_without_home_the_profile_is_in_the_home_the_user_database_names(self):
        user = local_user()
        # That user's home does not exist and cannot be made by it: the line names where the
        # profile was looked for.
        code, lines = self.start({"HOME": None, "XDG_DATA_HOME": None, "XDG_CACHE_HOME": None,
                                  "XDG_RUNTIME_DIR": None}, as_user(user), home=False)
        self.assertEqual((code, lines[-1:]), (101, [
            f"{FAILED_START}the profile directory {user.pw_dir}/.local/share/{IDENTIFIER} cannot be created: "
            "Permission denied"]))


if __name__ == "__main__":
    unittest.main()
