"""The command-search overlay page in the real client: views and the window sizes they set,
the typing delay, the keys, the detail view, and states pushed by a fixture main page that
answers the search requests with update_search_state."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Client, DesktopTestCase, wait_for  # noqa: E402

DRIVER = "http://127.0.0.1:8000/overlay-driver.html"

SIZES = {"collapsed": (76, 76), "query": (430, 128), "detail": (640, 560)}

KEYS = {
    "Escape": ("Escape", 27, ""),
    "Enter": ("Enter", 13, "\r"),
    "ArrowDown": ("ArrowDown", 40, ""),
    "ArrowUp": ("ArrowUp", 38, ""),
}


# Makes the page API refuse plugin:window|set_resizable and counts the refusals.
REFUSE_SET_RESIZABLE = r"""
(() => {
  window.__refused = 0;
  const define = Object.defineProperty;
  Object.defineProperty = function (target, key, descriptor) {
    if (target === window && key === '__HARROWDECK__' && descriptor && descriptor.value) {
      Object.defineProperty = define;
      const api = descriptor.value;
      const invoke = (command, args) => command === 'plugin:window|set_resizable'
        ? (window.__refused++, Promise.reject('refused by the test')) : api.invoke(command, args);
      descriptor = { ...descriptor, value: Object.freeze({ ...api, invoke }) };
    }
    return define.call(Object, target, key, descriptor);
  };
})();
"""


def results_size(count):
    return (430, min(520, 190 + 50 * min(8, max(1, count))))


def result(name, **fields):
    base = {"id": name, "type": "ship", "typeLabel": "Schiff", "name": name, "subtitle": "", "description": None,
            "badges": [], "facts": [], "offers": [], "url": ""}
    base.update(fields)
    return base


class SearchPageTest(DesktopTestCase):
    @classmethod
    def set_up_class(cls):
        cls.client = Client(cls.desktop)
        cls.main = cls.client.navigate_main(DRIVER)
        cls.page = cls.client.wait_loaded("search-overlay")
        cls.client.wait_loaded("simulator-overlay")

    def setUp(self):
        # Every case starts from a fresh page in a shown window: collapsed, empty field.
        self.main.evaluate("window.searchRequests = []; window.openRequests = []; "
                           "window.answerFor = window.defaultAnswerFor; true")
        # The stored record goes back to its default, which the reloaded page receives.
        self.assertEqual(self.main.evaluate("call('update_search_state', {payload: {}})"), ["ok", None])
        self.page.call("Page.reload")
        wait_for(lambda: self.page.evaluate("document.readyState") == "complete", 20, what="search page reloaded")
        self.assertEqual(self.main.evaluate("call('set_search_overlay_visible', {visible: true})"), ["ok", True])
        self.wait_size("collapsed")
        # Records every state the native side sends to the page, in order.
        self.page.evaluate("""(async () => {
            window.seenStates = [];
            await window.__HARROWDECK__.event.listen('tqh://search-state', (m) => window.seenStates.push(m.payload));
            return true;
        })()""")

    # --- helpers -----------------------------------------------------------------------------
    def js(self, expression):
        return self.page.evaluate(expression)

    def size(self):
        info = self.client.xinfo("search-overlay")
        return int(info["Width"]), int(info["Height"])

    def wait_size(self, view_or_size):
        expected = SIZES[view_or_size] if isinstance(view_or_size, str) else view_or_size
        wait_for(lambda: self.size() == expected, 10, what=f"window size {expected} (now {self.size()})")

    def view(self):
        return self.js("document.querySelector('main').dataset.view")

    def open_launcher(self):
        # Clicks until the page script has installed its handler.
        wait_for(lambda: self.js("document.getElementById('search-overlay-launch').click(), "
                                 "document.querySelector('main').dataset.view") != "collapsed",
                 10, what="launcher opens the panel")

    def focus_field(self):
        self.js("document.getElementById('command-search-query').focus()")

    def type(self, text):
        self.focus_field()
        for ch in text:
            self.page.call("Input.insertText", text=ch)

    def key(self, name):
        key, code, text = KEYS[name]
        self.focus_field()
        for kind in ("keyDown", "keyUp"):
            params = {"type": kind, "key": key, "code": key, "windowsVirtualKeyCode": code,
                      "nativeVirtualKeyCode": code}
            if kind == "keyDown" and text:
                params["text"] = text
            self.page.call("Input.dispatchKeyEvent", **params)

    def push(self, state):
        reply = self.main.evaluate(f"call('update_search_state', {{payload: {json.dumps(state)}}})")
        self.assertEqual(reply, ["ok", None])

    def header(self):
        return self.js("[document.querySelector('main').dataset.state, "
                       "document.getElementById('search-overlay-state').textContent]")

    def entry_names(self):
        return self.js("[...document.querySelectorAll('#command-search-results [role=option] strong')]"
                       ".map(e => e.textContent)")

    def selected(self):
        return self.js("[...document.querySelectorAll('#command-search-results [role=option]')]"
                       ".map(e => [e.getAttribute('aria-selected'), e.classList.contains('is-selected')])")

    def seen_queries(self):
        return self.js("window.seenStates.map(s => [s.query, s.loading, s.results.length])")

    def search(self, text, count=3):
        """Types a query and waits until the fixture's answer is shown."""
        self.type(text)
        wait_for(lambda: len(self.entry_names()) == count and self.header()[0] in ("results", "idle"), 10,
                 what=f"results for {text!r}")

    # --- cases -------------------------------------------------------------------------------
    def test_default_render_and_launcher(self):
        self.assertEqual(self.view(), "collapsed")
        self.assertEqual(self.header(), ["idle", "BEREIT"])
        self.assertEqual(self.js("[document.getElementById('command-search-count').textContent, "
                                 "document.getElementById('command-search-empty').textContent, "
                                 "document.getElementById('command-search-results').hidden, "
                                 "document.getElementById('command-search-detail-content').hidden]"),
                         ["0", "Suchbegriff eingeben.", True, True])
        self.open_launcher()
        self.assertEqual(self.view(), "query")
        self.wait_size("query")
        wait_for(lambda: self.js("document.activeElement.id") == "command-search-query", 5, what="field focused")
        # The collapse button folds the page back into the tile.
        self.js("document.getElementById('search-overlay-collapse').click()")
        self.wait_size("collapsed")
        self.assertEqual(self.view(), "collapsed")

    def test_a_refused_resizable_flag_still_sets_the_size(self):
        # From the next load on, the page's set-resizable calls are refused.
        self.page.call("Page.enable")
        refuse = self.page.call("Page.addScriptToEvaluateOnNewDocument", source=REFUSE_SET_RESIZABLE)
        try:
            self.page.call("Page.reload")
            wait_for(lambda: self.js("document.readyState === 'complete' && window.__refused !== undefined"), 20,
                     what="search page reloaded")
            self.wait_size("collapsed")
            self.open_launcher()
            self.wait_size("query")
            self.assertGreater(self.js("window.__refused"), 0, "set_resizable was refused")
        finally:
            self.page.call("Page.removeScriptToEvaluateOnNewDocument", identifier=refuse["identifier"])

    def test_three_quick_characters_send_two_requests(self):
        self.open_launcher()
        self.js("window.seenStates = []")
        self.search("abc")
        # The first character at once (too short: only the reset comes back), then the whole
        # text once after the pause; the main page is asked only for the second.
        self.assertEqual(self.seen_queries(), [["a", False, 0], ["abc", True, 0], ["abc", False, 3]])
        self.assertEqual(self.main.evaluate("searchRequests"), ["abc"])
        self.assertEqual(self.header(), ["results", "BEREIT"])
        self.assertEqual(self.js("document.getElementById('command-search-count').textContent"), "3")
        self.assertEqual(self.view(), "results")
        self.wait_size(results_size(3))

    def test_keys_and_the_escape_chain(self):
        self.open_launcher()
        self.search("ka")
        self.key("ArrowUp")  # from no selection: the last one
        self.assertEqual(self.selected(), [["false", False], ["false", False], ["true", True]])
        self.wait_size("detail")
        self.assertEqual(self.view(), "detail")
        self.key("ArrowDown")  # stays on the last
        self.assertEqual(self.selected()[2], ["true", True])
        self.key("ArrowUp")
        self.key("ArrowUp")
        self.key("ArrowUp")  # from the first: the last again
        self.assertEqual(self.selected()[2], ["true", True])
        self.assertEqual(self.js("document.getElementById('command-search-name').textContent"), "ka Treffer 3")

        self.key("Escape")  # detail -> results, selection cleared
        self.assertEqual(self.view(), "results")
        self.wait_size(results_size(3))
        self.assertEqual(self.selected(), [["false", False]] * 3)
        self.assertTrue(self.js("document.getElementById('command-search-detail-content').hidden"))

        self.key("Enter")  # with results and none selected: the first
        self.assertEqual(self.selected()[0], ["true", True])
        self.wait_size("detail")
        # Folded and unfolded, the page comes back to the same selection.
        self.js("document.getElementById('search-overlay-collapse').click()")
        self.wait_size("collapsed")
        self.open_launcher()
        self.assertEqual(self.view(), "detail")
        self.wait_size("detail")
        self.key("Escape")
        self.wait_size(results_size(3))

        self.js("window.seenStates = []")
        self.key("Escape")  # results -> query, field emptied and the empty query sent at once
        self.assertEqual(self.js("document.getElementById('command-search-query').value"), "")
        self.assertEqual(self.view(), "query")
        self.wait_size("query")
        wait_for(lambda: self.seen_queries() == [["", False, 0]], 5, what="empty query sent")
        self.assertEqual(self.entry_names(), [])

        self.key("Escape")  # query -> collapsed
        self.assertEqual(self.view(), "collapsed")
        self.wait_size("collapsed")
        # The launcher reopens the view that fits the field.
        self.open_launcher()
        self.assertEqual(self.view(), "query")

    def test_enter_without_results_sends_at_once(self):
        self.open_launcher()
        self.main.evaluate("window.answerFor = () => null; true")  # the main page stays silent
        self.type("xy")
        wait_for(lambda: self.main.evaluate("searchRequests") == ["xy"], 5, what="delayed request")
        self.key("Enter")
        wait_for(lambda: self.main.evaluate("searchRequests") == ["xy", "xy"], 5, what="request sent by Enter")
        self.assertEqual(self.header(), ["loading", "SUCHE..."])
        self.assertEqual(self.js("document.getElementById('command-search-empty').textContent"),
                         "Datenbank wird durchsucht...")

    def test_statuses_and_sizes_of_pushed_states(self):
        self.open_launcher()
        # Two characters in the field without an input event: the page shows the results view,
        # and states with an empty query are rendered whatever the field holds.
        self.js("document.getElementById('command-search-query').value = 'zz'")
        cases = [
            ({"query": "", "loading": True}, 0, ["loading", "SUCHE..."], "Datenbank wird durchsucht..."),
            ({"query": "", "loading": True, "error": "Suche fehlgeschlagen."}, 0, ["error", "FEHLER"],
             "Suche fehlgeschlagen."),
            ({"query": ""}, 0, ["idle", "BEREIT"], "Keine passenden Einträge gefunden."),
            ({"query": "", "results": [result("eins")]}, 1, ["results", "BEREIT"], None),
            ({"query": "", "results": [result(f"n{i}") for i in range(12)]}, 12, ["results", "BEREIT"], None),
        ]
        for state, count, header, empty_text in cases:
            with self.subTest(state=state.get("error") or count):
                self.push(state)
                wait_for(lambda: self.header() == header and len(self.entry_names()) == count, 5,
                         what=f"render of {header}")
                self.wait_size(results_size(count))
                shown = self.js("[document.getElementById('command-search-empty').hidden, "
                                "document.getElementById('command-search-results').hidden]")
                self.assertEqual(shown, [count > 0, count == 0])
                if empty_text is not None:
                    self.assertEqual(self.js("document.getElementById('command-search-empty').textContent"),
                                     empty_text)

    def test_states_of_another_query_are_dropped(self):
        self.open_launcher()
        self.js("document.getElementById('command-search-query').value = 'schiff'; window.seenStates = []")
        self.push({"query": "schif", "results": [result("fremd")]})
        self.push({"query": "", "results": [result("leer")]})
        wait_for(lambda: self.entry_names() == ["leer"], 5, what="the state with an empty query")
        self.assertEqual([s[0] for s in self.seen_queries()], ["schif", ""], "both arrived; the first was dropped")

    def test_a_long_field_keeps_its_answers(self):
        # A field longer than the cut (set by a script) sends its first 80 characters; the answer
        # names that query and is shown, not dropped.
        self.open_launcher()
        text = "".join(chr(ord("a") + i % 26) for i in range(90))
        self.js(f"const f = document.getElementById('command-search-query'); f.value = {json.dumps(text)}; "
                "f.dispatchEvent(new Event('input'))")
        wait_for(lambda: self.main.evaluate("searchRequests") == [text[:80]], 5, what="request of 80 characters")
        wait_for(lambda: len(self.entry_names()) == 3, 5, what="answer shown")
        self.assertEqual(self.header(), ["results", "BEREIT"])

    def test_texts_are_shown_literally_and_long_ones_cut(self):
        self.open_launcher()
        self.js("document.getElementById('command-search-query').value = 'zz'")
        markup = '<img src=x onerror="window.injected=1"><b>fett</b> &amp; "zitat"'
        long_name = "Langer Name " + "X" * 168
        self.push({"query": "", "results": [
            result(markup, typeLabel="<i>kind</i>", subtitle=markup, description=markup,
                   badges=[markup, "  ", "zwei"], facts=[{"label": markup, "value": markup}],
                   offers=[{"label": "Hafen <u>", "value": "12 <s>"}]),
            result(long_name),
            result("   ", subtitle=""),
        ]})
        wait_for(lambda: len(self.entry_names()) == 3, 5, what="three entries")
        self.assertEqual(self.entry_names(), [markup, long_name, "Unbenannter Eintrag"])
        self.assertEqual(self.js("document.querySelector('#command-search-results [role=option] span').textContent"),
                         "<i>kind</i>")
        # The long name is cut with an ellipsis inside its entry; the list does not widen.
        widths = self.js("""(() => {
            const strong = document.querySelectorAll('#command-search-results [role=option] strong')[1];
            const list = document.getElementById('command-search-results');
            return [strong.scrollWidth > strong.clientWidth, getComputedStyle(strong).textOverflow,
                    list.scrollWidth <= list.clientWidth];
        })()""")
        self.assertEqual(widths, [True, "ellipsis", True])

        self.js("document.querySelector('#command-search-results [role=option]').click()")
        self.wait_size("detail")
        detail = self.js("""(() => {
            const text = (id) => document.getElementById(id).textContent;
            return {
                type: text('command-search-type'), name: text('command-search-name'),
                subtitle: text('command-search-subtitle'), description: text('command-search-description'),
                badges: [...document.querySelectorAll('#command-search-badges span')].map(e => e.textContent),
                facts: [...document.querySelectorAll('#command-search-facts div')].map(d => [d.children[0].textContent, d.children[1].textContent]),
                offers: [...document.querySelectorAll('#command-search-offers dl div')].map(d => [d.children[0].textContent, d.children[1].textContent]),
                offersHidden: document.getElementById('command-search-offers').hidden,
                openDisabled: document.getElementById('command-search-open').disabled,
                elements: document.querySelectorAll('main img, main b, main i, main u, main s').length,
                injected: window.injected === 1,
            };
        })()""")
        self.assertEqual(detail, {
            "type": "<i>kind</i>", "name": markup, "subtitle": markup, "description": markup,
            "badges": [markup, "zwei"], "facts": [[markup, markup]], "offers": [["Hafen <u>", "12 <s>"]],
            "offersHidden": False, "openDisabled": True, "elements": 0, "injected": False,
        })
        # An empty address: the open button is disabled and a click sends nothing.
        self.js("document.getElementById('command-search-open').click()")
        self.key("ArrowDown")
        self.assertEqual(self.js("document.getElementById('command-search-offers').hidden"), True)
        self.assertEqual(self.main.evaluate("openRequests"), [])

    def test_detail_page_is_opened_in_the_main_window(self):
        self.open_launcher()
        self.js("document.getElementById('command-search-query').value = 'zz'")
        self.push({"query": "", "results": [result("gut", url=" http://127.0.0.1:8000/werft/7 "),
                                            result("fremd", url="https://fremd.invalid/")]})
        wait_for(lambda: len(self.entry_names()) == 2, 5, what="two entries")

        self.key("ArrowUp")
        self.js("document.getElementById('command-search-open').click()")
        # Refused: the error shows in the header, the results stay, the selection is reset.
        wait_for(lambda: self.header() == ["error", "FEHLER"], 5, what="error header")
        self.assertEqual(self.entry_names(), ["gut", "fremd"])
        self.assertEqual(self.view(), "results")
        self.assertEqual(self.selected(), [["false", False]] * 2)
        refusal = self.js("document.getElementById('command-search-empty').textContent")
        self.assertTrue(self.js("document.getElementById('command-search-empty').hidden"))

        self.key("Enter")
        self.js("document.getElementById('command-search-open').click()")
        wait_for(lambda: self.main.evaluate("openRequests") or
                 self.js("document.getElementById('command-search-empty').textContent") != refusal,
                 5, what="navigation request")
        self.assertEqual(refusal, "Die Zieladresse gehoert nicht zum Torvane Harrowdeck.")
        wait_for(lambda: self.main.evaluate("openRequests") == ["http://127.0.0.1:8000/werft/7"], 5,
                 what="navigation request in the main page")

    def test_odd_payloads_do_not_break_the_page(self):
        self.open_launcher()
        self.js("document.getElementById('command-search-query').value = 'zz'")
        self.js("window.seenStates = []")
        for payload in (None, "text", 7, {"results": "keine", "loading": "ja"}, {"results": [None, 5, "x"]}):
            self.js(f"window.__HARROWDECK__.event.emit('tqh://search-state', {json.dumps(payload)})")
        wait_for(lambda: len(self.js("window.seenStates")) == 5, 5, what="five odd states delivered")
        self.assertEqual(self.entry_names(), ["Unbenannter Eintrag"] * 3)
        self.push({"query": "", "results": [result("wieder da")]})
        wait_for(lambda: self.entry_names() == ["wieder da"], 5, what="a good state renders again")


if __name__ == "__main__":
    unittest.main()
