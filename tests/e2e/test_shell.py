"""The shell on the real client: the tray icon and its menu in a tray host, the global
hotkeys driven through the X server, second starts and what a running client does with
them, including bad ones."""

import contextlib
import ctypes
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (CLIENT, Client, DesktopTestCase, instance_socket, invoke_js, profile_env,  # noqa: E402
                     wait_for)

FIXTURE_MAIN = "http://127.0.0.1:8000/main.html"
MENU = ["open-main", "toggle-overlay", "toggle-role-overlay", "toggle-route-overlay", "toggle-search-overlay",
        "toggle-simulator-overlay", "check-updates", "download-client", "quit"]


def record_main_page(page):
    """Makes the fixture main page record the pushes it receives, as the service's page would."""
    page.evaluate("""(async () => {
        window.seen = [];
        for (const name of ['tqh-desktop-radio-action', 'tqh-desktop-overlay-visibility',
                            'tqh-desktop-search-overlay-visibility'])
            window.addEventListener(name, e => window.seen.push(['dom', name, e.detail]));
        for (const name of ['tqh://radio-action', 'tqh://search-overlay-visibility'])
            await window.__HARROWDECK__.event.listen(name, m => window.seen.push(['event', name, m.payload]));
    })()""")


def seen(page, name=None):
    entries = page.evaluate("window.seen")
    return [e for e in entries if name is None or e[1] == name]


def tray_icon(desktop):
    """(x, y, width, height) of the client's icon embedded in the tray host, or None."""
    lines = desktop.x("xwininfo", "-root", "-tree").splitlines()
    for i, line in enumerate(lines):
        if '("panel" "trayer")' not in line:
            continue
        depth = len(line) - len(line.lstrip())
        for child in lines[i + 1:]:
            if len(child) - len(child.lstrip()) <= depth:
                break
            m = re.search(r'\("torvane-harrowdeck" [^)]*\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)', child)
            if m:
                w, h, x, y = map(int, m.groups())
                return x, y, w, h
    return None


def click_icon(desktop, button):
    x, y, w, h = wait_for(lambda: tray_icon(desktop), 20, what="tray icon")
    # Two clicks on one spot within the double-click time (400 ms) are a double click.
    time.sleep(0.5)
    desktop.x("xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", str(button), check=True)


def menu_open(desktop):
    """Whether a popup menu of the client is mapped (an override-redirect window of ours)."""
    out = desktop.x("xwininfo", "-root", "-children")
    for wid in re.findall(r'(0x[0-9a-f]+) (?:"[^"]*"|\(has no name\)): \("torvane-harrowdeck"', out):
        attrs = desktop.x("xwininfo", "-id", wid)
        if "Override Redirect State: yes" in attrs and "IsViewable" in attrs:
            return wid
    return None


def pick(desktop, position):
    """Opens the tray menu with a right click and picks the entry at `position` (1 = first;
    the separator is skipped by the keyboard, as by the mouse)."""
    click_icon(desktop, 3)
    wait_for(lambda: menu_open(desktop), 10, what="tray menu")
    desktop.x("xdotool", "key", *(["Down"] * position), "Return", check=True)
    wait_for(lambda: not menu_open(desktop), 10, what="tray menu closed")


def start_many(desktop, home, count, args):
    env = desktop.env()
    env.update(profile_env(home))
    return [subprocess.Popen([CLIENT, *args], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             start_new_session=True) for _ in range(count)]


def connect_instance_socket(home):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(15)
    s.connect(instance_socket(home))
    return s


def start_message(args, cwd="/"):
    body = json.dumps({"args": args, "cwd": cwd}).encode()
    return b"TQHS" + len(body).to_bytes(4, "big") + body


class TrayTest(DesktopTestCase):
    tray = True

    @classmethod
    def set_up_class(cls):
        cls.client = Client(cls.desktop)
        cls.client.wait_loaded("overlay")
        wait_for(lambda: tray_icon(cls.desktop), 30, what="tray icon")

    def tearDown(self):
        with contextlib.suppress(Exception):
            if menu_open(self.desktop):
                self.desktop.x("xdotool", "key", "Escape")

    def test_pressing_the_left_button_does_nothing_until_it_is_released(self):
        self.desktop.x("wmctrl", "-i", "-c", self.client.window_id("main"))
        wait_for(lambda: not self.client.mapped("main"), 10, what="main hidden")
        x, y, w, h = tray_icon(self.desktop)
        time.sleep(0.5)
        self.desktop.x("xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "mousedown", "1", check=True)
        time.sleep(1)  # main would be mapped by now
        self.assertFalse(self.client.mapped("main"))
        self.desktop.x("xdotool", "mouseup", "1", check=True)
        wait_for(lambda: self.client.mapped("main"), 10, what="main shown on the release")

    def test_the_icon_sits_in_the_tray(self):
        x, y, w, h = tray_icon(self.desktop)
        self.assertGreaterEqual(min(w, h), 16)
        self.assertLess(y, 32, "in the panel along the top edge")

    def test_the_menu_opens_on_a_right_click_only(self):
        click_icon(self.desktop, 1)
        time.sleep(0.5)  # a menu would be mapped by now
        self.assertIsNone(menu_open(self.desktop))
        click_icon(self.desktop, 3)
        wait_for(lambda: menu_open(self.desktop), 10, what="tray menu")
        if os.environ.get("HARROWDECK_SCREENSHOTS"):
            self.desktop.screenshot(os.path.join(os.environ["HARROWDECK_SCREENSHOTS"], "tray-menu.png"))
        self.desktop.x("xdotool", "key", "Escape")
        wait_for(lambda: not menu_open(self.desktop), 10, what="tray menu closed")

    def test_overlay_entries_in_their_order_toggle_their_overlay(self):
        for position, label in [(2, "overlay"), (3, "role-overlay"), (4, "route-overlay"), (5, "search-overlay"),
                                (6, "simulator-overlay")]:
            with self.subTest(label=label):
                pick(self.desktop, position)
                wait_for(lambda: self.client.mapped(label), 10, what=f"{label} shown")
                others = [o for o in ("overlay", "role-overlay", "route-overlay", "search-overlay",
                                      "simulator-overlay") if o != label]
                self.assertFalse(any(self.client.mapped(o) for o in others))
                pick(self.desktop, position)
                wait_for(lambda: not self.client.mapped(label), 10, what=f"{label} hidden")

    def test_after_closing_main_the_left_click_and_the_first_entry_bring_it_back(self):
        for bring_back in (lambda: click_icon(self.desktop, 1), lambda: pick(self.desktop, 1)):
            self.desktop.x("wmctrl", "-i", "-c", self.client.window_id("main"))
            wait_for(lambda: not self.client.mapped("main"), 10, what="main hidden")
            bring_back()
            wait_for(lambda: self.client.mapped("main"), 10, what="main shown")
            wait_for(lambda: self.client.active_window_title() == "Torvane Harrowdeck", 10, what="main active")
        self.assertTrue(self.client.alive())


class QuitTest(DesktopTestCase):
    tray = True

    @classmethod
    def set_up_class(cls):
        cls.client = Client(cls.desktop)
        cls.client.wait_loaded("overlay")

    def test_beenden_ends_the_client_with_zero(self):
        click_icon(self.desktop, 3)
        wait_for(lambda: menu_open(self.desktop), 10, what="tray menu")
        self.desktop.x("xdotool", "key", "Up", "Return", check=True)  # the last entry
        self.assertEqual(self.client.proc.wait(30), 0)
        # The next start finds no client to hand over to and runs itself.
        second = Client(self.desktop, home=self.client.home)
        self.closers.append(second)
        wait_for(lambda: second.mapped("main"), 30, what="a new client")
        self.assertTrue(second.alive())


class HeldHotkeyTest(DesktopTestCase):
    """Another program holds Ctrl+Shift+F8 before the client starts."""

    tray = True

    @classmethod
    def set_up_class(cls):
        cls.holder = KeyHolder(cls.desktop.display, "F8")
        cls.closers.append(cls.holder)
        cls.client = Client(cls.desktop)
        cls.client.wait_loaded("overlay")

    def test_one_line_and_the_other_hotkeys_and_the_tray_still_work(self):
        wait_for(lambda: tray_icon(self.desktop), 30, what="tray icon")
        lines = [l for l in self.client.output().splitlines() if "Hotkey" in l]
        self.assertEqual(lines, ["Globaler Harrowdeck-Hotkey konnte nicht registriert werden: "
                                 "Ctrl+Shift+F8 is already taken by another program"])
        self.desktop.x("xdotool", "key", "ctrl+shift+F7", check=True)
        wait_for(lambda: self.client.mapped("overlay"), 10, what="radio overlay shown by F7")
        self.desktop.x("xdotool", "key", "ctrl+shift+F7", check=True)
        wait_for(lambda: not self.client.mapped("overlay"), 10, what="radio overlay hidden by F7")


class KeyHolder:
    """A program of its own that grabs Ctrl+Shift+<key> on the root window."""

    def __init__(self, display, key):
        x11 = self.x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XStringToKeysym.restype = ctypes.c_ulong
        x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        x11.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
                                 ctypes.c_int, ctypes.c_int]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = x11.XOpenDisplay(display.encode())
        keycode = x11.XKeysymToKeycode(self.display, x11.XStringToKeysym(key.encode()))
        root = x11.XDefaultRootWindow(self.display)
        for locks in (0, 2, 16, 18):  # Caps Lock and Num Lock off and on
            x11.XGrabKey(self.display, keycode, 1 | 4 | locks, root, 1, 1, 1)  # Shift + Control
        x11.XSync(self.display, 0)

    def close(self):
        if self.display:
            self.x11.XCloseDisplay(self.display)
            self.display = None


class HotkeyTest(DesktopTestCase):
    @classmethod
    def set_up_class(cls):
        cls.client = Client(cls.desktop)
        cls.client.wait_loaded("overlay")
        cls.client.wait_loaded("search-overlay")
        cls.main = cls.client.navigate_main(FIXTURE_MAIN)
        record_main_page(cls.main)

    def setUp(self):
        self.main.evaluate("window.seen.length = 0")

    def test_ctrl_shift_f8_held_for_a_second_then_f9_yield_one_down_and_one_up_each_numbered_on(self):
        x = self.desktop.x
        x("xdotool", "keydown", "ctrl", "keydown", "shift", "keydown", "F8", check=True)
        time.sleep(1.0)  # held: the X server repeats the key meanwhile
        wait_for(lambda: seen(self.main, "tqh-desktop-radio-action"), 10, what="the down action")
        x("xdotool", "keyup", "F8", "keyup", "shift", "keyup", "ctrl", check=True)
        wait_for(lambda: len(seen(self.main, "tqh-desktop-radio-action")) >= 2, 10, what="the up action")
        time.sleep(0.5)  # nothing further arrives
        self.assertEqual(len(seen(self.main, "tqh-desktop-radio-action")), 2)
        x("xdotool", "key", "ctrl+shift+F9", check=True)
        wait_for(lambda: len(seen(self.main, "tqh-desktop-radio-action")) >= 4, 10, what="F9's two actions")
        # One counter for both keys; earlier tests of the class may have taken numbers.
        first = seen(self.main)[0][2]["sequence"]
        expected = [{"actionId": "priorityPtt", "phase": "down", "sequence": first},
                    {"actionId": "priorityPtt", "phase": "up", "sequence": first + 1},
                    {"actionId": "lastPtt", "phase": "down", "sequence": first + 2},
                    {"actionId": "lastPtt", "phase": "up", "sequence": first + 3}]
        self.assertEqual(seen(self.main), [entry for record in expected for entry in (
            ["event", "tqh://radio-action", record], ["dom", "tqh-desktop-radio-action", record])])

    def test_while_a_hotkey_is_held_the_window_in_front_keeps_its_keys(self):
        x = self.desktop.x
        x("xdotool", "windowactivate", "--sync", str(int(self.client.window_id("main"), 16)), check=True)
        wait_for(lambda: self.client.active_window_title() == "Torvane Harrowdeck", 10, what="main active")
        self.main.evaluate("""(() => {
            const input = document.createElement('input');
            input.id = 'typed';
            document.body.appendChild(input);
            input.focus();
        })()""")
        x("xdotool", "keydown", "ctrl", "keydown", "shift", "keydown", "F8", check=True)
        wait_for(lambda: seen(self.main, "tqh-desktop-radio-action"), 10, what="the down action")
        # The modifiers go first; F8 stays down while the user types on.
        x("xdotool", "keyup", "shift", "keyup", "ctrl", check=True)
        x("xdotool", "type", "--delay", "30", "abc", check=True)
        wait_for(lambda: self.main.evaluate("document.getElementById('typed').value") == "abc", 10,
                 what="the typed text in the page")
        self.assertEqual(len(seen(self.main, "tqh-desktop-radio-action")), 1, "still held")
        x("xdotool", "keyup", "F8", check=True)
        wait_for(lambda: len(seen(self.main, "tqh-desktop-radio-action")) == 2, 10, what="the up action")
        self.assertEqual([e[2]["phase"] for e in seen(self.main, "tqh-desktop-radio-action")], ["down", "up"])

    def test_ctrl_shift_f7_toggles_the_radio_overlay(self):
        for shown in (True, False):
            self.desktop.x("xdotool", "key", "ctrl+shift+F7", check=True)
            wait_for(lambda: self.client.mapped("overlay") == shown, 10, what=f"radio overlay shown={shown}")

    def test_ctrl_shift_f6_toggles_the_search_overlay_which_takes_the_focus(self):
        self.desktop.x("xdotool", "key", "ctrl+shift+F6", check=True)
        wait_for(lambda: self.client.mapped("search-overlay"), 10, what="search overlay shown")
        wait_for(lambda: self.client.active_window_title() == "TQH Command-Suche", 10, what="search focused")
        self.desktop.x("xdotool", "key", "ctrl+shift+F6", check=True)
        wait_for(lambda: not self.client.mapped("search-overlay"), 10, what="search overlay hidden")

    def test_other_modifiers_do_nothing(self):
        for keys in ("ctrl+F7", "shift+F7", "ctrl+shift+alt+F7", "F7"):
            self.desktop.x("xdotool", "key", keys, check=True)
        time.sleep(0.5)
        self.assertFalse(self.client.mapped("overlay"))


class XEventWindow:
    """`xev` in a window of its own, put in front; counts what reaches it."""

    def __init__(self, desktop):
        self.desktop = desktop
        self.out = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(["stdbuf", "-oL", "xev", "-name", "e2e-xev", "-event", "keyboard",
                                      "-event", "focus"], env=desktop.env(), stdout=self.out,
                                     stderr=subprocess.DEVNULL)
        self.window = wait_for(lambda: (re.search(r"Outer window is (0x[0-9a-f]+)", self.text()) or [None, None])[1],
                               10, what="the xev window")
        desktop.x("xdotool", "windowactivate", "--sync", str(int(self.window, 16)), check=True)
        wait_for(lambda: "FocusIn event" in self.text(), 10, what="xev focused")

    def text(self):
        self.out.seek(0)
        return self.out.read().decode("utf-8", "replace")

    def events(self):
        """(kind, detail) per event, in order: kind is the event's name, detail the key's
        keysym name for key events."""
        found = []
        for block in self.text().split("\n\n"):
            m = re.match(r"(\w+) event", block.strip())
            if not m:
                continue
            key = re.search(r"keysym 0x[0-9a-f]+, (\w+)\)", block)
            found.append((m.group(1), key.group(1) if key else None))
        return found

    def close(self):
        with contextlib.suppress(Exception):
            self.proc.terminate()
            self.proc.wait(5)
        self.out.close()


def keyboard_control(display):
    """(global auto-repeat, the 256 per-key auto-repeat flags) of the X server."""
    class KeyboardState(ctypes.Structure):
        _fields_ = [("key_click_percent", ctypes.c_int), ("bell_percent", ctypes.c_int),
                    ("bell_pitch", ctypes.c_uint), ("bell_duration", ctypes.c_uint), ("led_mask", ctypes.c_ulong),
                    ("global_auto_repeat", ctypes.c_int), ("auto_repeats", ctypes.c_ubyte * 32)]
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XGetKeyboardControl.argtypes = [ctypes.c_void_p, ctypes.POINTER(KeyboardState)]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display_handle = x11.XOpenDisplay(display.encode())
    state = KeyboardState()
    x11.XGetKeyboardControl(display_handle, ctypes.byref(state))
    x11.XCloseDisplay(display_handle)
    return bool(state.global_auto_repeat), [bool(state.auto_repeats[k // 8] >> (k % 8) & 1) for k in range(256)]


def keycode_of(desktop, keysym_name):
    out = desktop.x("xmodmap", "-pke")
    m = re.search(rf"^keycode\s+(\d+) = {keysym_name}\b", out, re.M)
    return int(m.group(1))


class HotkeyHoldTest(DesktopTestCase):
    """A hotkey held down while another program is in front: that program loses the focus at
    most once and sees none of the hotkey's key events while it is held. The hotkey's key does
    not repeat while its modifiers are down, and repeats again once they are up."""

    @classmethod
    def set_up_class(cls):
        cls.client = Client(cls.desktop)
        cls.client.wait_loaded("overlay")
        cls.main = cls.client.navigate_main(FIXTURE_MAIN)
        record_main_page(cls.main)
        cls.f8 = keycode_of(cls.desktop, "F8")

    def setUp(self):
        self.main.evaluate("window.seen.length = 0")
        self.xev = XEventWindow(self.desktop)
        self.addCleanup(self.xev.close)
        # Whatever a test leaves held is let go.
        self.addCleanup(self.desktop.x, "xdotool", "keyup", "F8", "keyup", "shift", "keyup", "ctrl")

    def radio_phases(self):
        return [e[2]["phase"] for e in seen(self.main, "tqh-desktop-radio-action")]

    def f8_repeats(self):
        return keyboard_control(self.desktop.display)[1][self.f8]

    def test_holding_the_hotkey_leaves_the_window_in_front_alone(self):
        x = self.desktop.x
        self.assertTrue(self.f8_repeats(), "F8 repeats as usual")
        x("xdotool", "keydown", "ctrl", check=True)
        time.sleep(0.5)
        self.assertTrue(self.f8_repeats(), "Ctrl+F8 is no hotkey: it repeats")
        x("xdotool", "keydown", "shift", check=True)
        time.sleep(0.5)  # a user's F8 follows the modifiers
        before = len(self.xev.events())
        x("xdotool", "keydown", "F8", check=True)
        wait_for(lambda: self.radio_phases() == ["down"], 10, what="the down action")
        time.sleep(2.0)  # long past the repeat delay: the server would repeat the key by now
        x("xdotool", "key", "a", check=True)  # with Shift held: "A"
        wait_for(lambda: ("KeyRelease", "A") in self.xev.events()[before:], 10, what="another key in front")
        held = self.xev.events()[before:]
        self.assertLessEqual(sum(kind == "FocusOut" for kind, _ in held), 1, held)
        self.assertEqual([e for e in held if e[1] == "F8"], [], "the hotkey's key events reached the window")
        self.assertFalse(self.f8_repeats(), "the hotkey's key does not repeat while its modifiers are down")

        x("xdotool", "keyup", "F8", "keyup", "shift", "keyup", "ctrl", check=True)
        wait_for(lambda: self.radio_phases() == ["down", "up"], 10, what="the up action")
        wait_for(self.f8_repeats, 10, what="F8 repeating again")
        time.sleep(0.5)
        self.assertEqual(self.radio_phases(), ["down", "up"])

    def test_a_key_that_did_not_repeat_is_left_so(self):
        self.desktop.x("xset", "-r", str(self.f8), check=True)
        try:
            x = self.desktop.x
            x("xdotool", "keydown", "ctrl", "keydown", "shift", check=True)
            time.sleep(0.5)
            x("xdotool", "key", "F8", check=True)
            wait_for(lambda: self.radio_phases() == ["down", "up"], 10, what="down and up")
            x("xdotool", "keyup", "shift", "keyup", "ctrl", check=True)
            time.sleep(0.5)
            self.assertFalse(self.f8_repeats())
        finally:
            self.desktop.x("xset", "r", str(self.f8), check=True)

class HotkeyEndTest(DesktopTestCase):
    """A client that ends while the hotkeys' modifiers are down leaves no key without its
    repeat: at once when it ends, and from the next start on when it was killed."""

    def setUp(self):
        self.keys = {name: keycode_of(self.desktop, name) for name in ("F6", "F7", "F8", "F9")}
        self.addCleanup(self.desktop.x, "xdotool", "keyup", "shift", "keyup", "ctrl")

    def repeating(self):
        flags = keyboard_control(self.desktop.display)[1]
        return {name: flags[code] for name, code in self.keys.items()}

    def start(self, home=None):
        client = Client(self.desktop, home=home)
        self.addCleanup(client.close)
        client.wait_loaded("overlay")
        return client

    def hold_modifiers(self):
        self.desktop.x("xdotool", "keydown", "ctrl", "keydown", "shift", check=True)
        wait_for(lambda: not any(self.repeating().values()), 10, what="the hotkeys' keys not repeating")

    def test_the_keys_repeat_again_when_the_client_ends_during_a_hold(self):
        client = self.start()
        self.assertTrue(all(self.repeating().values()))
        self.hold_modifiers()
        os.killpg(client.proc.pid, signal.SIGTERM)
        self.assertEqual(client.proc.wait(30), 0)
        self.assertEqual(self.repeating(), dict.fromkeys(self.keys, True))

    def test_the_next_start_gives_back_the_repeat_a_killed_client_left_off(self):
        killed = self.start()
        self.hold_modifiers()
        os.killpg(killed.proc.pid, signal.SIGKILL)
        killed.proc.wait(30)
        self.assertEqual(self.repeating(), dict.fromkeys(self.keys, False), "the X server keeps the setting")
        self.desktop.x("xdotool", "keyup", "shift", "keyup", "ctrl", check=True)
        self.start(home=killed.home)
        wait_for(lambda: all(self.repeating().values()), 30, what="the keys repeating after the next start")
        self.assertEqual(self.repeating(), dict.fromkeys(self.keys, True))


class SecondStartTest(DesktopTestCase):
    @classmethod
    def set_up_class(cls):
        cls.client = Client(cls.desktop, args=["--search-overlay"])
        cls.client.wait_loaded("search-overlay")
        cls.main = cls.client.navigate_main(FIXTURE_MAIN)
        record_main_page(cls.main)

    def setUp(self):
        self.main.evaluate("window.seen.length = 0")
        self.assertTrue(self.client.alive())

    def tearDown(self):
        self.assertTrue(self.client.alive(), self.client.output()[-3000:])

    def hide_search(self):
        self.desktop.x("wmctrl", "-i", "-c", self.client.window_id("search-overlay"))
        wait_for(lambda: not self.client.mapped("search-overlay"), 10, what="search overlay hidden")

    def test_a_start_with_the_flag_shows_the_search_overlay(self):
        # The class's client was started with --search-overlay.
        wait_for(lambda: self.client.mapped("search-overlay"), 10, what="search overlay")

    def test_a_second_start_with_the_flag_shows_the_overlay_in_the_running_client(self):
        self.hide_search()
        code, err, seconds = self.client.second_start("--search-overlay")
        print(f"\nsecond start handed over in {seconds:.2f} s", file=sys.stderr)
        self.assertEqual((code, err), (0, ""))
        wait_for(lambda: self.client.mapped("search-overlay"), 10, what="search overlay")
        wait_for(lambda: seen(self.main, "tqh-desktop-search-overlay-visibility"), 10, what="main told")

    def test_a_second_start_without_arguments_brings_main_back(self):
        self.desktop.x("wmctrl", "-i", "-c", self.client.window_id("main"))
        wait_for(lambda: not self.client.mapped("main"), 10, what="main hidden")
        self.assertEqual(self.client.second_start()[:2], (0, ""))
        wait_for(lambda: self.client.mapped("main"), 10, what="main shown")

    def test_twenty_second_starts_at_once_are_all_taken(self):
        self.hide_search()
        self.main.evaluate("window.seen.length = 0")
        starts = start_many(self.desktop, self.client.home, 20, ["--search-overlay"])
        codes = [p.wait(60) for p in starts]
        for p in starts:
            p.stderr.close()
        self.assertEqual(codes, [0] * 20)
        # Each start shows the overlay once more, and each show tells the main page.
        wait_for(lambda: len(seen(self.main, "tqh-desktop-search-overlay-visibility")) == 20, 20,
                 what="twenty notices")
        time.sleep(0.5)
        self.assertEqual(len(seen(self.main, "tqh-desktop-search-overlay-visibility")), 20)

    def test_bad_second_starts_leave_the_client_running(self):
        self.hide_search()
        # About a megabyte of arguments (one argument may hold at most 128 KiB on Linux).
        big = ["x" * (128 * 1024 - 1)] * 8
        self.assertEqual(self.client.second_start(*big, "--search-overlay")[:2], (0, ""))
        wait_for(lambda: self.client.mapped("search-overlay"), 10, what="overlay after the big start")
        self.hide_search()
        # Ill-formed UTF-8 in an argument.
        result = subprocess.run([CLIENT.encode(), b"--\xff\xfe", b"hollbrack://a\xc0", b"--search-overlay"],
                                env=dict(self.desktop.env(), **profile_env(self.client.home)), capture_output=True,
                                timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        wait_for(lambda: self.client.mapped("search-overlay"), 10, what="overlay after ill-formed UTF-8")
        self.hide_search()
        # Junk, a message that claims to be huge, and one that never ends.
        for junk in (b"GET / HTTP/1.1\r\n\r\n", b"TQHS\xff\xff\xff\xff", b"TQHS\x00\x00\x10\x00{\"args\":",
                     start_message(["p"])[:-1] + b"]x"):
            with contextlib.closing(connect_instance_socket(self.client.home)) as s:
                s.sendall(junk)
                s.shutdown(socket.SHUT_WR)
                self.assertEqual(s.recv(1), b"", junk)  # no acceptance
        stalled = connect_instance_socket(self.client.home)
        stalled.sendall(b"TQHS\x00\x00\x00\x40")
        self.assertEqual(self.client.second_start("--search-overlay")[:2], (0, ""),
                         "a stalled start does not block the next one")
        wait_for(lambda: self.client.mapped("search-overlay"), 10, what="overlay after junk")
        stalled.close()

    def test_another_user_cannot_hand_a_start_to_the_client(self):
        self.hide_search()
        # Even one that may pass the directory's permissions (as only root can) is refused by
        # the client's peer check: no acceptance, nothing shown.
        script = ("import socket,sys\n"
                  "s=socket.socket(socket.AF_UNIX,socket.SOCK_STREAM);s.settimeout(10)\n"
                  "try:\n"
                  f"    s.connect({instance_socket(self.client.home)!r})\n"
                  f"    s.sendall({start_message(['/x', '--search-overlay'])!r})\n"
                  "    print('accepted' if s.recv(1) else 'refused')\n"
                  "except PermissionError:\n"
                  "    print('unreachable')\n"
                  "except (ConnectionResetError, BrokenPipeError):\n"
                  "    print('refused')\n")
        for how, command, expected in (
                ("nobody", ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"], "unreachable"),
                ("nobody past the permissions",
                 ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=+dac_override",
                  "--ambient-caps=+dac_override"], "refused")):
            with self.subTest(how):
                result = subprocess.run([*command, sys.executable, "-c", script], capture_output=True, text=True,
                                        timeout=30)
                self.assertEqual(result.stdout.strip(), expected, result.stderr)
        time.sleep(0.5)
        self.assertFalse(self.client.mapped("search-overlay"))


class CrashTest(DesktopTestCase):
    def test_a_start_after_a_killed_client_runs_and_takes_later_starts(self):
        first = Client(self.desktop)
        self.closers.append(first)
        first.wait_loaded("overlay")
        os.killpg(first.proc.pid, signal.SIGKILL)
        first.proc.wait(10)
        client = self.__class__.client = Client(self.desktop, home=first.home)
        client.wait_loaded("search-overlay")
        self.assertTrue(client.alive())
        self.assertEqual(client.second_start("--search-overlay")[:2], (0, ""))
        wait_for(lambda: client.mapped("search-overlay"), 10, what="search overlay")


class RelaunchTest(DesktopTestCase):
    def test_a_relaunched_start_waits_for_its_predecessor_instead_of_handing_over(self):
        old = Client(self.desktop)
        self.closers.append(old)
        old.wait_loaded("overlay")
        new = self.__class__.client = Client(self.desktop, extra_env={"HARROWDECK_WAIT_FOR_PID": str(old.proc.pid)})
        time.sleep(1.5)
        self.assertTrue(new.alive(), "still waiting, not handed over to the old client")
        old.proc.send_signal(signal.SIGTERM)
        self.assertEqual(old.proc.wait(30), 0)
        new.wait_loaded("overlay")
        wait_for(lambda: new.mapped("main"), 30, what="the new client's main window")
        # The new client is the one that takes later starts.
        self.assertEqual(new.second_start("--search-overlay")[:2], (0, ""))
        wait_for(lambda: new.mapped("search-overlay"), 10, what="search overlay of the new client")


class RaceTest(DesktopTestCase):
    def test_twenty_simultaneous_starts_leave_exactly_one_client(self):
        home = self.home = tempfile.mkdtemp(prefix="harrowdeck-race-")
        starts = start_many(self.desktop, home, 20, ["--search-overlay"])
        try:
            # Nineteen hand over and end with 0; one runs on.
            wait_for(lambda: sum(p.poll() is not None for p in starts) >= 19, 60, what="nineteen ended")
            time.sleep(2)
            running = [p for p in starts if p.poll() is None]
            ended = [p for p in starts if p.poll() is not None]
            self.assertEqual(len(running), 1, [p.stderr.read() for p in ended if p.returncode])
            self.assertEqual([p.returncode for p in ended], [0] * 19,
                             [p.stderr.read().decode() for p in ended if p.returncode])
            # The one that runs is a whole client, and shows the search overlay.
            out = self.desktop.x("xwininfo", "-root", "-tree")
            self.assertEqual(out.count('"TQH Command-Suche"'), 1)
            wait_for(lambda: "IsViewable" in self.desktop.x(
                "xwininfo", "-name", "TQH Command-Suche"), 30, what="search overlay of the survivor")
        finally:
            for p in starts:
                if p.poll() is None:
                    with contextlib.suppress(ProcessLookupError):
                        os.killpg(p.pid, signal.SIGTERM)
                    with contextlib.suppress(subprocess.TimeoutExpired):
                        p.wait(10)
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(p.pid, signal.SIGKILL)
                p.wait(10)
                p.stderr.close()


class FacilityBindingsTest(DesktopTestCase):
    """No page may call the deep-link or global-hotkey facility: the client uses them natively."""

    COMMANDS = ["plugin:deep-link|get_current", "plugin:deep-link|is_registered", "plugin:deep-link|register",
                "plugin:deep-link|unregister", "plugin:global-shortcut|is_registered",
                "plugin:global-shortcut|register", "plugin:global-shortcut|register_all",
                "plugin:global-shortcut|unregister", "plugin:global-shortcut|unregister_all"]

    @classmethod
    def set_up_class(cls):
        cls.client = Client(cls.desktop)
        cls.search = cls.client.wait_loaded("search-overlay")
        cls.main = cls.client.navigate_main(FIXTURE_MAIN)

    def test_every_command_of_the_two_facilities_is_refused_in_every_page(self):
        for name, page in (("main", self.main), ("search-overlay", self.search)):
            for command in self.COMMANDS:
                with self.subTest(page=name, command=command):
                    kind, reason = page.evaluate(invoke_js(command, {"protocol": "hollbrack", "shortcut": "F8",
                                                                     "shortcuts": ["F8"]}))
                    self.assertEqual(kind, "err")
                    self.assertIn("not allowed", reason)

    def test_the_bindings_go_through_the_permission_check(self):
        # Both bindings are on the page API object, which is frozen before the page's scripts.
        api_state = self.main.evaluate("[typeof window.__HARROWDECK__, Object.isFrozen(window.__HARROWDECK__), "
                                       "'deepLink' in window.__HARROWDECK__, 'globalShortcut' in window.__HARROWDECK__]")
        self.assertEqual(api_state, ["object", True, True, True])
        for page in (self.main, self.search):
            results = page.evaluate("""(async () => {
                const api = window.__HARROWDECK__;
                const settle = p => p.then(v => ['ok', v], e => ['err', String(e)]);
                return [typeof api.deepLink.onOpenUrl, await settle(api.deepLink.getCurrent()),
                        await settle(api.deepLink.register('hollbrack')),
                        await settle(api.globalShortcut.register('CommandOrControl+Shift+F8')),
                        await settle(api.globalShortcut.unregisterAll())];
            })()""")
            self.assertEqual(results[0], "function")
            for kind, reason in results[1:]:
                self.assertEqual(kind, "err")
                self.assertIn("not allowed", reason)


if __name__ == "__main__":
    unittest.main()
