"""The role overlay page in the real client: its three states, the tasks with their
priorities, the notes, and its limits."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from overlay_pages import OverlayPageTest  # noqa: E402

LABEL = "role-overlay"

VIEW = """(() => {
  const $ = (id) => document.getElementById(id);
  const note = $('role-overlay-empty');
  return {
    state: document.querySelector('.role-overlay-shell').dataset.state,
    stateLabel: $('role-overlay-state').textContent,
    ship: $('role-overlay-ship').textContent,
    mode: $('role-overlay-mode').textContent,
    role: $('role-overlay-role').textContent,
    tasks: [...$('role-overlay-tasks').children].map((li) => [li.tagName, li.dataset.priority, li.textContent]),
    note: note.textContent,
    noteShown: !note.hidden && getComputedStyle(note).display !== 'none',
  };
})()"""

LABEL_COLOUR = "getComputedStyle(document.getElementById('role-overlay-state')).color"
GREEN, AMBER, RED = "rgb(120, 226, 151)", "rgb(232, 170, 60)", "rgb(255, 135, 144)"

NOTE_INACTIVE = "Aktuelle persönliche Aufgaben erscheinen hier automatisch."
NOTE_ASSIGNED = "Für diese Rolle sind keine Einzelaufgaben hinterlegt."
NOTE_UNASSIGNED = "Auf diesem Schiff ist noch keine Rolle zugewiesen."


def record(**fields):
    base = {"active": True, "stateLabel": "IM DIENST", "ship": "Hollbrack Vier", "mode": "Einsatz",
            "role": "Navigator", "tasks": []}
    base.update(fields)
    return base


class RolePageTest(OverlayPageTest):
    LABELS = (LABEL,)
    LABEL = LABEL
    UPDATE_COMMAND = "update_role_state"
    VIEW = VIEW

    def test_default_record_and_typical_state(self):
        self.start_from_a_fresh_client()
        self.app.show(LABEL)
        self.assertEqual(self.app.evaluate(LABEL, "[document.documentElement.lang, document.title]"),
                         ["de", "TQH Rollenlage"])
        self.assertEqual(self.view(), {
            "state": "inactive", "stateLabel": "BEREITSCHAFT", "ship": "KEINE ROLLENLAGE", "mode": "Bereitschaft",
            "role": "Noch nicht mit VODUVIZ verbunden", "tasks": [], "note": NOTE_INACTIVE, "noteShown": True,
        })
        self.assertEqual(self.app.evaluate(LABEL, LABEL_COLOUR), RED)

        tasks = [{"priority": 3, "text": "Kurs auf Nordhafen setzen"},
                 {"priority": 12, "text": "Treibstoff prüfen"}]
        self.assertEqual(self.update(record(tasks=tasks)), {
            "state": "assigned", "stateLabel": "IM DIENST", "ship": "Hollbrack Vier", "mode": "Einsatz",
            "role": "Navigator",
            "tasks": [["LI", "3", "Kurs auf Nordhafen setzen"], ["LI", "12", "Treibstoff prüfen"]],
            "note": NOTE_ASSIGNED, "noteShown": False,
        })
        self.assertEqual(self.app.evaluate(LABEL, LABEL_COLOUR), GREEN)
        # The priority is printed in the column before the text.
        printed = self.app.evaluate(LABEL, """[...document.querySelectorAll('#role-overlay-tasks li')].map((li) => {
            const before = getComputedStyle(li, '::before');
            return [before.content, before.color, getComputedStyle(li).gridTemplateColumns.split(' ')[0]];
        })""")
        self.assertEqual(printed, [['"3"', "rgb(232, 170, 60)", "24px"], ['"12"', "rgb(232, 170, 60)", "24px"]])
        self.assert_backdrop_shows_at(LABEL, [(2, 2), (8, 8), (2, 100)])

    def test_states_and_notes(self):
        cases = [
            # (payload fields, state, label colour, note)
            ({"active": False, "role": "Navigator"}, "inactive", RED, NOTE_INACTIVE),
            ({"role": "Keine Rolle zugewiesen"}, "unassigned", AMBER, NOTE_UNASSIGNED),
            ({"role": ""}, "unassigned", AMBER, NOTE_UNASSIGNED),
            ({"role": "Reserve (KEINE ROLLE)"}, "unassigned", AMBER, NOTE_UNASSIGNED),
            ({"role": "Bordärztin"}, "assigned", GREEN, NOTE_ASSIGNED),
        ]
        for fields, state, colour, note in cases:
            with self.subTest(fields=fields):
                view = self.update(record(**fields))
                self.assertEqual((view["state"], view["note"], view["noteShown"]), (state, note, True))
                self.assertEqual(self.app.evaluate(LABEL, LABEL_COLOUR), colour)

    def test_page_rules_for_any_payload(self):
        # Payloads the native side never sends but another page could: the page's own rules.
        cases = [
            ({"active": "true", "role": "Navigator"}, {"state": "inactive", "stateLabel": "BEREITSCHAFT"}),
            ({"active": 1, "role": "Navigator"}, {"state": "inactive"}),
            ({"active": True, "stateLabel": "", "role": "Navigator"}, {"state": "assigned", "stateLabel": "AKTIV"}),
            ({"active": True, "role": "   "}, {"state": "unassigned", "role": "   "}),
            ({}, {"state": "inactive", "stateLabel": "BEREITSCHAFT", "ship": "KEINE ROLLENLAGE", "mode": "Bereitschaft",
                  "role": "Keine Rolle zugewiesen", "tasks": [], "note": NOTE_INACTIVE, "noteShown": True}),
            ({"active": True, "role": "Navigator", "tasks": [
                {"priority": 0, "text": "a"}, {"priority": 7, "text": "b"}, {"text": "c"}, {"text": "d"},
                {"priority": 250, "text": "e"}, {"priority": -5, "text": "f"}, {"priority": "x", "text": " g "},
                None]},
             {"tasks": [["LI", "1", "a"], ["LI", "7", "b"], ["LI", "3", "c"], ["LI", "4", "d"], ["LI", "99", "e"],
                        ["LI", "1", "f"], ["LI", "7", "g"]], "noteShown": False}),
            ({"active": True, "tasks": [{"priority": 5, "text": "  "}] + [{"text": f"T{n}"} for n in range(1, 10)]},
             {"tasks": [["LI", str(n + 1), f"T{n}"] for n in range(1, 8)]}),
            ({"active": True, "role": "Navigator", "tasks": "keine"}, {"tasks": [], "note": NOTE_ASSIGNED}),
        ]
        for payload, expected in cases:
            with self.subTest(payload=payload):
                self.update(record(tasks=[{"priority": 1, "text": "vorher"}]))
                self.app.emit_state(LABEL, payload)
                view = self.view()
                self.assertEqual({k: view[k] for k in expected}, expected)

    def test_tasks_through_the_native_side(self):
        tasks = [{"priority": 0, "text": "   "}] + [{"priority": n, "text": f"Aufgabe {n}"} for n in (1, 98, 150, 255)]
        view = self.update(record(tasks=tasks))
        self.assertEqual(view["tasks"], [["LI", "1", "Aufgabe 1"], ["LI", "98", "Aufgabe 98"],
                                         ["LI", "99", "Aufgabe 150"], ["LI", "99", "Aufgabe 255"]])

    def test_markup_and_long_texts(self):
        markup = '<img src=x onerror="window.__hacked=1"><b>fett</b> &amp;'
        view = self.update(record(ship=markup, mode="<i>m</i>", role=markup, stateLabel="<u>s</u>",
                                  tasks=[{"priority": 2, "text": markup}]))
        self.assertEqual((view["ship"], view["mode"], view["role"], view["stateLabel"], view["tasks"]),
                         (markup, "<i>m</i>", markup, "<u>s</u>", [["LI", "2", markup]]))
        self.assertEqual(self.app.evaluate(
            LABEL, "[document.querySelectorAll('.overlay-panel img, .overlay-panel b, .overlay-panel i').length,"
                   " window.__hacked === undefined]"), [0, True])

        self.update(record(ship="Hollbrack " * 18, role="R" * 120, tasks=[{"priority": 1, "text": "X" * 400}]))
        metrics = self.app.evaluate(LABEL, """(() => {
            const ship = document.getElementById('role-overlay-ship');
            const role = document.getElementById('role-overlay-role');
            const task = document.querySelector('#role-overlay-tasks li');
            const line = parseFloat(getComputedStyle(ship).lineHeight);
            return [ship.scrollWidth > ship.clientWidth, getComputedStyle(ship).textOverflow,
                    ship.getBoundingClientRect().height <= line + 1,
                    role.scrollWidth <= role.clientWidth, task.scrollWidth <= task.clientWidth,
                    task.getBoundingClientRect().height > 3 * parseFloat(getComputedStyle(task).lineHeight),
                    document.documentElement.scrollWidth <= innerWidth];
        })()""")
        self.assertEqual(metrics, [True, "ellipsis", True, True, True, True, True])

    def test_broken_state_keeps_the_last_render(self):
        before = self.update(record(tasks=[{"priority": 4, "text": "Funkcheck"}]))
        self.app.emit_state(LABEL, {"active": False, "ship": "Neu", "role": {"toString": None}})
        self.assertEqual(self.view(), before)
        self.assertEqual(self.update(record(active=False))["state"], "inactive")

    def test_policy_kept(self):
        self.assert_policy_kept()


if __name__ == "__main__":
    unittest.main()
