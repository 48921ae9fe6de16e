"""The radio overlay page in the real client: states pushed by the main page, the page's own
rules for any payload, its looks and its limits."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from overlay_pages import OverlayPageTest  # noqa: E402

LABEL = "overlay"

VIEW = """(() => {
  const $ = (id) => document.getElementById(id);
  const shell = document.querySelector('.overlay-shell');
  const section = document.querySelector('.overlay-shell section');
  const channel = $('overlay-channel');
  return {
    state: shell.dataset.state,
    fontSize: getComputedStyle($('overlay-message')).fontSize,
    stateLabel: $('overlay-state').textContent,
    operation: $('overlay-operation').textContent,
    operationShown: !$('overlay-operation').hidden && getComputedStyle($('overlay-operation')).display !== 'none',
    channel: channel.textContent,
    channelColour: getComputedStyle(channel).color,
    label: $('overlay-message-label').textContent,
    labelShown: !$('overlay-message-label').hidden && getComputedStyle($('overlay-message-label')).display !== 'none',
    labelFree: section.classList.contains('is-label-free'),
    columns: getComputedStyle(section).gridTemplateColumns.split(' ').length,
    message: $('overlay-message').textContent,
  };
})()"""

TYPICAL = {
    "state": "receive", "stateLabel": "EMPFANG", "operation": "Einsatz Nordhafen / Lage 3",
    "channel": "Funknetz Alpha", "channelColor": "#00ff88", "messageLabel": "Leitstelle",
    "message": "Einheit 4 meldet: Zufahrt frei.\nBitte   bestätigen.", "messageFontSize": 18,
}


def record(**fields):
    base = {"state": "ready", "stateLabel": "BEREIT", "operation": "KOELVERBUND / BEREITSCHAFT",
            "channel": "KEIN AKTIVES FUNKNETZ", "channelColor": "#dff8ff", "messageLabel": "CLIENT / BEREIT",
            "message": "Noch nicht mit dem Funkleitstand verbunden.", "messageFontSize": 16}
    base.update(fields)
    return base


class RadioPageTest(OverlayPageTest):
    LABELS = (LABEL,)
    LABEL = LABEL
    UPDATE_COMMAND = "update_radio_state"
    VIEW = VIEW

    def test_default_record_and_typical_state(self):
        self.start_from_a_fresh_client()
        self.app.show(LABEL)
        self.assertEqual(self.app.evaluate(LABEL, "[document.documentElement.lang, document.title]"),
                         ["de", "TQH VODUVIZ"])
        self.assertEqual(self.view(), {
            "state": "ready", "fontSize": "16px", "stateLabel": "BEREIT",
            "operation": "KOELVERBUND / BEREITSCHAFT", "operationShown": False,
            "channel": "KEIN AKTIVES FUNKNETZ", "channelColour": "rgb(223, 248, 255)",
            "label": "CLIENT / BEREIT", "labelShown": False, "labelFree": True, "columns": 1,
            "message": "Noch nicht mit dem Funkleitstand verbunden.",
        })

        view = self.update(TYPICAL)
        self.assertEqual(view, {
            "state": "receive", "fontSize": "18px", "stateLabel": "EMPFANG",
            "operation": "Einsatz Nordhafen / Lage 3", "operationShown": True,
            "channel": "Funknetz Alpha", "channelColour": "rgb(0, 255, 136)",
            "label": "Leitstelle", "labelShown": True, "labelFree": False, "columns": 2,
            "message": "Einheit 4 meldet: Zufahrt frei.\nBitte   bestätigen.",
        })
        self.assert_settles(LABEL, """(() => {
            const shell = document.querySelector('.overlay-shell');
            const channel = getComputedStyle(document.getElementById('overlay-channel'));
            return [getComputedStyle(shell).getPropertyValue('--overlay-accent').trim(),
                    getComputedStyle(shell).opacity, channel.textShadow, channel.textTransform,
                    getComputedStyle(document.getElementById('overlay-state')).color];
        })()""", ["#ff4056", "1", "rgb(0, 255, 136) 0px 0px 9px", "uppercase", "rgb(255, 156, 165)"])
        # The cut top-left corner and the padding around the shell show the main window.
        self.assert_backdrop_shows_at(LABEL, [(2, 2), (8, 8), (2, 60)])

    def test_normalisation_hides_the_ready_operation_and_label(self):
        cases = [
            # (operation, label, operation shown, label shown)
            ("koelverbund · bereitschaft", "ops / bereit", False, False),
            ("  Kölverbund ·· Bereitschaft ", "Client/Bereit", False, False),
            ("KÖLVERBUND//BEREITSCHAFT", "OPS\u00b7BEREIT", False, False),
            ("/", "/", True, True),
            ("Kölverbund Bereitschaft 2", "OPS BEREIT!", True, True),
            ("Straße", "Ops-Bereit", True, True),
        ]
        for operation, label, operation_shown, label_shown in cases:
            with self.subTest(operation=operation, label=label):
                view = self.update(record(operation=operation, messageLabel=label))
                self.assertEqual((view["operationShown"], view["labelShown"]), (operation_shown, label_shown))
                self.assertEqual((view["labelFree"], view["columns"]), (not label_shown, 2 if label_shown else 1))
                # The native side trims; the page shows the text as it arrives.
                self.assertEqual((view["operation"], view["label"]), (operation.strip(), label.strip()))

    def test_page_rules_for_any_payload(self):
        # Payloads the native side never sends but another page could: the page's own rules.
        cases = [
            ({"messageFontSize": 12.5}, {"fontSize": "13px"}),
            ({"messageFontSize": 22.4}, {"fontSize": "22px"}),
            ({"messageFontSize": 0}, {"fontSize": "16px"}),
            ({}, {"fontSize": "16px", "state": "ready", "stateLabel": "BEREIT", "channel": "KEIN AKTIVES FUNKNETZ",
                  "message": "Keine aktive Einsatzmeldung.", "operationShown": False, "labelShown": False}),
            ({"messageFontSize": "18"}, {"fontSize": "18px"}),
            ({"messageFontSize": 40}, {"fontSize": "22px"}),
            ({"messageFontSize": "gross"}, {"fontSize": "16px"}),
            ({"state": "Emergency"}, {"state": "ready"}),
            ({"state": "emergency "}, {"state": "ready"}),
            ({"stateLabel": "   ", "message": "  ", "operation": "   "},
             {"stateLabel": "   ", "message": "  ", "operationShown": False}),
            ({"channelColor": "var(--x)"}, {"channelColour": "rgb(223, 248, 255)"}),
        ]
        for payload, expected in cases:
            with self.subTest(payload=payload):
                self.update(TYPICAL)
                self.app.emit_state(LABEL, payload)
                view = self.view()
                self.assertEqual({k: view[k] for k in expected}, expected)
        self.app.emit_state(LABEL, None)
        self.assertEqual(self.view()["message"], "Keine aktive Einsatzmeldung.")

    def test_colours_font_size_command_and_states(self):
        self.assertEqual(self.update(record(channelColor="notacolour"))["channelColour"], "rgb(223, 248, 255)")
        self.assertEqual(self.update(record(channelColor="rgba(255, 64, 86, .5)"))["channelColour"],
                         "rgba(255, 64, 86, 0.5)")
        self.assertEqual(self.update(record(channelColor="teal"))["channelColour"], "rgb(0, 128, 128)")
        self.assertEqual(self.app.push(LABEL, "set_radio_overlay_message_font_size", {"messageFontSize": 30}),
                         ["ok", 22])
        self.assertEqual(self.view()["fontSize"], "22px")

        shell_style = """(() => { const s = getComputedStyle(document.querySelector('.overlay-shell'));
            return [s.getPropertyValue('--overlay-accent').trim(), s.opacity, s.animationName,
                    s.animationDuration, s.animationDirection, s.animationIterationCount, s.transitionDuration]; })()"""
        self.update(record(state="muted"))
        self.assert_settles(LABEL, shell_style + ".slice(0, 3)", ["#b91f35", "0.86", "none"])
        self.update(record(state="emergency"))
        self.assert_settles(LABEL, shell_style,
                            ["#ff4655", "1", "overlay-emergency-glow", "1.15s", "alternate", "infinite", "0.16s, 0.16s"])
        page = self.app.page(LABEL)
        page.call("Emulation.setEmulatedMedia", features=[{"name": "prefers-reduced-motion", "value": "reduce"}])
        try:
            self.assertEqual(self.app.evaluate(LABEL, shell_style)[2:], ["none", "0s", "normal", "1", "0s"])
        finally:
            page.call("Emulation.setEmulatedMedia", features=[])

    def test_markup_and_long_texts(self):
        markup = '<img src=x onerror="window.__hacked=1"><b>fett</b> & &amp;'
        view = self.update(record(message=markup, channel=markup, stateLabel="<i>X</i>", messageLabel="<b>L</b>"))
        self.assertEqual((view["message"], view["channel"], view["stateLabel"], view["label"]),
                         (markup, markup[:100], "<i>X</i>", "<b>L</b>"))
        self.assertEqual(self.app.evaluate(
            LABEL, "[document.querySelectorAll('.overlay-panel img, .overlay-panel b, .overlay-panel i').length,"
                   " window.__hacked === undefined]"), [0, True])

        # One long word wraps inside the panel; a long channel stays one line with an ellipsis.
        self.update(record(message="W" * 500, channel="NETZ " * 20))
        metrics = self.app.evaluate(LABEL, """(() => {
            const m = document.getElementById('overlay-message');
            const c = document.getElementById('overlay-channel');
            const cs = getComputedStyle(c);
            return [m.scrollWidth <= m.clientWidth, m.getClientRects().length > 0 && m.offsetHeight > 100,
                    document.documentElement.scrollWidth <= innerWidth,
                    c.scrollWidth > c.clientWidth, cs.textOverflow, cs.whiteSpace];
        })()""")
        self.assertEqual(metrics, [True, True, True, True, "ellipsis", "nowrap"])

        # Twelve lines: the window stops growing at ten and the panel cuts the rest off.
        self.update(record(message="\n".join(f"Zeile {n}" for n in range(1, 13))))
        self.assertEqual(self.app.client.xinfo(LABEL)["Height"], "326")
        cut = self.app.evaluate(LABEL, """(() => {
            const panel = document.querySelector('.overlay-panel');
            const message = document.getElementById('overlay-message');
            return [message.getBoundingClientRect().bottom > panel.getBoundingClientRect().bottom,
                    getComputedStyle(panel).overflow, document.documentElement.scrollHeight <= innerHeight];
        })()""")
        self.assertEqual(cut, [True, "hidden", True])

    def test_broken_state_keeps_the_last_render(self):
        before = self.update(TYPICAL)
        # A member that converts to no text makes the render fail before it changes anything.
        self.app.emit_state(LABEL, {"state": "muted", "stateLabel": "STUMM", "channel": {"toString": None}})
        self.assertEqual(self.view(), before)
        self.assertEqual(self.update(record(state="transmit"))["state"], "transmit")

    def test_policy_kept(self):
        self.assert_policy_kept()


if __name__ == "__main__":
    unittest.main()
