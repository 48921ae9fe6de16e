"""The desktop bridge on the real client: the desktop login's hand-off to the default
browser, external links (the command, link clicks and window.open), navigation requests
from a local page into the main page, the bridge status and the facilities' page bindings.
The default browser is a recorder named in $BROWSER."""

import contextlib
import hashlib
import os
import re
import signal
import stat
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Client, DesktopTestCase, client_version, invoke_js, wait_for  # noqa: E402

MAIN = "http://127.0.0.1:8000/overlay-driver.html"
REDIRECT = re.compile(r"^https://harrowdeck\.example/auth/desktop/redirect\?challenge=[0-9a-f]{64}$")


def browser_recorder(folder):
    """A stand-in browser that appends each address it is given to a file."""
    log = os.path.join(folder, "opened.txt")
    script = os.path.join(folder, "browser")
    with open(script, "w", encoding="utf-8") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$@" >> "{log}"\n')
    os.chmod(script, stat.S_IRWXU)
    return script, log


class BridgeTest(DesktopTestCase):
    @classmethod
    def set_up_class(cls):
        cls.home = tempfile.mkdtemp(prefix="harrowdeck-bridge-")
        cls.browser, cls.opened_log = browser_recorder(cls.home)
        cls.client = Client(cls.desktop, extra_env={"BROWSER": cls.browser})
        cls.main = cls.client.navigate_main(MAIN)

    def setUp(self):
        with open(self.opened_log, "w", encoding="utf-8"):
            pass
        if self.main.evaluate("location.href") != MAIN:
            self.main = self.client.navigate_main(MAIN)

    def opened(self):
        with open(self.opened_log, encoding="utf-8") as f:
            return f.read().splitlines()

    def call_main(self, command, args=None):
        return self.main.evaluate(invoke_js(command, args))

    def wait_opened(self, count, what):
        return wait_for(lambda: len(self.opened()) >= count and self.opened(), 15, what=what)

    def test_login_opens_the_redirect_page_in_the_default_browser(self):
        self.assertEqual(self.call_main("begin_desktop_login"), ["ok", None])
        self.assertEqual(self.call_main("begin_desktop_login"), ["ok", None])
        opened = self.wait_opened(2, "two redirect addresses")
        self.assertEqual(len(opened), 2)
        for address in opened:
            self.assertRegex(address, REDIRECT)
        self.assertNotEqual(opened[0], opened[1], "each login has a fresh challenge")
        output = self.client.output()
        self.assertNotIn(opened[0].split("=")[1], output)

    def test_the_login_callback_from_a_second_start_loads_the_consume_page_once(self):
        self.assertEqual(self.call_main("begin_desktop_login"), ["ok", None])
        challenge = self.wait_opened(1, "the redirect address")[0].split("challenge=")[1]
        token = "T0ken" * 16  # 80 letters and digits
        callback = f"hollbrack://auth/callback?token={token}"
        code, err, _ = self.client.second_start(callback)
        self.assertEqual(code, 0, err)
        consume = re.compile(r"^https://harrowdeck\.example/auth/desktop/consume\?token=" + token +
                             r"&verifier=([A-Za-z0-9._~-]{64})$")
        address = wait_for(lambda: next((t["url"] for t in self.client.targets() if consume.match(t["url"])), None),
                           20, what="the consume page in main")
        verifier = consume.match(address).group(1)
        # The verifier is the one whose digest the browser got as the challenge.
        self.assertEqual(hashlib.sha256(verifier.encode()).hexdigest(), challenge)
        self.assertNotIn(verifier, self.client.output())
        self.assertNotIn(token, self.client.output())
        # The verifier is used up: the same callback again loads nothing.
        self.main = self.client.navigate_main(MAIN)
        code, err, _ = self.client.second_start(callback)
        self.assertEqual(code, 0, err)
        time.sleep(1)
        self.assertEqual([t["url"] for t in self.client.targets() if "/auth/desktop/consume" in t["url"]], [])
        self.assertEqual(self.main.evaluate("location.href"), MAIN)

    def test_external_links_under_their_host_rules(self):
        self.assertEqual(self.call_main("open_external_url", {"url": "  HTTPS://Example.ORG:443/a b  "}), ["ok", None])
        self.assertEqual(self.call_main("open_external_url", {"url": "http://2130706433:8000/x"}), ["ok", None])
        for refused, text in (("http://example.org/", "Die externe Zieladresse ist nicht erlaubt."),
                              ("https://user@example.org/", "Die externe Zieladresse ist nicht erlaubt."),
                              ("file:///etc/passwd", "Die externe Zieladresse ist nicht erlaubt."),
                              ("/relative", "Ungueltige externe Zieladresse.")):
            self.assertEqual(self.call_main("open_external_url", {"url": refused}), ["err", text], refused)
        # Each address starts a handler of its own; they run side by side, in no fixed order.
        self.assertEqual(sorted(self.wait_opened(2, "two addresses")),
                         ["http://127.0.0.1:8000/x", "https://example.org/a%20b"])

    def test_new_window_links_and_window_open_go_through_the_external_rules(self):
        self.main.evaluate("""(() => {
            document.body.insertAdjacentHTML('beforeend',
              '<a id="e2e-blank" href="https://example.org/blank" target="_blank" ' +
              'style="position:fixed;left:40px;top:200px;font-size:40px">extern</a>' +
              '<a id="e2e-plain-http" href="http://example.org/insecure" target="_blank">http</a>' +
              '<a id="e2e-self" href="#same-page">same</a>');
            return true;
        })()""")
        box = self.main.evaluate("(() => { const r = document.getElementById('e2e-blank').getBoundingClientRect();"
                                 " return [r.left + r.width / 2, r.top + r.height / 2]; })()")
        for kind in ("mousePressed", "mouseReleased"):
            self.main.call("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1], button="left", clickCount=1)
        self.wait_opened(1, "the clicked link")
        self.main.evaluate("document.getElementById('e2e-plain-http').click(); document.getElementById('e2e-self').click();"
                           " window.open('https://example.org/popup', '_blank'); window.open('/relative', 'name'); true")
        opened = self.wait_opened(3, "window.open addresses")
        # The two window.open calls start two browsers at once: either may record first.
        self.assertEqual(opened[0], "https://example.org/blank")
        self.assertEqual(sorted(opened[1:]), ["http://127.0.0.1:8000/relative", "https://example.org/popup"])
        self.assertEqual(self.main.evaluate("location.href"), MAIN + "#same-page", "a same-window link still works")

        # A local page may not call the command: nothing opens from there.
        update = self.client.wait_loaded("update")
        update.evaluate("window.open('https://example.org/from-update'); true")
        self.main.evaluate("window.open('https://example.org/marker'); true")
        self.assertEqual(self.wait_opened(4, "the marker")[-1], "https://example.org/marker")
        self.assertNotIn("https://example.org/from-update", self.opened())

    def test_navigation_request_from_a_local_page_reaches_the_main_page(self):
        self.main.evaluate("window.openRequests = []; true")
        search = self.client.wait_loaded("search-overlay")
        reply = search.evaluate(invoke_js("open_main_resource", {"url": " HTTP://LOCALHOST:8000/werft?x=1 "}))
        self.assertEqual(reply, ["ok", None])
        refused = search.evaluate(invoke_js("open_main_resource", {"url": "https://example.org/"}))
        self.assertEqual(refused, ["err", "Die Zieladresse gehoert nicht zum Torvane Harrowdeck."])
        wait_for(lambda: self.main.evaluate("openRequests") == ["http://localhost:8000/werft?x=1"], 10,
                 what="the request in the main page")
        wait_for(lambda: self.client.active_window_title() == "Torvane Harrowdeck", 10, what="main in front")
        self.assertEqual(self.opened(), [], "the command never opens a browser")

    def test_bridge_status_keys_and_bindings(self):
        keys = self.main.evaluate("window.__HARROWDECK__.invoke('get_desktop_bridge_status')"
                                  ".then(s => Object.entries(s))")
        self.assertEqual(keys, [["ready", True], ["nativeInput", True], ["overlayVisible", False],
                                ["roleOverlayVisible", False], ["routeOverlayVisible", False],
                                ["searchOverlayVisible", False], ["simulatorOverlayVisible", False],
                                ["searchOverlayAvailable", True], ["searchOverlayNativeVisible", False],
                                ["version", client_version()]])
        bindings = self.main.evaluate("[Object.isFrozen(window.__HARROWDECK__), "
                                      "['deepLink', 'globalShortcut', 'opener', 'process', 'updater']"
                                      ".filter(k => k in window.__HARROWDECK__)]")
        self.assertEqual(bindings, [True, ["deepLink", "globalShortcut", "opener", "process", "updater"]])
        # The opener's own command is granted to no page.
        reply = self.main.evaluate("window.__HARROWDECK__.opener.openUrl('https://example.org/')"
                                   ".then(v => ['ok', v], e => ['err', e])")
        self.assertEqual(reply, ["err", "plugin:opener|open_url not allowed. Command not found"])
        reply = self.main.evaluate("window.__HARROWDECK__.process.relaunch()"
                                   ".then(v => ['ok', v], e => ['err', e])")
        self.assertEqual(reply, ["err", "plugin:process|restart not allowed. Command not found"])
        self.assertTrue(self.client.alive())


def xdg_open_recorder(folder):
    """A stand-in `xdg-open` in a folder of its own: each call appends its argument count and
    first argument to a log, and says what it got on its standard error, as browsers and
    xdg-open do. Answers (folder, log)."""
    bin_dir = os.path.join(folder, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    log = os.path.join(folder, "xdg-open.txt")
    write_xdg_open(bin_dir, log)
    return bin_dir, log


def write_xdg_open(bin_dir, log, interpreter="/bin/sh"):
    script = os.path.join(bin_dir, "xdg-open")
    with open(script, "w", encoding="utf-8") as f:
        f.write(f'#!{interpreter}\nprintf "%s\\t%s\\n" "$#" "$1" >> "{log}"\n'
                'printf "xdg-open got %s\\n" "$1" >&2\n')
    os.chmod(script, stat.S_IRWXU)


class OpenerTest(DesktopTestCase):
    """What the opener hands to `xdg-open`: exactly the address as the client's URL parser
    serialised it, one argument, nothing on the client's standard error."""

    @classmethod
    def set_up_class(cls):
        cls.home = tempfile.mkdtemp(prefix="harrowdeck-opener-")
        cls.bin, cls.log = xdg_open_recorder(cls.home)
        cls.client = Client(cls.desktop, extra_env={"PATH": cls.bin + os.pathsep + os.environ.get("PATH", "")})
        cls.main = cls.client.navigate_main(MAIN)

    def setUp(self):
        with open(self.log, "w", encoding="utf-8"):
            pass

    def opened(self):
        with open(self.log, encoding="utf-8") as f:
            return f.read().splitlines()

    def open_external(self, address):
        return self.main.evaluate(invoke_js("open_external_url", {"url": address}))

    def test_valid_addresses_reach_the_browser_exactly_as_serialised(self):
        cases = [
            ("https://example.com/search?q=a|b", "https://example.com/search?q=a|b"),
            ("https://example.com/search?q=a^b", "https://example.com/search?q=a^b"),
            ("https://example.com/search?q=a{b}", "https://example.com/search?q=a{b}"),
            ("https://example.com/search?q=a`b", "https://example.com/search?q=a`b"),
            ("https://example.com/page#a|b", "https://example.com/page#a|b"),
            ("https://example.com/search?q=100%", "https://example.com/search?q=100%"),
            ("https://example.com/%zz", "https://example.com/%zz"),
            ("https://example.com/a{b}^`|", "https://example.com/a%7Bb%7D%5E%60|"),
            ("https://[::1.2.3.4]/", "https://[::102:304]/"),
            ("https://faß.example/", "https://xn--fa-hia.example/"),
            (" HTTPS://Example.COM:443/a b?x=ü#f`g ", "https://example.com/a%20b?x=%C3%BC#f%60g"),
        ]
        for address, expected in cases:
            self.assertEqual(self.open_external(address), ["ok", None], address)
        # A new-window link and window.open take the same road.
        self.main.evaluate("window.open('https://example.com/popup?q=a|b#c|d'); true")
        want = [f"1\t{expected}" for _, expected in cases] + ["1\thttps://example.com/popup?q=a|b#c|d"]
        # Each address starts a handler of its own; they may record in any order.
        self.assertEqual(sorted(wait_for(lambda: len(self.opened()) >= len(want) and self.opened(), 15,
                                         what="every address opened")), sorted(want))
        self.assertNotIn("xdg-open got", self.client.output())

    def test_punycode_labels_are_checked(self):
        for address in ("https://xn--zz.example/", "https://XN--ZZ.example/", "https://a.Xn--a.example/"):
            self.assertEqual(self.open_external(address), ["err", "Ungueltige externe Zieladresse."], address)
        self.assertEqual(self.open_external("https://xn--fa-hia.example/"), ["ok", None])
        self.assertEqual(wait_for(self.opened, 15, what="the valid punycode address"),
                         ["1\thttps://xn--fa-hia.example/"])

    def test_addresses_longer_than_32_kib_are_refused_and_never_written_out(self):
        longest = "https://example.org/" + "a" * (32768 - 20)
        too_long = longest + "b"
        # The bound applies to the address handed over: spaces grow to %20.
        grows = "https://example.org/" + " x" * 11000
        megabytes = "https://example.org/?token=" + "c" * (8 << 20)
        for address in (too_long, grows):
            self.assertEqual(self.open_external(address), ["err", "Ungueltige externe Zieladresse."], address[:40])
        # A call that large never reaches the command.
        self.assertEqual(self.open_external(megabytes), ["err", "the call is larger than 1048576 bytes"])
        self.assertEqual(self.open_external(longest), ["ok", None])
        self.assertEqual(wait_for(self.opened, 15, what="the longest address"), [f"1\t{longest}"])
        output = self.client.output()
        for marker in ("a" * 100, "b" * 100, "x x x x x", "c" * 100):
            self.assertNotIn(marker, output)
        self.assertTrue(self.client.alive())

    def test_a_failed_launch_is_answered_without_writing_the_address(self):
        write_xdg_open(self.bin, self.log, interpreter="/nonexistent/sh")
        try:
            address = "https://example.org/consume?token=Geheim0123456789"
            self.assertEqual(self.open_external(address),
                             ["err", "Die Adresse konnte nicht im Standardbrowser geöffnet werden."])
        finally:
            write_xdg_open(self.bin, self.log)
        time.sleep(0.5)
        self.assertNotIn("Geheim0123456789", self.client.output())
        self.assertEqual(self.opened(), [])
        self.assertEqual(self.open_external("https://example.org/again"), ["ok", None])
        self.assertEqual(wait_for(self.opened, 15, what="the next address"), ["1\thttps://example.org/again"])


if __name__ == "__main__":
    unittest.main()


def processes_waiting_for(pid):
    """Processes of this test's network namespace whose start environment names `pid` in
    HARROWDECK_WAIT_FOR_PID. The namespace keeps out other tests' clients: process numbers
    are used again on a busy machine, and a started client keeps the variable in the
    environment it was started with after removing it."""
    found = []
    needle = f"HARROWDECK_WAIT_FOR_PID={pid}".encode()
    own_namespace = os.readlink("/proc/self/ns/net")
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/ns/net") != own_namespace:
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if needle in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return found


class _Killer:
    def __init__(self):
        self.pids = []

    def close(self):
        for pid in self.pids:
            with contextlib.suppress(ProcessLookupError, PermissionError):
                os.killpg(pid, signal.SIGTERM)
        for pid in self.pids:
            with contextlib.suppress(Exception):
                wait_for(lambda: not os.path.exists(f"/proc/{pid}") or
                         open(f"/proc/{pid}/stat").read().split()[2] == "Z", 10, what="relaunched client ended")
            with contextlib.suppress(ProcessLookupError, PermissionError):
                os.killpg(pid, signal.SIGKILL)


class RestartTest(DesktopTestCase):
    @classmethod
    def set_up_class(cls):
        cls.killer = _Killer()
        cls.closers.append(cls.killer)
        cls.client = Client(cls.desktop)

    def test_restart_ends_with_zero_and_starts_the_program_anew(self):
        old = self.client.proc.pid
        update = self.client.wait_loaded("update")
        # The call is made after the evaluation has answered: the client may be gone at once.
        update.evaluate("setTimeout(() => window.__HARROWDECK__.invoke('plugin:process|restart'), 200); true",
                        await_promise=False)
        self.assertEqual(self.client.proc.wait(30), 0)
        new = wait_for(lambda: processes_waiting_for(old), 20, what="the relaunched client")
        self.killer.pids.extend(new)
        self.assertEqual(len(new), 1)
        self.assertEqual(os.path.realpath(f"/proc/{new[0]}/exe"), os.path.realpath(self.client.proc.args[0]))
        wait_for(lambda: "Torvane Harrowdeck" in self.client.windows(), 30, what="the new client's main window")
