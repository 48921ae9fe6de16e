"""What a start writes: on a display without direct rendering, with the compiled start page
unreachable and the update page's automatic check failing, a client ended by a hang-up of its
process group (the terminal closed) writes no line but those a user can act on, while what the
user asks for (the toolkit's logging rules, the engine's log flags) still comes out."""

import os
import re
import shutil
import signal
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Client, DesktopTestCase, local_user, wait_for  # noqa: E402
from test_shell import KeyHolder  # noqa: E402

# What the harness's own remote-debugging setting makes the engine and the toolkit write.
DEBUGGING_LINES = (re.compile(r"DevTools listening on ws://127\.0\.0\.1:\d+/devtools/browser/[-0-9a-f]+"),
                   re.compile(r"Remote debugging server started successfully\. Try pointing a Chromium-based "
                              r"browser to http://127\.0\.0\.1:\d+"))
HELD_F8 = "Globaler Harrowdeck-Hotkey konnte nicht registriert werden: Ctrl+Shift+F8 is already taken by another program"


def console_messages(page):
    """The texts of the console messages the page has made so far (the engine replays earlier
    ones when the domains are enabled)."""
    page.call("Runtime.evaluate", expression="0")  # collects the events that arrived meanwhile
    texts = []
    for event in page.events:
        params = event.get("params", {})
        if event.get("method") == "Runtime.consoleAPICalled":
            texts.append(" ".join(str(arg.get("value", arg.get("description", ""))) for arg in params.get("args", [])))
        elif event.get("method") == "Log.entryAdded":
            texts.append(params.get("entry", {}).get("text", ""))
    return texts


class QuietStartTest(DesktopTestCase):
    def run_client(self, extra_env, logging_ini=None):
        """Starts a client (with `logging_ini` as the user's QtProject/qtlogging.ini), waits until
        the start page has failed and the automatic update check has failed, hangs up its process
        group and answers everything it wrote, line by line."""
        home = tempfile.mkdtemp(prefix="harrowdeck-quiet-")
        self.addCleanup(shutil.rmtree, home, True)
        if logging_ini:
            os.makedirs(os.path.join(home, "config", "QtProject"))
            with open(os.path.join(home, "config", "QtProject", "qtlogging.ini"), "w") as f:
                f.write(logging_ini)
        client = Client(self.desktop, home=home, extra_env=extra_env)
        self.addCleanup(client.close)
        for label, made in (("main", "crbug/1173575"), ("update", "Automatische Updateprüfung fehlgeschlagen")):
            page = client.page(label)
            page.call("Log.enable")
            page.call("Runtime.enable")
            wait_for(lambda: any(made in text for text in console_messages(page)), 60,
                     what=f"the console message of {label}: {made}")
        os.killpg(client.proc.pid, signal.SIGHUP)
        self.assertEqual(client.proc.wait(30), 0)
        return client.output().splitlines()

    @staticmethod
    def without_debugging_lines(lines):
        return [line for line in lines if line.strip() and not any(p.fullmatch(line) for p in DEBUGGING_LINES)]

    def test_a_start_with_nothing_wrong_writes_nothing(self):
        user = local_user()
        foreign = tempfile.mkdtemp(prefix="harrowdeck-foreign-run-")
        self.addCleanup(shutil.rmtree, foreign, True)
        os.chown(foreign, user.pw_uid, user.pw_gid)
        os.chmod(foreign, 0o700)
        # The runtime directory unset, or another user's: the client keeps its sockets in its own.
        for what, env in (("runtime directory unset", {"XDG_RUNTIME_DIR": None}),
                          ("runtime directory of another user", {"XDG_RUNTIME_DIR": foreign})):
            with self.subTest(what):
                self.assertEqual(self.without_debugging_lines(self.run_client(env)), [])

    def test_a_fault_the_user_can_act_on_is_the_only_line(self):
        holder = KeyHolder(self.desktop.display, "F8")
        self.addCleanup(holder.close)
        self.assertEqual(self.without_debugging_lines(self.run_client({})), [HELD_F8])

    def test_what_the_user_asks_for_still_comes_out(self):
        page_lines = ["js: crbug/1173575", "js: Automatische Updateprüfung fehlgeschlagen."]
        cases = [
            ("the toolkit's logging rules", {"QT_LOGGING_RULES": "qt.webenginecontext.info=true;js=true"}, None,
             ["qt.webenginecontext: ", "Init Parameters:", *page_lines]),
            ("the user's logging file", {}, "[Rules]\njs=true\n", page_lines),
            ("the engine's log level", {"QTWEBENGINE_CHROMIUM_FLAGS": "--log-level=0"}, None,
             ["ERROR:zygote_communication_linux.cc"]),
        ]
        for what, env, logging_ini, expected in cases:
            with self.subTest(what):
                output = "\n".join(self.run_client(env, logging_ini))
                for text in expected:
                    self.assertIn(text, output)


if __name__ == "__main__":
    unittest.main()
