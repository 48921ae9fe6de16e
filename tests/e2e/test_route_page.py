"""The route overlay page in the real client: time and fuel formats, states, the legs still
ahead with the current-leg marking, and its limits."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from overlay_pages import OverlayPageTest, js  # noqa: E402

LABEL = "route-overlay"

VIEW = """(() => {
  const $ = (id) => document.getElementById(id);
  const shown = (el) => !el.hidden && getComputedStyle(el).display !== 'none';
  return {
    state: document.querySelector('.route-overlay-shell').dataset.state,
    stateLabel: $('route-overlay-state').textContent,
    name: $('route-overlay-name').textContent,
    title: $('route-overlay-title').textContent,
    meta: $('route-overlay-meta').textContent,
    time: $('route-overlay-time').textContent,
    fuel: $('route-overlay-fuel').textContent,
    remaining: $('route-overlay-remaining').textContent,
    warning: $('route-overlay-remaining').dataset.warning,
    legs: [...$('route-overlay-legs').children].map((li) =>
      [li.dataset.state, ...[...li.children].map((c) => c.tagName + ':' + c.textContent)]),
    metricsShown: shown($('route-overlay-metrics')),
    legsShown: shown($('route-overlay-legs')),
    emptyShown: shown($('route-overlay-empty')),
  };
})()"""

MODULE = "import(document.querySelector('script[type=module]').src)"


def leg(n, **fields):
    base = {"key": f"leg-{n}", "label": f"ETAPPE {n}", "from": f"Ort {n}", "to": f"Ort {n + 1}",
            "durationSeconds": 60 * n, "fuelUsed": n, "completed": False, "current": False, "refuelsAtEnd": False}
    base.update(fields)
    return base


def record(**fields):
    base = {"active": True, "routeId": 7, "name": "Nordroute", "owner": "Kapitänin Vey", "shared": False,
            "title": "Hollbrack nach Nordhafen", "vehicle": "Frachter Kestrel", "totalSeconds": 7384,
            "fuelUsed": 1234.567, "remainingFuel": 0.1234, "tankSufficient": True, "legs": []}
    base.update(fields)
    return base


class RoutePageTest(OverlayPageTest):
    LABELS = (LABEL,)
    LABEL = LABEL
    UPDATE_COMMAND = "update_route_state"
    VIEW = VIEW

    def test_default_record_and_typical_state(self):
        self.start_from_a_fresh_client()
        self.app.show(LABEL)
        self.assertEqual(self.app.evaluate(LABEL, "[document.documentElement.lang, document.title]"),
                         ["de", "TQH Navigation"])
        self.assertEqual(self.view(), {
            "state": "inactive", "stateLabel": "BEREITSCHAFT", "name": "KEINE AKTIVE ROUTE",
            "title": "Route in den Navigationskarten auswaehlen", "meta": "", "time": "–", "fuel": "–",
            "remaining": "–", "warning": "false", "legs": [], "metricsShown": False, "legsShown": False,
            "emptyShown": True,
        })

        legs = [leg(1, completed=True), leg(2, completed=True), leg(3), leg(4, current=True),
                leg(5, refuelsAtEnd=True), leg(6), leg(7), leg(8)]
        self.assertEqual(self.update(record(legs=legs, shared=True)), {
            "state": "active", "stateLabel": "GETEILT", "name": "Nordroute", "title": "Hollbrack nach Nordhafen",
            "meta": "Frachter Kestrel · von Kapitänin Vey", "time": "2:03:04 h", "fuel": "1.234,57 SCU",
            "remaining": "0,123 SCU", "warning": "false",
            "legs": [
                ["current", "SPAN:ETAPPE 3", "STRONG:Ort 3 → Ort 4", "SMALL:3:00 min · 3 SCU"],
                ["current", "SPAN:ETAPPE 4", "STRONG:Ort 4 → Ort 5", "SMALL:4:00 min · 4 SCU"],
                ["pending", "SPAN:ETAPPE 5", "STRONG:Ort 5 → Ort 6", "SMALL:5:00 min · 5 SCU · TANKSTOPP"],
                ["pending", "SPAN:ETAPPE 6", "STRONG:Ort 6 → Ort 7", "SMALL:6:00 min · 6 SCU"],
                ["pending", "SPAN:ETAPPE 7", "STRONG:Ort 7 → Ort 8", "SMALL:7:00 min · 7 SCU"],
            ],
            "metricsShown": True, "legsShown": True, "emptyShown": False,
        })
        self.assertEqual(self.app.client.xinfo(LABEL)["Height"], "381")
        # The current legs are drawn with the amber rule, the others with the thin blue one.
        self.assertEqual(self.app.evaluate(LABEL, """[...document.querySelectorAll('#route-overlay-legs li')]
            .map((li) => getComputedStyle(li).borderLeft)"""),
                         ["2px solid rgb(255, 178, 76)"] * 2 + ["1px solid rgba(24, 214, 255, 0.34)"] * 3)
        self.assertEqual(self.app.evaluate(LABEL, "getComputedStyle(document.getElementById('route-overlay-state')).color"),
                         "rgb(109, 227, 255)")
        self.assert_backdrop_shows_at(LABEL, [(2, 2), (8, 8), (2, 150)])

    def test_formats(self):
        times = [(None, "–"), ("abc", "–"), (-1, "–"), (0, "0 s"), (45, "45 s"), (59.4, "59 s"), (59.5, "60 s"),
                 (60, "1:00 min"), (90, "1:30 min"), ("90", "1:30 min"), (3599, "59:59 min"), (3600, "1:00:00 h"),
                 (7384, "2:03:04 h"), (36000, "10:00:00 h"),
                 # Rounded seconds of 60 carry into the minutes and hours.
                 (119.6, "2:00 min"), (3599.6, "1:00:00 h"), (7199.5, "2:00:00 h")]
        fuels = [(None, "–"), (-0.5, "–"), (0, "0 SCU"), (0.5, "0,5 SCU"), (0.1234, "0,123 SCU"),
                 (0.9996, "1 SCU"), (12, "12 SCU"), (1234.5, "1.234,5 SCU"), (1234.567, "1.234,57 SCU"),
                 (1000000, "1.000.000 SCU"), ("2.5", "2,5 SCU")]
        got = self.app.evaluate(LABEL, f"""{MODULE}.then((m) => [
            {js([t for t, _ in times])}.map(m.formatRouteTime),
            {js([f for f, _ in fuels])}.map(m.formatRouteFuel)])""")
        self.assertEqual(list(zip([t for t, _ in times], got[0])), times)
        self.assertEqual(list(zip([f for f, _ in fuels], got[1])), fuels)
        # Negative zero, which the native side keeps, shows as zero.
        self.assertEqual(self.app.evaluate(LABEL, f"{MODULE}.then((m) => [m.formatRouteFuel(-0), m.formatRouteTime(-0)])"),
                         ["0 SCU", "0 s"])

    def test_states_labels_and_metrics(self):
        cases = [
            # (payload fields, expected part of the view)
            ({"active": False, "legs": [leg(n) for n in range(1, 6)]},
             {"state": "inactive", "stateLabel": "BEREITSCHAFT", "metricsShown": False, "legsShown": False,
              "emptyShown": True}),
            ({"tankSufficient": False}, {"state": "warning", "stateLabel": "PRIVAT", "warning": "true"}),
            ({"tankSufficient": None, "shared": True}, {"state": "active", "stateLabel": "GETEILT", "warning": "false"}),
            ({"totalSeconds": None, "cycleSeconds": 90}, {"time": "1:30 min"}),
            ({"totalSeconds": None, "cycleSeconds": None}, {"time": "–"}),
            ({"totalSeconds": 0, "cycleSeconds": 90}, {"time": "0 s"}),
            ({"fuelUsed": -3, "remainingFuel": -0.0}, {"fuel": "–", "remaining": "0 SCU"}),
            ({"legs": [leg(n, completed=True) for n in range(1, 4)]},
             {"legs": [], "legsShown": False, "emptyShown": False, "metricsShown": True}),
            ({"legs": [leg(n) for n in range(1, 8)]},
             {"legs": [["current", f"SPAN:ETAPPE {n}", f"STRONG:Ort {n} → Ort {n + 1}", f"SMALL:{n}:00 min · {n} SCU"]
                       if n == 1 else
                       ["pending", f"SPAN:ETAPPE {n}", f"STRONG:Ort {n} → Ort {n + 1}", f"SMALL:{n}:00 min · {n} SCU"]
                       for n in range(1, 6)]}),
            ({"legs": [leg(1, label="", **{"from": ""}, durationSeconds=None, fuelUsed=None, refuelsAtEnd=True),
                       leg(2, durationSeconds=125, fuelUsed=3)]},
             {"legs": [["current", "SPAN:ETAPPE", "STRONG:– → Ort 2", "SMALL:TANKSTOPP"],
                       ["pending", "SPAN:ETAPPE 2", "STRONG:Ort 2 → Ort 3", "SMALL:2:05 min · 3 SCU"]]}),
            ({"vehicle": "", "owner": "Vey"}, {"meta": "von Vey"}),
            ({"vehicle": "Kestrel", "owner": ""}, {"meta": "Kestrel"}),
            ({"vehicle": "", "owner": ""}, {"meta": ""}),
        ]
        for fields, expected in cases:
            with self.subTest(fields=fields):
                view = self.update(record(**fields))
                self.assertEqual({k: view[k] for k in expected}, expected)
        self.update(record(tankSufficient=False))
        self.assert_settles(LABEL, """['route-overlay-state', 'route-overlay-remaining', 'route-overlay-fuel']
            .map((id) => getComputedStyle(document.getElementById(id)).color)""",
                            ["rgb(255, 178, 76)", "rgb(255, 178, 76)", "rgb(223, 248, 255)"])

    def test_page_rules_for_any_payload(self):
        # Payloads the native side never sends but another page could: the page's own rules.
        cases = [
            ({}, {"state": "inactive", "name": "KEINE AKTIVE ROUTE",
                  "title": "Route in den Navigationskarten auswählen", "time": "–", "legs": [], "emptyShown": True}),
            ({"active": "true"}, {"state": "inactive"}),
            ({"active": True, "legs": {"0": {}}}, {"state": "active", "legs": [], "legsShown": False}),
            ({"active": True, "legs": [None, 3]},
             {"legs": [["current", "SPAN:ETAPPE", "STRONG:– → –", "SMALL:"], ["pending", "SPAN:ETAPPE", "STRONG:– → –", "SMALL:"]]}),
            ({"active": True, "totalSeconds": "120", "name": 5}, {"time": "2:00 min", "name": "KEINE AKTIVE ROUTE"}),
        ]
        for payload, expected in cases:
            with self.subTest(payload=payload):
                self.update(record(legs=[leg(1)]))
                self.app.emit_state(LABEL, payload)
                view = self.view()
                self.assertEqual({k: view[k] for k in expected}, expected)
        # At most five leg items, however many legs arrive.
        self.app.emit_state(LABEL, {"active": True, "legs": [leg(n) for n in range(1, 200)]})
        self.assertEqual(len(self.view()["legs"]), 5)

    def test_markup_and_long_texts(self):
        markup = '<img src=x onerror="window.__hacked=1"><b>fett</b> &amp;'
        view = self.update(record(name=markup, title=markup, vehicle="<i>v</i>", owner="<u>o</u>",
                                  legs=[leg(1, label="<b>L</b>", to=markup)]))
        self.assertEqual((view["name"], view["title"], view["meta"], view["legs"][0][1:3]),
                         (markup, markup, "<i>v</i> · von <u>o</u>", ["SPAN:<b>L</b>", f"STRONG:Ort 1 → {markup}"]))
        self.assertEqual(self.app.evaluate(
            LABEL, "[document.querySelectorAll('.overlay-panel img, .overlay-panel b, .overlay-panel i').length,"
                   " window.__hacked === undefined]"), [0, True])

        self.update(record(title="Sehr lange Routenbezeichnung " * 10, vehicle="Frachter " * 20,
                           legs=[leg(1, **{"from": "Hafen " * 20})], fuelUsed=123456789012345.5))
        cut = self.app.evaluate(LABEL, """['route-overlay-title', 'route-overlay-meta', 'route-overlay-fuel']
            .map((id) => document.getElementById(id))
            .concat([document.querySelector('#route-overlay-legs strong')])
            .map((el) => [el.scrollWidth > el.clientWidth, getComputedStyle(el).textOverflow,
                          getComputedStyle(el).whiteSpace])""")
        self.assertEqual(cut, [[True, "ellipsis", "nowrap"]] * 4)
        self.assertTrue(self.app.evaluate(LABEL, "document.documentElement.scrollWidth <= innerWidth"))

    def test_broken_state_keeps_the_last_render(self):
        before = self.update(record(legs=[leg(1), leg(2)]))
        self.app.emit_state(LABEL, {"active": True, "name": "Neu", "totalSeconds": {"toString": None}})
        self.assertEqual(self.view(), before)
        self.assertEqual(self.update(record(active=False))["state"], "inactive")

    def test_policy_kept(self):
        self.assert_policy_kept()


if __name__ == "__main__":
    unittest.main()
