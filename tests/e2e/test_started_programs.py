"""Programs the client starts get the environment the client was started with: the browser
the URL opener starts (a recording xdg-open first on PATH) and two relaunches from the update
page carry none of the engine's flags or the sound branding that the client sets for itself,
and a relaunch starts exactly like the first start. The engine still gets its flag line."""

import contextlib
import os
import signal
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Client, DesktopTestCase, invoke_js, process_ended, wait_for  # noqa: E402
from test_bridge import processes_waiting_for  # noqa: E402

MAIN = "http://127.0.0.1:8000/overlay-driver.html"
# The windows' browser arguments, one line of 217 characters.
BROWSER_ARGUMENTS = (
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required "
    "--disable-background-timer-throttling --disable-backgrounding-occluded-windows --disable-renderer-backgrounding")
# The engine writes only fatal errors unless the user's flags speak of its log.
ENGINE_LINE = BROWSER_ARGUMENTS + (" --no-sandbox" if os.geteuid() == 0 else "") + " --log-level=3"
USER_FLAGS = "--disable-smooth-scrolling"
BRANDING = {"PULSE_PROP_OVERRIDE_application.name", "PULSE_PROP_OVERRIDE_application.icon_name"}
WAIT_FOR_PID = "HARROWDECK_WAIT_FOR_PID"


def read_proc(pid, name):
    """/proc/<pid>/<name> as NUL-separated texts. Read while the process is still being set
    up, the file can be empty for a moment: the read waits (bounded) for its text."""
    def read():
        with open(f"/proc/{pid}/{name}", "rb") as f:
            return f.read()
    data = wait_for(read, 10, what=f"/proc/{pid}/{name}")
    return [e.decode("utf-8", "surrogateescape") for e in data.split(b"\0")[:-1]]


def read_environ(pid):
    return dict(e.split("=", 1) for e in read_proc(pid, "environ"))


def read_cmdline(pid):
    return read_proc(pid, "cmdline")


def parent_of(pid):
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


def engine_helpers(pid):
    """The engine's helper processes started by the client process `pid`."""
    found = []
    for entry in os.listdir("/proc"):
        with contextlib.suppress(OSError, ValueError, IndexError):
            if entry.isdigit() and os.path.basename(os.readlink(f"/proc/{entry}/exe")) == "QtWebEngineProcess" \
                    and parent_of(int(entry)) == pid:
                found.append(int(entry))
    return found


def recording_opener(folder):
    """An xdg-open that keeps what it was started with: /proc/<its pid>/cmdline and environ."""
    bin_dir = os.path.join(folder, "bin")
    os.makedirs(bin_dir)
    log = os.path.join(folder, "opened")
    os.makedirs(log)
    script = os.path.join(bin_dir, "xdg-open")
    with open(script, "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\n"
                f'out="{log}/$$"\n'
                'cat /proc/$$/environ > "$out.environ"\n'
                'cat /proc/$$/cmdline > "$out.cmdline.part" && mv "$out.cmdline.part" "$out.cmdline"\n')
    os.chmod(script, stat.S_IRWXU)
    return bin_dir, log


class StartedProgramsCase(DesktopTestCase):
    def assert_engine_flags(self, pid, expected):
        """The engine's helpers inherited the client's own environment: the flag line once, and
        the sound branding."""
        helpers = wait_for(lambda: engine_helpers(pid), 30, what="the engine's helper processes")
        environment = read_environ(helpers[0])
        self.assertEqual(environment.get("QTWEBENGINE_CHROMIUM_FLAGS"), expected)
        self.assertEqual(environment.get("PULSE_PROP_OVERRIDE_application.name"), "TQH VODUVIZ")


class OpenerTest(StartedProgramsCase):
    @classmethod
    def set_up_class(cls):
        cls.home = tempfile.mkdtemp(prefix="harrowdeck-started-")
        cls.bin_dir, cls.log = recording_opener(cls.home)
        path = cls.bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")
        cls.client = Client(cls.desktop, extra_env={"PATH": path})
        cls.main = cls.client.navigate_main(MAIN)

    def test_the_browser_starts_with_the_clients_own_start_environment(self):
        url = "https://example.org/a?b=c"
        self.assertEqual(self.main.evaluate(invoke_js("open_external_url", {"url": url})), ["ok", None])
        done = wait_for(lambda: [n for n in os.listdir(self.log) if n.endswith(".cmdline")], 15, what="xdg-open ran")
        self.assertEqual(len(done), 1, done)
        pid = done[0].split(".")[0]
        with open(os.path.join(self.log, pid + ".cmdline"), "rb") as f:
            cmdline = f.read().decode().split("\0")[:-1]
        with open(os.path.join(self.log, pid + ".environ"), "rb") as f:
            environment = dict(e.decode().split("=", 1) for e in f.read().split(b"\0") if e)
        # /bin/sh runs the script with the address as its one argument.
        self.assertEqual(cmdline[1:], [os.path.join(self.bin_dir, "xdg-open"), url])
        self.assertNotIn("QTWEBENGINE_CHROMIUM_FLAGS", environment)
        self.assertFalse(BRANDING & environment.keys(), environment)
        # Exactly what the client itself was started with.
        self.assertEqual(environment, read_environ(self.client.proc.pid))

    def test_the_engine_gets_its_flag_line_once(self):
        self.assert_engine_flags(self.client.proc.pid, ENGINE_LINE)


class Relaunched:
    """A client started by another client: not our child, its own session."""

    def __init__(self, pid):
        self.pid = pid

    def close(self):
        with contextlib.suppress(ProcessLookupError, PermissionError):
            os.killpg(self.pid, signal.SIGTERM)
        with contextlib.suppress(Exception):
            wait_for(lambda: process_ended(self.pid), 15, what="relaunched client ended")
        with contextlib.suppress(ProcessLookupError, PermissionError):
            os.killpg(self.pid, signal.SIGKILL)


class RelaunchTest(StartedProgramsCase):
    @classmethod
    def set_up_class(cls):
        # The user's own engine flags stay as the user gave them.
        cls.client = Client(cls.desktop, args=("--search-overlay",),
                            extra_env={"QTWEBENGINE_CHROMIUM_FLAGS": USER_FLAGS})

    def relaunch(self, client, pid):
        """Asks `client` (process `pid`) for a restart from its update page; the new process."""
        update = client.wait_loaded("update")
        # The call is made after the evaluation has answered: the client may be gone at once.
        update.evaluate("setTimeout(() => window.__HARROWDECK__.invoke('plugin:process|restart'), 200); true",
                        await_promise=False)
        new = wait_for(lambda: processes_waiting_for(pid), 30, what="the relaunched client")
        self.assertEqual(len(new), 1, new)
        started = Relaunched(new[0])
        self.closers.append(started)
        return new[0]

    def test_two_relaunches_start_exactly_like_the_first_start(self):
        first = self.client.proc.pid
        self.client.wait_loaded("update")
        first_cmdline, first_environment = read_cmdline(first), read_environ(first)
        self.assert_engine_flags(first, USER_FLAGS + " " + ENGINE_LINE)

        previous = first
        for round_ in (1, 2):
            pid = self.relaunch(self.client, previous)
            if previous == first:
                self.assertEqual(self.client.proc.wait(30), 0)
            else:
                wait_for(lambda: process_ended(previous), 30, what="the relaunched client ended")
            cmdline, environment = read_cmdline(pid), read_environ(pid)
            self.assertEqual(os.path.realpath(cmdline[0]), os.path.realpath(first_cmdline[0]), round_)
            self.assertEqual(cmdline[1:], first_cmdline[1:], round_)
            self.assertEqual(environment.pop(WAIT_FOR_PID, None), str(previous), round_)
            self.assertEqual(environment.get("QTWEBENGINE_CHROMIUM_FLAGS"), USER_FLAGS, round_)
            self.assertEqual(environment, first_environment, round_)
            # The new client runs; its engine got the line once.
            for page in self.client.pages.values():
                page.close()
            self.client.pages.clear()
            wait_for(lambda: "Torvane Harrowdeck" in self.client.windows(), 30, what="the new client's main window")
            self.assert_engine_flags(pid, USER_FLAGS + " " + ENGINE_LINE)
            previous = pid


if __name__ == "__main__":
    unittest.main()
