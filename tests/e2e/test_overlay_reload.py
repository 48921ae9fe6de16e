"""A reload of an overlay page shows the record the native side holds, however late the page
starts to listen: nothing is pushed again after the reload."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Client, DesktopTestCase, Timeout, invoke_js, wait_for  # noqa: E402

RELOADS = int(os.environ.get("HARROWDECK_RELOADS", "50"))

# label: (update command, record, script reading the rendering, what it reads for the record)
STATES = {
    "overlay": ("update_radio_state", {"state": "ready", "stateLabel": "BEREIT", "operation": "NACHLADEN",
                                       "channel": "Kanal Nachladen", "channelColor": "#dff8ff",
                                       "messageLabel": "CLIENT", "message": "Nach dem Neuladen sichtbar.",
                                       "messageFontSize": 16},
                "document.getElementById('overlay-channel').textContent", "Kanal Nachladen"),
    "role-overlay": ("update_role_state", {"active": True, "stateLabel": "IM DIENST", "ship": "Nachlade-Schiff",
                                           "mode": "Einsatz", "role": "Navigator", "tasks": []},
                     "document.getElementById('role-overlay-ship').textContent", "Nachlade-Schiff"),
    "route-overlay": ("update_route_state", {"active": True, "routeId": 7, "name": "Nachlade-Route", "owner": "Vey",
                                            "shared": False, "title": "Nach Norden", "vehicle": "Kestrel",
                                            "totalSeconds": 60, "fuelUsed": 1, "remainingFuel": 2,
                                            "tankSufficient": True, "legs": []},
                      "document.getElementById('route-overlay-name').textContent", "Nachlade-Route"),
    "search-overlay": ("update_search_state",
                       {"query": "na", "loading": False, "error": "",
                        "results": [{"id": "1", "type": "ship", "typeLabel": "Schiff", "name": "Nachladen"}]},
                       "document.querySelector('#command-search-results strong')?.textContent ?? null",
                       "Nachladen"),
    "simulator-overlay": ("update_simulator_state", {"active": True, "selectedMode": "radar",
                                                     "ship": "Nachlade-Simulator", "target": "Ziel", "url": "",
                                                     "panels": []},
                          "document.getElementById('simulator-overlay-ship').textContent", "Nachlade-Simulator"),
}


class OverlayReloadTest(DesktopTestCase):
    @classmethod
    def set_up_class(cls):
        cls.client = Client(cls.desktop)
        cls.main = cls.client.navigate_main("http://127.0.0.1:8000/main.html")
        for label, (command, record, _, _) in STATES.items():
            cls.client.wait_loaded(label)
            reply = cls.main.evaluate(invoke_js(command, {"payload": record}))
            if reply != ["ok", None]:
                raise AssertionError(f"{command}: {reply}")

    def test_every_reload_shows_the_stored_record(self):
        for label, (_, _, view, expected) in STATES.items():
            page = self.client.page(label)
            wait_for(lambda: page.evaluate(view) == expected, 10, what=f"{label} shows the pushed record")
            placeholders = []
            for run in range(RELOADS):
                page.evaluate("window.__beforeReload = true")
                page.call("Page.reload")
                wait_for(lambda: page.evaluate("!window.__beforeReload && document.readyState === 'complete'"), 20,
                         interval=0.02, what=f"{label} reloaded")
                try:
                    wait_for(lambda: page.evaluate(view) == expected, 3, interval=0.02, what="record shown")
                except Timeout:
                    placeholders.append((run, page.evaluate(view)))
            with self.subTest(label=label):
                self.assertEqual(placeholders, [], f"{label}: reloads that did not show the stored record")


if __name__ == "__main__":
    unittest.main()
