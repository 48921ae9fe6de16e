"""Starts the real client on a virtual X display with a window manager and a compositor,
and looks at it from outside: X11 tools for windows, the engine's remote-debugging
protocol for pages. Every wait is bounded; everything started is ended on close."""

import contextlib
import functools
import http.server
import json
import os
import random
import re
import shutil
import signal
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

import websocket

HERE = os.path.dirname(os.path.abspath(__file__))
CLIENT = os.environ.get("HARROWDECK_CLIENT", "")
FIXTURES = os.path.join(HERE, "fixtures")
# The client built with the local stand-in service as its start page (tools/run.sh uses it),
# next to the client: target torvane-harrowdeck-stand-in.
STAND_IN_CLIENT = os.environ.get("HARROWDECK_STAND_IN_CLIENT") or (
    os.path.join(os.path.dirname(CLIENT), "stand-in", os.path.basename(CLIENT)) if CLIENT else "")
STAND_IN_SERVER = os.path.normpath(os.path.join(HERE, "..", "..", "tools", "stand-in-service", "server.py"))


@functools.lru_cache(maxsize=None)
def client_version():
    """The version the client under test was built as: the build settings of its build tree
    (.../build/src/app/torvane-harrowdeck -> .../build/generated/build_settings.h)."""
    build = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(CLIENT))))
    with open(os.path.join(build, "generated", "build_settings.h"), encoding="utf-8") as f:
        return re.search(r'kVersion = "([^"]+)"', f.read()).group(1)


def offered_version():
    """A version one above the client's: what the update tests offer."""
    major, minor, patch = re.match(r"(\d+)\.(\d+)\.(\d+)", client_version()).groups()
    return f"{major}.{minor}.{int(patch) + 1}"

WINDOW_TITLES = {
    "main": "Torvane Harrowdeck",
    "overlay": "TQH VODUVIZ",
    "role-overlay": "TQH Rollenlage",
    "route-overlay": "TQH Navigation",
    "search-overlay": "TQH Command-Suche",
    "simulator-overlay": "TQH Simulatoren",
    "update": "Torvane Harrowdeck Update",
}
LOCAL_PAGES = {
    "overlay": "overlay.html",
    "role-overlay": "role-overlay.html",
    "route-overlay": "route-overlay.html",
    "search-overlay": "search-overlay.html",
    "simulator-overlay": "simulator-overlay.html",
    "update": "update.html",
}
LOCAL_ORIGIN = "harrowdeck://localhost"


class Timeout(AssertionError):
    pass


def wait_for(condition, timeout=20.0, interval=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = condition()
        except Exception as error:  # noqa: BLE001 - keep polling until the deadline
            last = error
        else:
            if last:
                return last
        time.sleep(interval)
    raise Timeout(f"timed out waiting for {what} (last: {last!r})")


def process_ended(pid):
    """Gone, or a zombie nobody has collected yet."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def threads_cpu_seconds(pid):
    """CPU time of each thread of `pid`, by (task id, name) (the scheduler's figure)."""
    out = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                out[(task, name)] = int(f.read().split()[0]) / 1e9
        except OSError:
            pass
    return out


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def free_display():
    # A random start, so sessions starting desktops at the same moment rarely meet.
    start = random.randrange(100, 900)
    for n in list(range(start, 1000)) + list(range(90, start)):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return n
    raise RuntimeError("no free X display number")


class Page:
    """One page target of the remote-debugging protocol."""

    def __init__(self, ws_url):
        self.ws = websocket.create_connection(ws_url, timeout=15, suppress_origin=True)
        self.next_id = 0
        self.events = []

    def call(self, method, **params):
        self.next_id += 1
        my_id = self.next_id
        self.ws.send(json.dumps({"id": my_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.ws.recv())
            if message.get("id") == my_id:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message.get("result", {})
            self.events.append(message)

    def evaluate(self, expression, await_promise=True):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=await_promise)
        if "exceptionDetails" in result:
            raise RuntimeError(f"page exception: {result['exceptionDetails']}")
        return result["result"].get("value")

    def close(self):
        with contextlib.suppress(Exception):
            self.ws.close()


class FixtureServer:
    """Serves tests/e2e/fixtures on 127.0.0.1:<port>."""

    def __init__(self, port=8000):
        handler = functools.partial(_QuietHandler, directory=FIXTURES)
        socketserver.TCPServer.allow_reuse_address = True
        self.httpd = socketserver.ThreadingTCPServer(("127.0.0.1", port), handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        self.origin = f"http://127.0.0.1:{port}"

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    """The fixture files, and a few answers that are not files:
    /redirect?to=URL (302), /no-content (204), /download (an attachment),
    /slow?ms=N&page=P (the fixture page P after N milliseconds)."""

    def log_message(self, *args):
        pass

    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(parsed.query))
        if parsed.path == "/redirect":
            self._answer(302, [("Location", query.get("to", "/"))])
        elif parsed.path == "/no-content":
            self._answer(204)
        elif parsed.path == "/download":
            self._answer(200, [("Content-Type", "application/octet-stream"),
                               ("Content-Disposition", 'attachment; filename="probe.bin"')], b"x" * 64)
        elif parsed.path == "/slow":
            time.sleep(int(query.get("ms", "500")) / 1000)
            name = os.path.basename(query.get("page", "main.html"))
            with open(os.path.join(FIXTURES, name), "rb") as f:
                self._answer(200, [("Content-Type", "text/html; charset=utf-8")], f.read())
        else:
            super().do_GET()

    def _answer(self, status, headers=(), body=b""):
        with contextlib.suppress(OSError):
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            if body:
                self.wfile.write(body)


class StandIn:
    """The local stand-in service, started as tools/run.sh starts it: its server script on
    127.0.0.1:<port>, ready once the stand-in that answers there is this process."""

    def __init__(self, port=8000, timeout=15):
        self.port = port
        self.origin = f"http://127.0.0.1:{port}"
        self.log_file = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([sys.executable, STAND_IN_SERVER, "--port", str(port), "--exit-with-parent"],
                                     stdout=self.log_file, stderr=subprocess.STDOUT)
        try:
            wait_for(lambda: self.proc.poll() is not None or self.answering_pid() == self.proc.pid, timeout,
                     what="stand-in service")
            if self.proc.poll() is not None:
                raise RuntimeError(f"stand-in service ended with {self.proc.returncode}: {self.output()}")
        except BaseException:
            self.close()
            raise

    def answering_pid(self):
        """The process id of the stand-in that answers on the port, or None."""
        try:
            with urllib.request.urlopen(f"{self.origin}/stand-in/identity", timeout=2) as r:
                return json.load(r).get("pid")
        except (OSError, ValueError, AttributeError):
            return None

    def output(self):
        self.log_file.seek(0)
        return self.log_file.read().decode("utf-8", "replace")

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        self.log_file.close()


class Desktop:
    """Xvfb with a window manager and a compositor; with `tray`, also a tray host (an
    XEmbed system tray in a panel along the top edge)."""

    def __init__(self, width=1920, height=1080, tray=False):
        self.procs = []
        self.procs.append(self._start_server(width, height))
        env = self.env()
        self.window_manager = None

        def window_manager_ready():
            # A window manager that ended before it took the screen is started again.
            if self.window_manager is None or self.window_manager.poll() is not None:
                self.window_manager = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL,
                                                       stderr=subprocess.DEVNULL)
                self.procs.append(self.window_manager)
            return self._wm_ready()

        wait_for(window_manager_ready, 30, what="window manager")  # slow on a busy machine
        self.procs.append(subprocess.Popen(["xcompmgr"], env=env, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL))
        if tray:
            self.procs.append(subprocess.Popen(
                ["trayer", "--edge", "top", "--align", "left", "--widthtype", "request", "--height", "32",
                 "--iconspacing", "4", "--SetDockType", "true", "--SetPartialStrut", "true"],
                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            wait_for(self._tray_ready, 30, what="tray host")

    def _tray_ready(self):
        return self._tray_owner() is not None

    def _tray_owner(self):
        """The window that owns the system tray selection, or None."""
        import ctypes
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XGetSelectionOwner.restype = ctypes.c_ulong
        x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        display = x11.XOpenDisplay(self.display.encode())
        if not display:
            return None
        try:
            owner = x11.XGetSelectionOwner(display, x11.XInternAtom(display, b"_NET_SYSTEM_TRAY_S0", 0))
            return owner or None
        finally:
            x11.XCloseDisplay(display)

    def _start_server(self, width, height):
        """Xvfb on a free display that is really its own: other sessions pick display numbers
        from the same folder at the same time, so the server's lock file must name it."""
        for _ in range(20):
            self.number = free_display()
            self.display = f":{self.number}"
            server = subprocess.Popen(
                ["Xvfb", self.display, "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                wait_for(lambda: server.poll() is not None or self._lock_pid() == server.pid, 10, what="Xvfb")
                if server.poll() is None:
                    wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{self.number}"), 10, what="Xvfb socket")
                    return server
            except Timeout:
                pass
            with contextlib.suppress(Exception):
                server.kill()
                server.wait(5)
        raise RuntimeError("no X display of our own could be started")

    def _lock_pid(self):
        try:
            with open(f"/tmp/.X{self.number}-lock") as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            return None

    def _wm_ready(self):
        out = self.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK")
        return "window id" in out

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def x(self, *args, check=False):
        result = subprocess.run(list(args), env=self.env(), capture_output=True, text=True, timeout=15)
        if check and result.returncode != 0:
            raise RuntimeError(f"{args}: {result.stderr}")
        return result.stdout

    def screenshot(self, path):
        self.x("import", "-window", "root", path, check=True)

    def close(self):
        for proc in reversed(self.procs):
            with contextlib.suppress(Exception):
                proc.terminate()
                proc.wait(5)
            with contextlib.suppress(Exception):
                proc.kill()


IDENTIFIER = "example.torvane.harrowdeck"
OTHER_USER = "harrowdeck-e2e"


def local_user():
    """Another local user, made once: a system user without a login, whose home in the
    password database does not exist."""
    import pwd

    def made():
        try:
            return pwd.getpwnam(OTHER_USER)
        except KeyError:
            pass
        # Test classes running side by side may make it at the same moment: one wins, the
        # other finds the user (or the password files locked) and looks again.
        subprocess.run(["useradd", "--system", "--no-create-home", "--home-dir", f"/var/lib/{OTHER_USER}",
                        "--shell", "/usr/sbin/nologin", OTHER_USER], capture_output=True)
        return pwd.getpwnam(OTHER_USER)

    return wait_for(made, 30, what=f"local user {OTHER_USER}")


def as_user(user):
    """The command prefix that runs a program as `user`."""
    return ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups"]


def profile_env(home):
    """The variables that give a client its profile under `home`: the same for a start and
    every second start meant to meet it. The runtime directory is made as the system makes
    it (the user's own, mode 0700)."""
    env = {
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_RUNTIME_DIR": os.path.join(home, "run"),
    }
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    return env


def instance_socket(home, runtime=None, uid=None):
    """Where the client of the profile under `home` listens for second starts: in its runtime
    directory (`runtime`, by default the one profile_env names), under the identifier, the
    user and a digest of the profile's directory. With runtime="meeting": the place in the
    profile where every start on it finds the channel (the socket, or a link to it), and
    where the client listens when the runtime directory is not the user's private one."""
    import hashlib
    data = os.path.realpath(os.path.join(home, "data", IDENTIFIER))
    key = hashlib.sha256(data.encode()).hexdigest()[:16]
    uid = os.getuid() if uid is None else uid
    if runtime == "meeting":
        return os.path.join(data, "run", "channel")
    return os.path.join(runtime or os.path.join(home, "run"), f"{IDENTIFIER}-uid{uid}-{key}")


class Client:
    """The real client, with a profile of its own and remote debugging on. `extra_env` adds
    variables to its environment; one set to None is left out."""

    def __init__(self, desktop, home=None, args=(), extra_env=None, program=None):
        program = program or CLIENT
        if not program or not os.path.exists(program):
            raise RuntimeError(f"no built client at {program!r} (HARROWDECK_CLIENT names the client)")
        self.desktop = desktop
        self.own_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="harrowdeck-home-")
        self.port = free_port()
        env = desktop.env()
        env.update(profile_env(self.home))
        env["QTWEBENGINE_REMOTE_DEBUGGING"] = f"127.0.0.1:{self.port}"
        env.update(extra_env or {})
        env = {name: value for name, value in env.items() if value is not None}
        self.env = env  # what the client was started with
        self.log_path = os.path.join(self.home, "client.log")
        self.log = open(self.log_path, "wb")
        self.started = time.monotonic()
        self.proc = subprocess.Popen([program, *args], env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        self.pages = {}

    # --- pages ---------------------------------------------------------------------------
    def targets(self):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/json/list", timeout=5) as r:
            return [t for t in json.load(r) if t.get("type") == "page"]

    def target_for(self, label):
        """The page target of a window: local windows by their page, `main` by elimination."""
        targets = self.targets()
        if label in LOCAL_PAGES:
            url = f"{LOCAL_ORIGIN}/{LOCAL_PAGES[label]}"
            matches = [t for t in targets if t["url"].split("?")[0].split("#")[0] == url]
        else:
            local = {f"{LOCAL_ORIGIN}/{p}" for p in LOCAL_PAGES.values()}
            matches = [t for t in targets if t["url"].split("?")[0].split("#")[0] not in local]
        return matches[0] if len(matches) == 1 else None

    def page(self, label, timeout=30):
        if label not in self.pages:
            target = wait_for(lambda: self.target_for(label), timeout, what=f"page of {label}")
            self.pages[label] = Page(target["webSocketDebuggerUrl"])
        return self.pages[label]

    def navigate_main(self, url, timeout=30):
        """Leads window `main` to `url` through the engine and waits until it has loaded."""
        page = self.page("main", timeout)
        page.call("Page.navigate", url=url)
        wait_for(lambda: page.evaluate("location.href") == url and page.evaluate("document.readyState") == "complete",
                 timeout, what=f"main at {url}")
        return page

    def wait_loaded(self, label, timeout=30):
        page = self.page(label, timeout)
        # The engine's first, empty document also reports "complete": wait for the window's page.
        expected = f"{LOCAL_ORIGIN}/{LOCAL_PAGES[label]}" if label in LOCAL_PAGES else None
        wait_for(lambda: page.evaluate("document.readyState") == "complete" and
                 (expected is None or page.evaluate("location.href") == expected), timeout,
                 what=f"{label} loaded")
        return page

    # --- windows ---------------------------------------------------------------------------
    def windows(self):
        """Top-level client windows: {title: window id}, from the X server's tree."""
        out = self.desktop.x("xwininfo", "-root", "-tree")
        found = {}
        for line in out.splitlines():
            m = re.match(r'\s*(0x[0-9a-f]+) "(.*)": \("torvane-harrowdeck" ', line)
            # Qt keeps an unmapped 1x1 helper window for the clipboard; it is no window of ours.
            if m and not m.group(2).startswith("Qt Selection Owner"):
                found.setdefault(m.group(2), []).append(m.group(1))
        return found

    def window_id(self, label):
        ids = self.windows().get(WINDOW_TITLES[label], [])
        if len(ids) != 1:
            raise AssertionError(f"expected one window titled {WINDOW_TITLES[label]!r}, found {ids}")
        return ids[0]

    def xinfo(self, label):
        out = self.desktop.x("xwininfo", "-id", self.window_id(label))
        info = {}
        for key in ("Width", "Height", "Absolute upper-left X", "Absolute upper-left Y", "Map State"):
            m = re.search(rf"{key}:\s+(\S+)", out)
            info[key] = m.group(1) if m else None
        return info

    def has_x_window(self, label):
        """A hidden window that was never shown has no X window yet."""
        return bool(self.windows().get(WINDOW_TITLES[label]))

    def mapped(self, label):
        return self.has_x_window(label) and self.xinfo(label)["Map State"] == "IsViewable"

    def net_wm_state(self, label):
        return self.desktop.x("xprop", "-id", self.window_id(label), "_NET_WM_STATE")

    def active_window_title(self):
        out = self.desktop.x("xprop", "-root", "_NET_ACTIVE_WINDOW")
        m = re.search(r"window id # (0x[0-9a-f]+)", out)
        if not m or m.group(1) == "0x0":
            return None
        name = self.desktop.x("xprop", "-id", m.group(1), "WM_NAME")
        m = re.search(r'= "(.*)"', name)
        return m.group(1) if m else None

    # --- process ---------------------------------------------------------------------------
    def second_start(self, *args, env=None, display=True, timeout=30):
        """A second start on this client's profile; answers (exit code, stderr, seconds)."""
        e = self.desktop.env()
        if not display:
            e.pop("DISPLAY", None)
        e.update(profile_env(self.home))
        e.update(env or {})
        began = time.monotonic()
        result = subprocess.run([self.proc.args[0], *args], env=e, capture_output=True, timeout=timeout)
        return result.returncode, result.stderr.decode("utf-8", "replace"), time.monotonic() - began

    def alive(self):
        return self.proc.poll() is None

    def output(self):
        self.log.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def close(self):
        for page in self.pages.values():
            page.close()
        self.pages.clear()
        if self.proc.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(5)
        self.log.close()
        if self.own_home:
            shutil.rmtree(self.home, ignore_errors=True)


def visibility_flood(page, seconds, answered_within=60, in_flight=None):
    """From an admitted page in `main`: shows and hides the radio overlay about 1000 times a
    second for `seconds` while a status call is made every 50 ms; with `in_flight`, no more
    than that many calls are unanswered at a time (the page sends the next ones as answers
    come, so the client stays flooded while the backlog a probe waits behind stays bounded on
    a machine too slow for 1000 a second). The page stops by its own timer. Waits (bounded)
    until every call is answered; answers {"sent": calls, "probes": each status call's wait
    in ms}."""
    page.evaluate("""((seconds, inFlight) => {
        const api = window.__HARROWDECK__;
        const flood = { sent: 0, answered: 0, probes: [], running: true };
        window.flood = flood;
        setTimeout(() => { flood.running = false; }, seconds * 1000);
        let next = true;
        const pump = setInterval(() => {
            if (!flood.running) { clearInterval(pump); return; }
            for (let i = 0; i < 10 && flood.sent - flood.answered < inFlight; i++) {
                flood.sent++;
                api.invoke('set_radio_overlay_visible', { visible: next }).finally(() => flood.answered++);
                next = !next;
            }
        }, 10);
        (async () => {
            while (flood.running) {
                const start = performance.now();
                await api.invoke('get_desktop_bridge_status');
                flood.probes.push(performance.now() - start);
                await new Promise((r) => setTimeout(r, 50));
            }
        })();
        return true;
    })(%s, %s)""" % (json.dumps(seconds), json.dumps(in_flight) if in_flight else "Infinity"))
    time.sleep(seconds)
    wait_for(lambda: page.evaluate("!window.flood.running && window.flood.answered === window.flood.sent"),
             answered_within, interval=0.2, what="every call of the flood answered")
    return page.evaluate("({sent: window.flood.sent, probes: window.flood.probes})")


def geometry_flood(flooder, prober, command, values, seconds, answered_within=60):
    """From a local page (`flooder`): sends `command` (plugin:window|set_size or set_position) to
    its own window about 900 times a second for `seconds`, cycling through `values`, while the
    page `prober` makes a status call every 50 ms. Waits (bounded) until every call is answered;
    answers {"sent": calls, "refused": refused calls, "probes": each status call's wait in ms}."""
    prober.evaluate("""(() => {
        const probe = { running: true, waits: [], done: false };
        window.geometryProbe = probe;
        (async () => {
            while (probe.running) {
                const start = performance.now();
                await window.__HARROWDECK__.invoke('get_desktop_bridge_status').catch(() => {});
                probe.waits.push(performance.now() - start);
                await new Promise((r) => setTimeout(r, 50));
            }
            probe.done = true;
        })();
        return true;
    })()""")
    flooder.evaluate(f"""(() => {{
        const api = window.__HARROWDECK__;
        const values = {json.dumps(values)};
        const flood = {{ sent: 0, answered: 0, refused: 0, running: true }};
        window.geometryFlood = flood;
        const pump = setInterval(() => {{
            if (!flood.running) {{ clearInterval(pump); return; }}
            for (let i = 0; i < 9; i++) {{
                const value = values[flood.sent % values.length];
                flood.sent++;
                api.invoke({json.dumps(command)}, {{ value }})
                    .catch(() => flood.refused++).finally(() => flood.answered++);
            }}
        }}, 10);
        return true;
    }})()""")
    time.sleep(seconds)
    flooder.evaluate("window.geometryFlood.running = false")
    sent = flooder.evaluate("window.geometryFlood.sent")
    wait_for(lambda: flooder.evaluate("window.geometryFlood.answered") == sent, answered_within, interval=0.2,
             what="every call of the flood answered")
    prober.evaluate("window.geometryProbe.running = false")
    wait_for(lambda: prober.evaluate("window.geometryProbe.done"), answered_within, interval=0.2,
             what="the probe's last call answered")
    return {"sent": sent, "refused": flooder.evaluate("window.geometryFlood.refused"),
            "probes": prober.evaluate("window.geometryProbe.waits")}


def invoke_js(command, args=None):
    """A script that invokes a command and resolves to ["ok", value] or ["err", reason]."""
    return (f"window.__HARROWDECK__.invoke({json.dumps(command)}, {json.dumps(args if args is not None else {})})"
            ".then(v => ['ok', v], e => ['err', e])")


class DesktopTestCase(unittest.TestCase):
    """A class of tests on one virtual desktop with the fixture server on 127.0.0.1:8000.
    `set_up_class` starts what the class needs (usually `cls.client`); everything started is
    ended after the class, also when starting failed half-way."""

    client = None
    home = None  # a profile folder the class made itself; removed at the end
    tray = False  # whether the desktop has a tray host

    @classmethod
    def setUpClass(cls):
        cls.server = cls.desktop = None
        cls.closers = []
        try:
            cls.server = FixtureServer(8000)
            cls.desktop = Desktop(tray=cls.tray)
            cls.set_up_class()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def set_up_class(cls):
        pass

    @classmethod
    def tearDownClass(cls):
        for thing in [cls.client, *reversed(cls.closers), cls.desktop, cls.server]:
            if thing is not None:
                with contextlib.suppress(Exception):
                    thing.close()
        if cls.home:
            shutil.rmtree(cls.home, ignore_errors=True)
