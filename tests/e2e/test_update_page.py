"""The update window on the real client built for the update tests (its endpoint is a
stand-in server on 127.0.0.1:8001, its key a key pair of this build tree): the automatic
check, the checks that focusing the window and the native request start, the states, bad
answers, a helper that stops mid-download, a package whose signature fails and one that
verifies, is run in the client's start environment and ends the client."""

import contextlib
import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Client, DesktopTestCase, client_version, offered_version, wait_for  # noqa: E402
from test_bridge import browser_recorder  # noqa: E402
from update_server import UpdateServer, sign, update_client  # noqa: E402

STATE = "document.querySelector('.update-shell').dataset.state"


def check_path():
    return f"/desktop/update/linux/x86_64/{client_version()}"


def helper_of(pid):
    """The process id of the HTTP helper the client `pid` runs now, or None."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        with contextlib.suppress(OSError):
            with open(f"/proc/{entry}/stat", encoding="utf-8") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                program = f.read().split(b"\0")[0]
            if parent == pid and program.endswith(b"-http"):
                return int(entry)
    return None


def texts(page):
    return page.evaluate("""(() => {
        const t = (id) => document.getElementById(id).textContent;
        return {state: document.querySelector('.update-shell').dataset.state, status: t('update-status'),
                title: t('update-title'), feedback: t('update-feedback'), current: t('update-current-version'),
                available: t('update-new-version'), install: t('update-install'),
                installDisabled: document.getElementById('update-install').disabled, later: t('update-later'),
                laterDisabled: document.getElementById('update-later').disabled,
                browserHidden: document.getElementById('update-browser').hidden,
                notes: [...document.querySelectorAll('#update-notes p')].map(p => p.textContent),
                notesHidden: document.getElementById('update-notes').hidden};
    })()""")


@unittest.skipUnless(os.path.exists(update_client()), "the client for the update tests is not built")
class UpdatePageTest(DesktopTestCase):
    @classmethod
    def set_up_class(cls):
        cls.home = tempfile.mkdtemp(prefix="harrowdeck-update-")
        cls.updates = UpdateServer(8001)
        cls.closers.append(cls.updates)
        cls.browser, cls.opened_log = browser_recorder(cls.home)
        cls.marker = os.path.join(cls.home, "installer-ran.txt")
        cls.start_client()

    def setUp(self):
        # Each test starts with a running client, no installer run and no update pending (a
        # pending update keeps focusing the window from checking).
        for leftover in (self.marker, self.marker + ".env"):
            with contextlib.suppress(FileNotFoundError):
                os.remove(leftover)
        if not self.client.alive() or self.client.proc.args[0] != update_client():
            self.start_client()
        if self.page.evaluate(STATE) == "available":
            self.updates.answer = None
            self.trigger()
            self.settle("current")

    @classmethod
    def start_client(cls, answer=None, program=None, extra_env=None):
        """Starts the client (or a copy at `program`); its automatic check at start gets `answer`."""
        if cls.client is not None:
            cls.client.close()
        cls.updates.answer = answer
        before = len(cls.updates.seen())
        cls.client = Client(cls.desktop, extra_env={"BROWSER": cls.browser, **(extra_env or {})},
                            program=program or update_client())
        cls.page = cls.client.wait_loaded("update")
        wait_for(lambda: len(cls.updates.seen()) > before, 20, what="the automatic check")

    def package(self, name, trusted=None, tamper=False, pieces=3, legacy=False):
        """A test installer that records its environment and that it ran, signed by the
        build's key for the offered version (or with the trusted comment `trusted`)."""
        path = os.path.join(self.home, name)
        script = (f'#!/bin/sh\nenv -0 > "{self.marker}.env"\n'
                  f'printf "%s\\n" ran "$HARROWDECK_WAIT_FOR_PID" "$#" > "{self.marker}.part"\n'
                  f'mv "{self.marker}.part" "{self.marker}"\n')
        with open(path, "w", encoding="utf-8") as f:
            f.write(script)
        signature = sign(path, trusted or f"version:{offered_version()}", legacy=legacy)
        data = script.encode()
        if tamper:
            data = data.replace(b"ran", b"RAN")
        self.updates.packages[name] = {"data": data, "pieces": pieces}
        return {"version": offered_version(), "notes": "Erster Absatz.\r\n\r\n\r\nZweiter Absatz\nmit Zeile.",
                "pub_date": "2026-12-01T00:00:00Z", "url": f"{self.updates.origin}/packages/{name}",
                "signature": signature}

    def quiet(self):
        """Waits (bounded) until no check has been asked for during a second, so a late
        focus trigger of the last step cannot mix with the next."""
        def still():
            count = len(self.updates.seen())
            time.sleep(1)
            return len(self.updates.seen()) == count
        wait_for(still, 20, interval=0, what="no further check requests")

    def trigger_by_focus(self):
        """Hides the window, then shows and focuses it: the page's focus and visibility
        triggers ask for a manual check."""
        self.quiet()
        self.page.evaluate("window.__HARROWDECK__.invoke('plugin:window|hide').then(() => true)")
        wait_for(lambda: not self.client.mapped("update"), 10, what="update window hidden")
        before = len(self.updates.seen())
        self.page.evaluate("window.__HARROWDECK__.invoke('plugin:window|show')"
                           ".then(() => window.__HARROWDECK__.invoke('plugin:window|set_focus')).then(() => true)")
        wait_for(lambda: len(self.updates.seen()) > before, 10, what="a check request")

    def trigger(self):
        """The manual trigger the native side raises in the page (the tray's check)."""
        self.quiet()
        before = len(self.updates.seen())
        self.page.evaluate("window.dispatchEvent(new CustomEvent('tqh-request-manual-update-check')); true")
        wait_for(lambda: len(self.updates.seen()) > before, 10, what="a check request")

    def settle(self, state, timeout=30):
        wait_for(lambda: self.page.evaluate(STATE) == state, timeout, what=f"state {state}")
        return texts(self.page)

    def test_automatic_check_without_update_never_shows_the_window(self):
        self.start_client()
        self.assertEqual(self.updates.seen()[-1], check_path())
        time.sleep(1)
        self.assertFalse(self.client.mapped("update"))

    def test_a_deeply_nested_answer_is_an_error_at_start_and_on_request(self):
        # An offer with a member nested 100,000 deep (200 KB).
        depth = 100000
        nested = (b'{"version":"%s","url":"%s/packages/none","signature":"x","extra":%s%s}'
                  % (offered_version().encode(), self.updates.origin.encode(), b"[" * depth, b"]" * depth))
        # The page's console line tells of the failed check; pages' console output is off by default.
        self.start_client(answer=nested, extra_env={"QT_LOGGING_RULES": "js=true"})
        wait_for(lambda: "Automatische Updateprüfung fehlgeschlagen." in self.client.output() or not self.client.alive(),
                 20, what="the automatic check's failure")
        self.assertTrue(self.client.alive(), "the client ended at its automatic check")
        self.assertFalse(self.client.mapped("update"))
        self.trigger()
        shown = self.settle("error")
        self.assertEqual((shown["status"], shown["feedback"]),
                         ("FEHLER", "Die Antwort des Updateservers ist kein JSON-Objekt."))
        self.assertTrue(self.client.alive())

    def test_a_client_whose_helper_is_gone_checks_by_itself(self):
        program = os.path.join(tempfile.mkdtemp(dir=self.home), "torvane-harrowdeck")
        shutil.copy2(update_client(), program)
        shutil.copy2(update_client() + "-http", program + "-http")
        self.start_client(program=program)
        os.remove(program + "-http")
        self.updates.answer = None
        self.trigger()
        shown = self.settle("current")
        self.assertEqual((shown["status"], shown["feedback"]),
                         ("AKTUELL", "Die automatische Prüfung erfolgt bei jedem Programmstart."))

    def test_current_and_available(self):
        self.updates.answer = None
        self.trigger_by_focus()
        shown = self.settle("current")
        self.assertEqual((shown["status"], shown["title"], shown["current"], shown["available"], shown["install"],
                          shown["installDisabled"], shown["later"]),
                         ("AKTUELL", "Client ist aktuell", client_version(), client_version(), "Kein Update", True,
                          "Schließen"))
        self.assertTrue(self.client.mapped("update"))

        self.updates.answer = self.package("notes-package")
        self.trigger_by_focus()
        shown = self.settle("available")
        self.assertEqual((shown["status"], shown["title"], shown["current"], shown["available"], shown["install"],
                          shown["installDisabled"], shown["laterDisabled"]),
                         ("VERFÜGBAR", "Neue Version verfügbar", client_version(), offered_version(),
                          "Jetzt aktualisieren", False, False))
        self.assertEqual(shown["notes"], ["Erster Absatz.", "Zweiter Absatz\nmit Zeile."])
        self.assertEqual(shown["feedback"], "Das Torvane Harrowdeck wird während der Installation kurz geschlossen.")
        self.desktop.screenshot(os.path.join(self.home, "available.png"))
        # With an update pending, focusing the window checks nothing again.
        before = len(self.updates.seen())
        self.page.evaluate("window.__HARROWDECK__.invoke('plugin:window|hide').then(() => true)")
        wait_for(lambda: not self.client.mapped("update"), 10, what="update window hidden")
        self.page.evaluate("window.__HARROWDECK__.invoke('plugin:window|show')"
                           ".then(() => window.__HARROWDECK__.invoke('plugin:window|set_focus')).then(() => true)")
        wait_for(lambda: self.client.active_window_title() == "Torvane Harrowdeck Update", 10, what="focused")
        time.sleep(1)
        self.assertEqual(len(self.updates.seen()), before)
        self.assertEqual(self.page.evaluate(STATE), "available")

    def test_bad_answers_show_the_error_state(self):
        for answer, text in ((b"<html>kein JSON</html>", "Die Antwort des Updateservers ist kein JSON-Objekt."),
                             (b" " * (2 << 20), "Die Antwort ist größer als erlaubt."),
                             ({"version": offered_version(), "url": "http://example.org/p", "signature": "x"},
                              "Die Antwort des Updateservers nennt keine sichere Downloadadresse.")):
            self.updates.answer = answer
            self.trigger()
            shown = self.settle("error")
            self.assertEqual((shown["status"], shown["feedback"], shown["install"], shown["browserHidden"]),
                             ("FEHLER", text, "Erneut prüfen", False))
        # "Download öffnen" hands the installer address to the default browser.
        self.page.evaluate("document.getElementById('update-browser').click(); true")
        def opened():
            with open(self.opened_log, encoding="utf-8") as f:
                return f.read().splitlines()
        wait_for(lambda: os.path.exists(self.opened_log) and opened(), 10, what="installer address opened")
        self.assertEqual(opened()[-1], "https://harrowdeck.example/downloads/Torvane-Harrowdeck-Linux-Setup.run")

    def test_a_failure_after_a_redirect_names_its_cause(self):
        for answer, text in ((("redirect", "http://127.0.0.1:1/desktop/update/"),
                              "Der Server ist nicht erreichbar: Connection refused"),
                             (("redirect", check_path()), "Der Server hat zu oft weitergeleitet.")):
            self.updates.answer = answer
            self.trigger()
            shown = self.settle("error")
            self.assertEqual((shown["status"], shown["title"], shown["feedback"]),
                             ("FEHLER", "Updateprüfung nicht möglich", text))

    def test_a_slow_endpoint_fails_after_fifteen_seconds(self):
        self.updates.answer = ("slow", 25)
        started = time.monotonic()
        self.trigger()
        self.assertEqual(texts(self.page)["feedback"], "Manuelle Prüfung läuft …")
        shown = self.settle("error", timeout=40)
        self.assertEqual(shown["feedback"], "Keine Antwort innerhalb von 15 Sekunden.")
        self.assertGreaterEqual(time.monotonic() - started, 14)
        self.updates.answer = None

    def test_a_package_whose_signature_fails_is_not_run(self):
        for offer, text in ((self.package("tampered", tamper=True), "Die Signatur des Updates ist ungültig."),
                            (self.package("old-comment", trusted=f"version:{client_version()}"),
                             f"Die Signatur des Updates gilt nicht für Version {offered_version()}.")):
            self.updates.answer = offer
            self.trigger()
            self.settle("available")
            self.quiet()
            self.page.evaluate("document.getElementById('update-install').click(); true")
            shown = self.settle("error")
            self.assertEqual(shown["feedback"], "Installation fehlgeschlagen: " + text)
            self.assertFalse(shown["laterDisabled"], "Später works again after a failed installation")
            self.assertEqual(shown["install"], "Erneut prüfen")
            self.assertFalse(os.path.exists(self.marker), "nothing ran")
            self.assertTrue(self.client.alive())

    def test_progress_notes_and_merged_triggers(self):
        def observe_progress():
            # The value the installing state shows (also when the text was that already), then
            # each change.
            self.page.evaluate("""(() => {
                window.__e2eProgress = [];
                const value = document.getElementById('update-progress-value');
                const note = () => {
                    const last = window.__e2eProgress[window.__e2eProgress.length - 1];
                    if (value.textContent !== last) window.__e2eProgress.push(value.textContent);
                };
                new MutationObserver(note).observe(value, {childList: true, characterData: true, subtree: true});
                document.getElementById('update-install').click();
                note();
                return true;
            })()""")

        # 300 bytes in three pieces: 0 % (prepared, started), 33 %, 67 %, 100 %; the tampered
        # package then fails.
        offer = self.package("three-pieces", tamper=True)
        data = self.updates.packages["three-pieces"]["data"]
        self.updates.packages["three-pieces"]["data"] = data + b"#" * (300 - len(data))
        offer["notes"] = "\r\n\r\n".join(f"Absatz {n}" for n in range(1, 7))
        self.updates.answer = offer
        self.trigger()
        shown = self.settle("available")
        self.assertEqual(shown["notes"], [f"Absatz {n}" for n in range(1, 6)])
        self.quiet()
        observe_progress()
        self.settle("error")
        self.assertEqual(self.page.evaluate("window.__e2eProgress"), ["0 %", "33 %", "67 %", "100 %"])

        # Without an announced length the value reads "…"; notes of white space are hidden.
        offer = self.package("unannounced", tamper=True)
        self.updates.packages["unannounced"]["announced"] = None
        offer["notes"] = " \r\n \t "
        self.updates.answer = offer
        self.trigger()
        shown = self.settle("available")
        self.assertTrue(shown["notesHidden"])
        self.assertEqual(shown["notes"], [])
        self.quiet()
        observe_progress()
        self.settle("error")
        self.assertEqual(self.page.evaluate("window.__e2eProgress"), ["0 %", "…"])

        # Triggers 100 ms apart make one check; one 300 ms after the first makes another.
        self.updates.answer = None
        self.quiet()
        before = len(self.updates.seen())
        self.page.evaluate("""(() => {
            const ask = () => window.dispatchEvent(new CustomEvent('tqh-request-manual-update-check'));
            ask();
            setTimeout(ask, 100);
            setTimeout(ask, 300);
            return true;
        })()""")
        self.quiet()
        self.assertEqual(len(self.updates.seen()) - before, 2)
        self.assertEqual(self.page.evaluate(STATE), "current")

    def test_a_stopped_helper_fails_the_download(self):
        # Twenty pieces 0.3 s apart; the helper is stopped after the first and never goes on.
        offer = self.package("stalled", tamper=True, pieces=20)
        self.updates.packages["stalled"]["data"] += b"#" * 2000
        self.updates.packages["stalled"]["announced"] = len(self.updates.packages["stalled"]["data"])
        self.updates.answer = offer
        self.trigger()
        self.settle("available")
        self.quiet()
        self.page.evaluate("document.getElementById('update-install').click(); true")
        wait_for(lambda: self.page.evaluate("document.getElementById('update-progress-value').textContent")
                 not in ("0 %", "…"), 20, interval=0.02, what="the first piece")
        helper = wait_for(lambda: helper_of(self.client.proc.pid), 10, interval=0.02, what="the HTTP helper")
        os.kill(helper, signal.SIGSTOP)
        shown = self.settle("error", timeout=60)
        self.assertEqual(shown["feedback"],
                         "Installation fehlgeschlagen: Der Server hat 30 Sekunden lang keine Daten gesendet.")
        wait_for(lambda: not os.path.exists(f"/proc/{helper}"), 10, what="the stopped helper ended and collected")
        self.assertTrue(self.client.alive())
        # The window closes again.
        self.page.evaluate("document.getElementById('update-close').click(); true")
        wait_for(lambda: not self.client.mapped("update"), 10, what="update window hidden")

    def test_a_verified_package_runs_in_the_start_environment_and_ends_the_client(self):
        self.updates.answer = self.package("good", legacy=True)
        self.trigger()
        self.settle("available")
        self.quiet()
        self.page.evaluate("""(() => {
            window.__e2eProgress = [];
            const value = document.getElementById('update-progress-value');
            new MutationObserver(() => window.__e2eProgress.push(value.textContent))
                .observe(value, {childList: true, characterData: true, subtree: true});
            document.getElementById('update-install').click();
            return true;
        })()""")
        def ran():
            if not os.path.exists(self.marker):
                return False
            with open(self.marker, encoding="utf-8") as f:
                return f.read().count("\n") == 3
        wait_for(ran, 30, what="the installer ran")
        with open(self.marker, encoding="utf-8") as f:
            ran, wait_pid, argc = f.read().splitlines()
        self.assertEqual((ran, wait_pid, argc), ("ran", str(self.client.proc.pid), "0"))
        self.assertEqual(self.client.proc.wait(20), 0, "the client ends with exit code 0")
        self.assertIn("/packages/good", self.updates.seen())
        # The installer gets the environment the client was started with, and only the
        # variable that names the client: none of the engine's flags, no sound branding.
        with open(self.marker + ".env", encoding="utf-8") as f:
            seen = dict(entry.split("=", 1) for entry in f.read().split("\0") if "=" in entry)
        expected = {**self.client.env, "HARROWDECK_WAIT_FOR_PID": str(self.client.proc.pid)}
        for own in ("PWD", "OLDPWD", "SHLVL", "_"):  # what the shells set for themselves
            seen.pop(own, None)
            expected.pop(own, None)
        self.assertEqual({k: v for k, v in seen.items() if expected.get(k) != v},
                         {}, "variables the client added or changed")
        self.assertEqual(sorted(expected.keys() - seen.keys()), [], "variables the client dropped")


if __name__ == "__main__":
    unittest.main()
