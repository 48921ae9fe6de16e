// The overlays' native side on the started client: update commands, showing and hiding,
// the command search, the page-load push and the close handling.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>

#include "client_harness.h"
#include "lib/overlays/command_search.h"
#include "lib/overlays/visibility.h"
#include "lib/overlays/window_events.h"
#include "shared/main_page.h"

namespace harrowdeck::testing_client {
namespace {

using namespace overlays;
using Lines = std::vector<std::string>;

// The text has to match the log line for line. %g drops trailing zeros and keeps six significant
// digits, so 460 and 138 give "set_size overlay 460x138", while 144.72 keeps its decimals.
std::string size_line(const std::string& label, double width, double height) {
    char text[96];
    std::snprintf(text, sizeof text, "set_size %s %gx%g", label.c_str(), width, height);
    return text;
}

// The main window's start page lies on the service's web host.
std::string dom(const std::string& name, const std::string& json,
                const std::string& origin = "https://harrowdeck.example") {
    // The script checks the page's origin itself before it dispatches the event, so the expected
    // text depends on the page shown in the main window. The JSON goes in unquoted, as an object
    // literal.
    return "if (window.location.origin === \"" + origin + "\") window.dispatchEvent(new CustomEvent('" + name +
           "', { detail: " + json + " }));";
}

// The record is spliced in as raw text, not built through a JSON type, so the tests can pass on
// records of a wrong shape exactly as written.
std::string payload(const std::string& record) { return R"({"payload":)" + record + "}"; }
std::string visible_args(bool visible) { return visible ? R"({"visible":true})" : R"({"visible":false})"; }

// Notices are compared as exact text, so the spelling without spaces matters here and in the
// constant below.
const std::string kHidden = R"({"visible":false})";
const std::string kShown = R"({"visible":true})";

// The text every overlay row needs: its window, events and fixed texts.
struct Overlay {
    // The key under which the client and the log know the window. The radio overlay's is plainly
    // "overlay", so it cannot be derived from the name used in the commands.
    std::string label;
    std::string set_command;
    std::string toggle_command;
    std::string visibility_event;
    std::string dom_event;
    std::string state_event;
    // The answer to a show or toggle when the window does not exist.
    std::string missing_text;
    // Returns a reference into the client it is given, so one row can serve many clients and a
    // test can read the live flag after each call.
    std::function<std::atomic<bool>&(Client&)> flag;
    std::function<void(Client&)> poison;
    std::string default_json;             // the record at start, as it is sent
    std::optional<double> default_height;  // its window's height; nothing: the page sizes itself
    // Used only together with a height. It stays 0 for the overlays whose page sizes itself, as no
    // resize is expected for them.
    double width = 0;
};

template <class Record, class Flag>
Overlay overlay(std::string label, std::string name, std::string visibility_dom, std::string missing_text,
                double width, std::optional<double> default_height, std::string default_json) {
    Overlay o;
    o.label = label;
    o.set_command = "set_" + name + "_overlay_visible";
    o.toggle_command = "toggle_" + name + "_overlay";
    o.visibility_event = "tqh://" + name + "-overlay-visibility";
    o.dom_event = std::move(visibility_dom);
    o.state_event = "tqh://" + name + "-state";
    o.missing_text = std::move(missing_text);
    // The return type must be spelled out: without it the lambda would return the atomic by value,
    // which cannot be copied.
    o.flag = [](Client& c) -> std::atomic<bool>& { return c.state<Flag>().value; };
    o.poison = [](Client& c) { c.lock<Record>().poison_for_test(); };
    o.default_json = std::move(default_json);
    o.default_height = default_height;
    o.width = width;
    return o;
}

// The records at start in their JSON form, and their heights: a one-line radio message
// gives 138, a role without tasks 150, a route without open legs 200.
const Overlay kRadio = overlay<RadioOverlayState, RadioOverlayVisibility>(
    "overlay", "radio", "tqh-desktop-overlay-visibility", "Das VODUVIZ-Overlay ist nicht verfügbar.", 460, 138,
    R"({"state":"ready","stateLabel":"BEREIT","operation":"KOELVERBUND / BEREITSCHAFT",)"
    R"("channel":"KEIN AKTIVES FUNKNETZ","channelColor":"#dff8ff","messageLabel":"CLIENT / BEREIT",)"
    R"("message":"Noch nicht mit dem Funkleitstand verbunden.","messageFontSize":16})");
const Overlay kRole = overlay<RoleOverlayState, RoleOverlayVisibility>(
    "role-overlay", "role", "tqh-desktop-role-overlay-visibility", "Das Rollen-Overlay ist nicht verfügbar.", 430,
    150,
    R"({"active":false,"stateLabel":"BEREITSCHAFT","ship":"KEINE ROLLENLAGE","mode":"Bereitschaft",)"
    R"("role":"Noch nicht mit VODUVIZ verbunden","tasks":[]})");
// Shared by the start record and the stored record of the route update. That update sends only
// active and name, so the remaining fields have to come out with these same values.
const std::string kRouteTail =
    R"("title":"Route in den Navigationskarten auswaehlen","start":"","end":"","vehicle":"","cycleSeconds":null,)"
    R"("totalSeconds":null,"fuelUsed":null,"remainingFuel":null,"tankSufficient":null,"departureAt":null,)"
    R"("arrivalAt":null,"progressKey":null,"legs":[],"updatedAt":null})";
const Overlay kRoute = overlay<RouteOverlayState, RouteOverlayVisibility>(
    "route-overlay", "route", "tqh-desktop-route-overlay-visibility", "Das Routen-Overlay ist nicht verfuegbar.", 470,
    200, R"({"active":false,"routeId":null,"name":"KEINE AKTIVE ROUTE","owner":"","shared":false,)" + kRouteTail);
const Overlay kSimulator = overlay<SimulatorOverlayState, SimulatorOverlayVisibility>(
    "simulator-overlay", "simulator", "tqh-desktop-simulator-overlay-visibility",
    "Das Simulator-Overlay ist nicht verfuegbar.", 0, std::nullopt,
    R"({"active":false,"selectedMode":"radar","ship":"KEIN SCHIFF GELADEN","target":"Kein Gegnerprofil",)"
    R"("url":"","panels":[]})");
// Kept out of the list below because showing it takes the focus and runs other window operations.
// The search tests cover it separately.
const Overlay kSearch = overlay<SearchOverlayState, SearchOverlayVisibility>(
    "search-overlay", "search", "tqh-desktop-search-overlay-visibility",
    "Das vorbereitete Such-Overlay ist nicht verfügbar.", 0, std::nullopt,
    R"({"query":"","loading":false,"error":"","results":[]})");

// The four overlays shown without activation.
const std::vector<Overlay> kInactiveOverlays{kRadio, kRole, kRoute, kSimulator};

// ---------------------------------------------------------------------------------------
// Update commands

struct UpdateCase {
    std::string command;
    std::string record;  // the payload's JSON
    Overlay overlay;
    // Also the exact text the overlay's page receives, so the order of the fields counts.
    std::string stored;  // the stored record's exact JSON
    std::optional<double> height;  // the window's height for it; nothing: no resize
    std::string poisoned_text;
};

// Each field tries one rule. The unknown state becomes "ready", the empty channel takes its
// default, the colour is trimmed and the extra key is dropped. The label is trimmed before it is
// cut: of its 30 characters the first 24, A to X, remain, and the leading spaces do not use up any
// of them.
const std::string kRadioInput =
    R"({"state":"Emergency","stateLabel":"  ABCDEFGHIJKLMNOPQRSTUVWXYZ0123  ","operation":"Einsatz",)"
    R"("channel":"","channelColor":" rgba(255, 64, 86, .5) ","messageLabel":"FUNK",)"
    R"("message":"123456789012345678901234567890123456789012345678","messageFontSize":16,"extra":{"x":1}})";
// The delimiter j is needed because the colour ends in a parenthesis followed by a quote, which
// would close a plain raw string at that point.
const std::string kRadioStored =
    R"j({"state":"ready","stateLabel":"ABCDEFGHIJKLMNOPQRSTUVWX","operation":"Einsatz",)j"
    R"j("channel":"KEIN AKTIVES FUNKNETZ","channelColor":"rgba(255, 64, 86, .5)","messageLabel":"FUNK",)j"
    R"j("message":"123456789012345678901234567890123456789012345678","messageFontSize":16})j";

// The role case raises priority 0 to 1, lowers 120 to 99 and drops the task with the blank text;
// its two remaining tasks give a height of 166 against 150 for none. An unknown simulator mode
// falls back to radar. The role case has to stay second, since a later test picks it by its index.
const std::vector<UpdateCase> kUpdates{
    {"update_radio_state", kRadioInput, kRadio, kRadioStored, 144.72, "Funkstatus konnte nicht gespeichert werden."},
    {"update_role_state",
     R"({"active":true,"stateLabel":"AKTIV","ship":"Kestrel","mode":"Flug","role":"Pilot",)"
     R"("tasks":[{"priority":0,"text":"Start"},{"priority":3,"text":"   "},{"priority":120,"text":"Landen"}]})",
     kRole,
     R"({"active":true,"stateLabel":"AKTIV","ship":"Kestrel","mode":"Flug","role":"Pilot",)"
     R"("tasks":[{"priority":1,"text":"Start"},{"priority":99,"text":"Landen"}]})",
     166, "Rollenlage konnte nicht gespeichert werden."},
    {"update_route_state", R"({"active":true,"name":"Nordroute"})", kRoute,
     R"({"active":true,"routeId":null,"name":"Nordroute","owner":"","shared":false,)" + kRouteTail, 200,
     "Routenstatus konnte nicht gespeichert werden."},
    {"update_search_state", R"({"query":"  ab  ","loading":true})", kSearch,
     R"({"query":"ab","loading":true,"error":"","results":[]})", std::nullopt,
     "Suchstatus konnte nicht gespeichert werden."},
    {"update_simulator_state", R"({"active":true,"selectedMode":"unbekannt"})", kSimulator,
     R"({"active":true,"selectedMode":"radar","ship":"KEIN SCHIFF GELADEN","target":"Kein Gegnerprofil",)"
     R"("url":"","panels":[]})",
     std::nullopt, "Simulatorstatus konnte nicht gespeichert werden."},
};

TEST(UpdateCommands, StoreSanitizedResizeAndSendToTheirWindowOnly) {
    Client client;
    for (const UpdateCase& c : kUpdates) {
        SCOPED_TRACE(c.command);
        // One client serves all the cases, so the log is emptied first; each case can then compare
        // the complete log and notice any extra call.
        client.clear();
        Answer answer = client.call(c.command, payload(c.record)).get();
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(answer.value, nullptr);

        // emit_lines includes the payload, while the log below names only the window and the
        // event. Together they show that the cleaned record went out once and to one window.
        EXPECT_EQ(client.emit_lines(), Lines{c.overlay.label + " " + c.overlay.state_event + " " + c.stored});

        Lines expected_log;
        // The resize is logged before the emit. Cases without a height expect no set_size line at
        // all.
        if (c.height) {
            expected_log.push_back(size_line(c.overlay.label, c.overlay.width, *c.height));
            EXPECT_DOUBLE_EQ(client.window(c.overlay.label).size.height, *c.height);
            EXPECT_EQ(client.window(c.overlay.label).size.width, c.overlay.width);
        }
        expected_log.push_back("emit " + c.overlay.label + " " + c.overlay.state_event);
        EXPECT_EQ(client.log(), expected_log);
        // An update never shows the overlay.
        EXPECT_FALSE(client.window(c.overlay.label).visible);
        EXPECT_FALSE(c.overlay.flag(client).load());
    }
}

TEST(UpdateCommands, ThePoisonedLockAnswersTheFixedTextAndTouchesNothing) {
    for (const UpdateCase& c : kUpdates) {
        SCOPED_TRACE(c.command);
        // A new client for each case keeps one poisoned record from affecting the next.
        Client client;
        c.overlay.poison(client);
        Answer answer = client.call(c.command, payload(c.record)).get();
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, c.poisoned_text);
        // An empty log shows that the command gave up before both the resize and the emit.
        EXPECT_EQ(client.log(), Lines{});
    }
}

TEST(UpdateCommands, AFailedEmitIsAnsweredAfterStoringAndResizing) {
    Client client;
    // From here on an emit to this window fails with this text, and the command hands the text
    // back as its answer. The record and the height checked below show that nothing is rolled
    // back.
    client.backend().fail("emit", "overlay", "Ereignis nicht zugestellt");
    Answer answer = client.call("update_radio_state", payload(kRadioInput)).get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "Ereignis nicht zugestellt");
    EXPECT_EQ(to_json(client.stored<RadioOverlayState>()), kRadioStored);
    EXPECT_DOUBLE_EQ(client.window("overlay").size.height, 144.72);
}

TEST(UpdateCommands, AFailedResizeIsDropped) {
    Client client;
    client.backend().fail("set_size", "role-overlay", "Groesse abgelehnt");
    // Index 1 is the role update, which must match the window set to fail above. Unlike a failed
    // emit, a failed resize does not reach the caller, and the emit still follows.
    Answer answer = client.call("update_role_state", payload(kUpdates[1].record)).get();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(client.emits().size(), 1u);
}

TEST(UpdateCommands, AMissingWindowSkipsTheResizeAndStillSucceeds) {
    // The labels given here are the windows this client starts without.
    Client client({"overlay"});
    Answer answer = client.call("update_radio_state", payload(kRadioInput)).get();
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(to_json(client.stored<RadioOverlayState>()), kRadioStored);
    // Neither a resize nor an emit is logged for the missing window, and the command still
    // succeeds because the record was stored.
    EXPECT_EQ(client.log(), Lines{});

    Answer size = client.call("set_radio_overlay_message_font_size", R"({"messageFontSize":19})").get();
    EXPECT_EQ(size.value, 19);
    EXPECT_EQ(client.stored<RadioOverlayState>().messageFontSize, 19);
}

// Huge texts are cut, never refused; payloads of the wrong shape are refused and leave
// the stored record, the window and the page alone.
TEST(UpdateCommands, HugeTextsAreCutAndWrongShapesNeverChangeTheRecord) {
    Client client;
    const std::string megabyte(1 << 20, 'x');
    Json radio = Json::parse(kRadioInput);
    radio["message"] = megabyte;
    radio["stateLabel"] = std::string(1 << 20, 'y');
    ASSERT_TRUE(client.call("update_radio_state", Json{{"payload", radio}}.dump()).get().ok);
    const auto stored = client.stored<RadioOverlayState>();
    // The megabyte message is cut to 500 characters and the label to 24. Both are shortened
    // without an error.
    EXPECT_EQ(stored.message, std::string(500, 'x'));
    EXPECT_EQ(stored.stateLabel, std::string(24, 'y'));
    // The expected heights in these tests grow by 22.72 per line at size 16: 144.72 fits two
    // lines, 167.44 three and 326.48 ten. The 500 characters would go on beyond that without the
    // limit.
    EXPECT_DOUBLE_EQ(client.window("overlay").size.height, 326.48);  // 10 lines at most

    // A size of 256 is refused here, while the font size command merely clamps a 30. A size of
    // null is refused as well, though leaving the field out is allowed. The last entry lacks most
    // of the fields and carries a megabyte, which is why the failure text shows only 80
    // characters.
    for (const std::string& wrong : std::vector<std::string>{
             R"("x")", "null", "42", "true", R"(["ready","A"])",
             R"({"state":"ready","stateLabel":"A","operation":"B","channel":"C","channelColor":"red",)"
             R"("messageLabel":"D","message":7})",
             R"({"state":"ready","stateLabel":"A","operation":"B","channel":"C","channelColor":"red",)"
             R"("messageLabel":"D","message":"E","messageFontSize":256})",
             R"({"state":"ready","stateLabel":"A","operation":"B","channel":"C","channelColor":"red",)"
             R"("messageLabel":"D","message":"E","messageFontSize":null})",
             "{\"state\":\"ready\",\"message\":\"" + megabyte + "\"}",
         }) {
        client.clear();
        Answer answer = client.call("update_radio_state", payload(wrong)).get();
        EXPECT_FALSE(answer.ok) << wrong.substr(0, 80);
        // Compared with the record of the valid update above, so a refusal that had changed even
        // one field would show.
        EXPECT_EQ(client.stored<RadioOverlayState>(), stored);
        EXPECT_EQ(client.log(), Lines{});
    }
    // One wrong type for each of the other records, three of them nested inside a list, so the
    // check has to reach the inner elements too. These records were never updated here and must
    // still equal their start values below.
    for (const auto& [command, wrong] : std::vector<std::pair<std::string, std::string>>{
             {"update_role_state", R"({"active":"ja"})"},
             {"update_route_state", R"({"legs":[{"key":"a"}]})"},
             {"update_search_state", R"({"results":[{"badges":"x"}]})"},
             {"update_simulator_state", R"({"panels":[{"metrics":[1]}]})"}}) {
        Answer answer = client.call(command, payload(wrong)).get();
        EXPECT_FALSE(answer.ok) << command;
        EXPECT_EQ(client.log(), Lines{}) << command;
    }
    EXPECT_EQ(client.stored<RoleOverlayState>(), default_role_overlay_state());
    EXPECT_EQ(client.stored<RouteOverlayState>(), default_route_overlay_state());
    EXPECT_EQ(client.stored<SearchOverlayState>(), SearchOverlayState{});
    EXPECT_EQ(client.stored<SimulatorOverlayState>(), default_simulator_overlay_state());
}

TEST(FontSize, ClampsStoresResizesAndSendsTheRecord) {
    Client client;
    Json radio = Json::parse(kRadioInput);
    // The line breaks fix the message at three lines, whatever number of characters fits into one.
    radio["message"] = "eins\nzwei\ndrei";
    ASSERT_TRUE(client.call("update_radio_state", Json{{"payload", radio}}.dump()).get().ok);
    client.clear();

    // The record already has size 16, so this also shows that setting an unchanged value still
    // resizes and sends.
    Answer answer = client.call("set_radio_overlay_message_font_size", R"({"messageFontSize":16})").get();
    EXPECT_EQ(answer.value, 16);
    EXPECT_DOUBLE_EQ(client.window("overlay").size.height, 167.44);
    EXPECT_EQ(client.emit_lines(),
              Lines{R"j(overlay tqh://radio-state {"state":"ready","stateLabel":"ABCDEFGHIJKLMNOPQRSTUVWX",)j"
                    R"j("operation":"Einsatz","channel":"KEIN AKTIVES FUNKNETZ","channelColor":"rgba(255, 64, 86, .5)",)j"
                    R"j("messageLabel":"FUNK","message":"eins\nzwei\ndrei","messageFontSize":16})j"});

    // The answer is the clamped value and not the one asked for, so the caller learns that 30
    // became 22. The message stays as it was.
    EXPECT_EQ(client.call("set_radio_overlay_message_font_size", R"({"messageFontSize":30})").get().value, 22);
    EXPECT_EQ(client.stored<RadioOverlayState>().messageFontSize, 22);
    EXPECT_EQ(client.stored<RadioOverlayState>().message, "eins\nzwei\ndrei");

    // A later update without the size sets it back to 16.
    radio.erase("messageFontSize");
    ASSERT_TRUE(client.call("update_radio_state", Json{{"payload", radio}}.dump()).get().ok);
    EXPECT_EQ(client.stored<RadioOverlayState>().messageFontSize, 16);

    client.backend().fail("emit", "overlay", "Seite weg");
    Answer failed = client.call("set_radio_overlay_message_font_size", R"({"messageFontSize":20})").get();
    // The failed emit is answered, yet the check below finds 20 stored: the size is saved before
    // anything is sent.
    EXPECT_EQ(failed.value, "Seite weg");
    EXPECT_EQ(client.stored<RadioOverlayState>().messageFontSize, 20);

    client.clear();
    client.lock<RadioOverlayState>().poison_for_test();
    Answer poisoned = client.call("set_radio_overlay_message_font_size", R"({"messageFontSize":14})").get();
    // This command has its own text for a poisoned record, different from the one
    // update_radio_state gives for the same lock.
    EXPECT_EQ(poisoned.value, "Overlay-Textgroesse konnte nicht gespeichert werden.");
    EXPECT_EQ(client.log(), Lines{});
}

// ---------------------------------------------------------------------------------------
// Showing and hiding

TEST(Visibility, AShowTellsTheMainPageThenSizesAndPushesTheRecord) {
    for (const Overlay& o : kInactiveOverlays) {
        SCOPED_TRACE(o.label);
        Client client;
        Answer answer = client.call(o.set_command, visible_args(true)).get();
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(answer.value, true);
        EXPECT_TRUE(o.flag(client).load());
        const auto window = client.window(o.label);
        EXPECT_TRUE(window.visible);
        EXPECT_FALSE(window.focused);  // shown without activation

        // The order is part of the check: the window is shown first, then the main page is told by
        // event and by script, and only then does the overlay get its size and record.
        Lines expected{"show_inactive " + o.label, "native_handle " + o.label, "emit main " + o.visibility_event,
                       "eval main"};
        if (o.default_height) expected.push_back(size_line(o.label, o.width, *o.default_height));
        expected.push_back("emit " + o.label + " " + o.state_event);
        EXPECT_EQ(client.log(), expected);
        EXPECT_EQ(client.emit_lines(), (Lines{"main " + o.visibility_event + " " + kShown,
                                              o.label + " " + o.state_event + " " + o.default_json}));
        // The main page hears of the change twice, once by the emitted event and once by this
        // script, which raises the overlay's own page event.
        EXPECT_EQ(client.scripts("main"), Lines{dom(o.dom_event, kShown)});
    }
}

TEST(Visibility, AHideTellsTheMainPageAndPushesNothing) {
    for (const Overlay& o : kInactiveOverlays) {
        SCOPED_TRACE(o.label);
        Client client;
        ASSERT_TRUE(client.call(o.set_command, visible_args(true)).get().ok);
        client.clear();
        // Hiding twice sends the notice twice.
        for (int i = 0; i < 2; ++i) {
            Answer answer = client.call(o.set_command, visible_args(false)).get();
            EXPECT_EQ(answer.value, false);
        }
        EXPECT_FALSE(o.flag(client).load());
        EXPECT_FALSE(client.window(o.label).visible);
        // A hide logs the same four steps as the start of a show, but no size or record follows.
        const Lines once{"hide " + o.label, "native_handle " + o.label, "emit main " + o.visibility_event, "eval main"};
        Lines twice = once;
        twice.insert(twice.end(), once.begin(), once.end());
        EXPECT_EQ(client.log(), twice);
        EXPECT_EQ(client.scripts("main"), (Lines{dom(o.dom_event, kHidden), dom(o.dom_event, kHidden)}));
    }
}

TEST(Visibility, APoisonedRecordStillShowsButSkipsResizeAndPush) {
    for (const Overlay& o : kInactiveOverlays) {
        SCOPED_TRACE(o.label);
        Client client;
        o.poison(client);
        Answer answer = client.call(o.set_command, visible_args(true)).get();
        EXPECT_EQ(answer.value, true);
        EXPECT_TRUE(o.flag(client).load());
        // These are the first four lines of a normal show. The flag and the notices do not depend
        // on the record, so only the steps that need it are left out.
        EXPECT_EQ(client.log(), (Lines{"show_inactive " + o.label, "native_handle " + o.label,
                                       "emit main " + o.visibility_event, "eval main"}));
    }
}

TEST(Visibility, AMissingWindowAnswersItsTextAndChangesNothing) {
    for (const Overlay& o : kInactiveOverlays) {
        SCOPED_TRACE(o.label);
        Client client({o.label});
        // The toggle gets the visible argument too, although other tests call it with an empty
        // object. Both commands must answer the same text.
        for (const std::string& command : {o.set_command, o.toggle_command}) {
            Answer answer = client.call(command, visible_args(true)).get();
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.value, o.missing_text);
        }
        // The flag must stay false. Had it been set before the window was looked up, the next
        // toggle would try to hide an overlay that was never shown.
        EXPECT_FALSE(o.flag(client).load());
        EXPECT_EQ(client.log(), Lines{});
        EXPECT_EQ(client.scripts("main"), Lines{});
    }
}

TEST(Visibility, AFailedWindowOperationIsAnsweredAndTheFlagKept) {
    for (const Overlay& o : kInactiveOverlays) {
        SCOPED_TRACE(o.label);
        Client client;
        client.backend().fail("show_inactive", o.label, "Anzeigen abgelehnt");
        Answer shown = client.call(o.set_command, visible_args(true)).get();
        EXPECT_EQ(shown.value, "Anzeigen abgelehnt");
        EXPECT_FALSE(o.flag(client).load());

        // An empty text takes the failure away again, so the show on the next line succeeds and
        // sets the flag for the second half.
        client.backend().fail("show_inactive", o.label, "");
        ASSERT_TRUE(client.call(o.set_command, visible_args(true)).get().ok);
        client.backend().fail("hide", o.label, "Verbergen abgelehnt");
        client.clear();
        // The flag is true here, so the toggle tries to hide. As the hide fails, the flag keeps
        // saying shown, which matches the window.
        Answer hidden = client.call(o.toggle_command, "{}").get();
        EXPECT_EQ(hidden.value, "Verbergen abgelehnt");
        EXPECT_TRUE(o.flag(client).load());
        // After the failed hide nothing more happens, so the main page is not told of a change
        // that did not take place.
        EXPECT_EQ(client.log(), Lines{"hide " + o.label});
    }
}

TEST(Visibility, NoticesAndPushFailuresAreIgnored) {
    Client client;
    client.backend().fail("emit", "*", "kein Empfang");
    client.backend().fail("eval", "main", "Skriptfehler");
    client.backend().fail("set_size", "route-overlay", "zu gross");
    // The window itself did come up, so the show answers true even though the notices, the resize
    // and the push all fail. The update commands differ here: they do answer a failed emit.
    Answer answer = client.call("set_route_overlay_visible", visible_args(true)).get();
    EXPECT_EQ(answer.value, true);
    EXPECT_TRUE(client.state<RouteOverlayVisibility>().value.load());
}

TEST(Visibility, TogglesActOnTheFlagNotOnTheWindow) {
    Client client;
    EXPECT_EQ(client.call("toggle_route_overlay", "{}").get().value, true);
    EXPECT_EQ(client.call("toggle_route_overlay", "{}").get().value, false);
    // The flag says shown while the window is hidden: the toggle hides.
    client.state<RouteOverlayVisibility>().value.store(true);
    client.clear();
    // Setting the flag by hand made it differ from the window. A toggle that asked the window
    // would have answered true and shown it.
    EXPECT_EQ(client.call("toggle_route_overlay", "{}").get().value, false);
    EXPECT_EQ(client.log().front(), "hide route-overlay");
    // The bodies called directly, as the tray and the hotkeys do.
    EXPECT_EQ(*toggle_simulator_overlay(client.app()), true);
    // These functions return a result whose value is the new state. Each overlay has its own flag,
    // so both first toggles give true whatever the route toggles above did.
    EXPECT_EQ(*toggle_radio_overlay(client.app()), true);
    EXPECT_EQ(*set_simulator_overlay_visible(client.app(), false), false);
}

// Pushes into the main page by script are made only while `main` shows a page that the
// permission table admits for it.
TEST(Visibility, TheDomEventReachesOnlyAnAdmittedMainPage) {
    struct Row {
        std::string url;
        bool admitted;
        std::string origin;  // what the page's scripts see as its origin
    };
    // The port counts: 8000 is admitted and 8001 is not. In the fourth row the host is lowered and
    // the default port 443 is dropped, because a browser reports its origin in that form and the
    // script compares it as text.
    for (const Row& row : {Row{"https://elsewhere.example/", false, ""},
                           Row{"http://127.0.0.1:8000/fixture.html", true, "http://127.0.0.1:8000"},
                           Row{"http://127.0.0.1:8001/", false, ""},
                           Row{"https://WWW.Harrowdeck.example:443/a?b", true, "https://www.harrowdeck.example"},
                           Row{"harrowdeck://localhost/index.html", true, "harrowdeck://localhost"},
                           Row{"file:///tmp/page.html", false, ""}}) {
        SCOPED_TRACE(row.url);
        Client client;
        ASSERT_TRUE(client.app().window("main")->navigate(row.url));
        // The command answers true on a page that is not admitted as well; only the script is left
        // out.
        EXPECT_EQ(client.call("set_role_overlay_visible", visible_args(true)).get().value, true);
        EXPECT_TRUE(client.call("request_command_search", R"({"query":"ab"})").get().ok);
        const Lines expected{dom("tqh-desktop-role-overlay-visibility", kShown, row.origin),
                             dom("tqh-desktop-command-search-request", R"({"query":"ab"})", row.origin)};
        // Two scripts are expected on an admitted page, one from the visibility notice and one
        // from the search request, so both paths are held to the same rule.
        EXPECT_EQ(client.scripts("main"), row.admitted ? expected : Lines{});
    }
}

// ---------------------------------------------------------------------------------------
// Command search

TEST(CommandSearch, PreparesTheQueryAndAsksTheMainPageFromTwoCharacters) {
    struct Row {
        std::string query;
        std::string prepared;
        bool asks;
        std::string prepared_json;  // the prepared query as a JSON string
    };
    // Eight characters and 92 more make 100, so the row that uses it shows the cut to 80.
    const std::string hundred = "Kestrel " + std::string(92, 'k');
    // Length is counted in characters, not bytes: the single letter of two bytes in the fourth row
    // does not start a search. Spaces inside the query are kept. The last row puts quotes and a
    // parenthesis into the query, which must arrive in the script as one escaped JSON string.
    const std::vector<Row> rows{
        {"  a  ", "a", false, R"("a")"},
        {"ab", "ab", true, R"("ab")"},
        {" \t\n", "", false, R"("")"},
        {"\xC3\xA4", "\xC3\xA4", false, "\"\xC3\xA4\""},  // one character, two bytes
        {"\xE3\x80\x80\xC3\xA4\xC3\xB6\xC2\xA0", "\xC3\xA4\xC3\xB6", true,
         "\"\xC3\xA4\xC3\xB6\""},  // U+3000, U+00A0 trimmed
        {hundred, hundred.substr(0, 80), true, "\"" + hundred.substr(0, 80) + "\""},
        {"a  b", "a  b", true, R"("a  b")"},
        {R"(x'); alert("y)", R"(x'); alert("y)", true, R"("x'); alert(\"y")"},
    };
    Client client;
    // Puts an old query and one result into the record first. Without them the comparison in the
    // first row could not show that a new request clears the earlier results.
    ASSERT_TRUE(client.call("update_search_state", payload(R"({"query":"alt","results":[{"id":"1","name":"A"}]})"))
                    .get()
                    .ok);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.query);
        client.clear();
        Answer answer = client.call("request_command_search", Json{{"query", row.query}}.dump()).get();
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(answer.value, nullptr);

        // Starts from an empty record and sets just two fields, so it also demands that the error
        // and the results are empty.
        SearchOverlayState expected;
        expected.query = row.prepared;
        expected.loading = row.asks;
        EXPECT_EQ(client.stored<SearchOverlayState>(), expected);

        const std::string request = R"({"query":)" + row.prepared_json + "}";
        // The search overlay gets the new record even for a query too short to search, with
        // loading false. The main page is asked after it, and only from two characters on.
        Lines emits{"search-overlay tqh://search-state {\"query\":" + row.prepared_json +
                    ",\"loading\":" + (row.asks ? "true" : "false") + R"(,"error":"","results":[]})"};
        if (row.asks) emits.push_back("main tqh://command-search-request " + request);
        EXPECT_EQ(client.emit_lines(), emits);
        EXPECT_EQ(client.scripts("main"),
                  row.asks ? Lines{dom("tqh-desktop-command-search-request", request)} : Lines{});
        if (row.asks) {
            // Checks the table itself: the JSON written by hand must decode to the prepared query.
            EXPECT_EQ(Json::parse(request), (Json{{"query", row.prepared}}));
        }
    }
}

TEST(CommandSearch, APoisonedLockOrAFailedRequestIsAnswered) {
    Client client;
    // Unlike a failed visibility notice, a failed request to the main page is answered. The record
    // was already stored by then, so loading stays true, and the script is not tried after the
    // failed emit.
    client.backend().fail("emit", "main", "Hauptseite antwortet nicht");
    Answer failed = client.call("request_command_search", R"({"query":"Kurs"})").get();
    EXPECT_EQ(failed.value, "Hauptseite antwortet nicht");
    EXPECT_EQ(client.stored<SearchOverlayState>().query, "Kurs");
    EXPECT_TRUE(client.stored<SearchOverlayState>().loading);
    EXPECT_EQ(client.scripts("main"), Lines{});

    client.clear();
    client.lock<SearchOverlayState>().poison_for_test();
    Answer poisoned = client.call("request_command_search", R"({"query":"Kurs"})").get();
    EXPECT_EQ(poisoned.value, "Suchanfrage konnte nicht vorbereitet werden.");
    EXPECT_EQ(client.log(), Lines{});

    const std::string huge(1 << 20, 'q');
    // A new client, because the search record of the first one is poisoned.
    Client other;
    ASSERT_TRUE(other.call("request_command_search", Json{{"query", huge}}.dump()).get().ok);
    EXPECT_EQ(other.stored<SearchOverlayState>().query, std::string(80, 'q'));
}

TEST(SearchVisibility, AShowFocusesTellsTheMainPageThenPushesTheRecord) {
    Client client;
    {
        // The harness guards its window records with this mutex, so it is held for the change.
        // Starting out minimized lets the later check prove that the show really restored the
        // window.
        std::lock_guard guard(client.record().mutex);
        client.record().windows.at("search-overlay").minimized = true;
    }
    Answer answer = client.call("set_search_overlay_visible", visible_args(true)).get();
    EXPECT_EQ(answer.value, true);
    const auto window = client.window("search-overlay");
    EXPECT_TRUE(window.visible);
    EXPECT_TRUE(window.focused);
    EXPECT_FALSE(window.minimized);
    EXPECT_TRUE(client.state<SearchOverlayVisibility>().value.load());
    // The search overlay is shown with activation and takes the focus. It logs no native_handle
    // and no set_size line, and the main page is told before the record goes out.
    EXPECT_EQ(client.log(), (Lines{"show search-overlay", "unminimize search-overlay", "set_focus search-overlay",
                                   "emit main tqh://search-overlay-visibility", "eval main",
                                   "emit search-overlay tqh://search-state"}));
    EXPECT_EQ(client.scripts("main"), Lines{dom("tqh-desktop-search-overlay-visibility", kShown)});

    client.clear();
    EXPECT_EQ(client.call("toggle_search_overlay", "{}").get().value, false);
    EXPECT_EQ(client.log(),
              (Lines{"hide search-overlay", "emit main tqh://search-overlay-visibility", "eval main"}));
    EXPECT_FALSE(client.state<SearchOverlayVisibility>().value.load());
}

TEST(SearchVisibility, AFailureRollsTheFlagBackAndTellsTheMainPage) {
    struct Row {
        std::string op;  // the failing window operation, or "" for a missing window
        bool previous;
        bool visible;
        std::string text;
        bool window_visible_after;
    };
    // When set_focus fails the window has already been shown and stays so, while the flag goes
    // back to false. This is the one row where window and flag differ afterwards.
    const std::vector<Row> rows{
        {"", false, true, "Das vorbereitete Such-Overlay ist nicht verfügbar.", false},
        {"show", false, true, "Zeigen abgelehnt", false},
        {"set_focus", false, true, "Fokus abgelehnt", true},  // the show is not undone
        {"hide", true, false, "Verbergen abgelehnt", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.op.empty() ? "missing" : row.op);
        // The empty op stands for the missing window, so the client is built without it. The set
        // type is written out because make_unique cannot deduce it from a braced list.
        std::unique_ptr<Client> client =
            row.op.empty() ? std::make_unique<Client>(std::set<std::string>{"search-overlay"}) : std::make_unique<Client>();
        // Only the hide row needs a shown overlay to begin with. The log is cleared afterwards so
        // that the notice from this show is not counted below.
        if (row.previous) {
            ASSERT_TRUE(client->call("set_search_overlay_visible", visible_args(true)).get().ok);
            client->clear();
        }
        if (!row.op.empty()) client->backend().fail(row.op, "search-overlay", row.text);
        Answer answer = client->call("set_search_overlay_visible", visible_args(row.visible)).get();
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, row.text);
        EXPECT_EQ(client->state<SearchOverlayVisibility>().value.load(), row.previous);
        // The notice carries the state that was kept, not the one asked for. After the failed hide
        // the main page is told true, after the other failures false.
        const std::string told = row.previous ? kShown : kHidden;
        // A single line means that the wanted state was never announced before the failure. The
        // other overlays send no notice at all when a show or hide fails.
        EXPECT_EQ(client->emit_lines(), Lines{"main tqh://search-overlay-visibility " + told});
        EXPECT_EQ(client->scripts("main"), Lines{dom("tqh-desktop-search-overlay-visibility", told)});
        if (!row.op.empty()) {
            EXPECT_EQ(client->window("search-overlay").visible, row.window_visible_after);
        }
    }
}

TEST(SearchVisibility, AFailedUnminimizeOrAPoisonedRecordDoesNotStopTheShow) {
    Client client;
    client.backend().fail("unminimize", "search-overlay", "bleibt klein");
    client.lock<SearchOverlayState>().poison_for_test();
    Answer answer = client.call("set_search_overlay_visible", visible_args(true)).get();
    EXPECT_EQ(answer.value, true);
    EXPECT_TRUE(client.state<SearchOverlayVisibility>().value.load());
    // The main page's notice is the only emit: the poisoned record leaves out the push to the
    // overlay. A failed unminimize is ignored, whereas a failed show or set_focus ends the
    // command.
    EXPECT_EQ(client.emit_lines(), Lines{"main tqh://search-overlay-visibility " + kShown});
}

// ---------------------------------------------------------------------------------------
// Page loads and close requests

TEST(PageLoad, AtStartEachOverlayPushesItsRecordAndSendsOneHiddenNotice) {
    Client client;
    // The flags are all false at this point, so each overlay's load applies the hidden state and
    // tells the main page so.
    for (const auto& label : kLabels) client.page_loaded(label);

    Lines notices;
    for (const auto& e : client.emits())
        if (e.label == "main" && e.event.find("-visibility") != std::string::npos) notices.push_back(e.event + " " + e.text);
    // The notices come in the order in which the pages were loaded, so this list is tied to the
    // order of the labels in the harness.
    EXPECT_EQ(notices, (Lines{"tqh://radio-overlay-visibility " + kHidden, "tqh://role-overlay-visibility " + kHidden,
                              "tqh://route-overlay-visibility " + kHidden, "tqh://search-overlay-visibility " + kHidden,
                              "tqh://simulator-overlay-visibility " + kHidden}));
    EXPECT_EQ(client.scripts("main"),
              (Lines{dom("tqh-desktop-overlay-visibility", kHidden), dom("tqh-desktop-role-overlay-visibility", kHidden),
                     dom("tqh-desktop-route-overlay-visibility", kHidden),
                     dom("tqh-desktop-search-overlay-visibility", kHidden),
                     dom("tqh-desktop-simulator-overlay-visibility", kHidden)}));

    // Each record went to every page, once.
    for (const Overlay& o : {kRadio, kRole, kRoute, kSearch, kSimulator}) {
        // A page load sends the record to every window, whereas the update commands send it to the
        // overlay's own window only. The count of 1 also rules out a second push from another
        // page's load.
        for (const auto& label : kLabels) {
            int count = 0;
            for (const auto& e : client.emits())
                if (e.label == label && e.event == o.state_event) {
                    ++count;
                    EXPECT_EQ(e.text, o.default_json);
                }
            EXPECT_EQ(count, 1) << o.state_event << " to " << label;
        }
        if (o.default_height) {
            EXPECT_EQ(client.window(o.label).size.height, *o.default_height);
        }
        EXPECT_FALSE(client.window(o.label).visible);
    }
    // `main` and the hidden update window trigger nothing.
    for (const auto& e : client.emits()) EXPECT_NE(e.event, "tqh://check-for-updates");
}

TEST(PageLoad, AReloadReappliesTheFlag) {
    Client client;
    ASSERT_TRUE(client.call("set_radio_overlay_visible", visible_args(true)).get().ok);
    ASSERT_TRUE(client.call("set_search_overlay_visible", visible_args(true)).get().ok);
    client.clear();

    client.page_loaded("overlay");
    EXPECT_TRUE(client.window("overlay").visible);
    // The flag is true, so the load starts with the resize to the start record's height of 138.
    EXPECT_EQ(client.log().front(), size_line("overlay", 460, 138));
    // The main page already knows that the overlay is shown, so a reload in that state sends it no
    // notice.
    for (const auto& line : client.log()) EXPECT_EQ(line.find("emit main tqh://radio-overlay-visibility"), std::string::npos);

    client.clear();
    // Hides the window without going through the command, so the flag stays true. The load has to
    // bring the window back because of the flag.
    ASSERT_TRUE(client.app().window("search-overlay")->hide());
    client.clear();
    client.page_loaded("search-overlay");
    Lines log = client.log();
    // Stops the test here when the log is too short, as the next line steps back three entries
    // from its end.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(Lines(log.end() - 3, log.end()),
              (Lines{"show search-overlay", "unminimize search-overlay", "set_focus search-overlay"}));
    // rfind with position 0 only tests for the prefix. The record is pushed before the window is
    // shown.
    EXPECT_EQ(log.front().rfind("emit ", 0), 0u);

    // A poisoned record pushes nothing but the flag still hides.
    client.clear();
    client.lock<RoleOverlayState>().poison_for_test();
    client.page_loaded("role-overlay");
    // The role flag was never set, so this load hides the window and tells the main page, just as
    // the hide command does.
    EXPECT_EQ(client.log(), (Lines{"hide role-overlay", "native_handle role-overlay",
                                   "emit main tqh://role-overlay-visibility", "eval main"}));
}

TEST(PageLoad, TheUpdatePageChecksOnlyWhileVisible) {
    Client client;
    client.page_loaded("update");
    EXPECT_EQ(client.emits().size(), 0u);

    // Set directly in the harness, since the load handler is to find the update window visible
    // when it asks.
    client.set_visible("update", true);
    client.page_loaded("update");
    int to_update = 0;
    // The event may go to several windows, so every emit is checked for its name and its null
    // payload, but only those to the update page are counted.
    for (const auto& e : client.emits()) {
        EXPECT_EQ(e.event, "tqh://check-for-updates");
        EXPECT_EQ(e.text, "null");
        if (e.label == "update") ++to_update;
    }
    EXPECT_EQ(to_update, 1);

    client.clear();
    // When visibility cannot be determined the page is treated as hidden, and no check is started.
    client.backend().fail("is_visible", "update", "unbekannt");
    client.page_loaded("update");
    EXPECT_EQ(client.emits().size(), 0u);

    // A load that only started does nothing.
    client.clear();
    // Called directly, because this test needs to name the load phase itself.
    on_page_loaded(client.app(), "overlay", fw::PageLoadPhase::Started, "harrowdeck://localhost/overlay.html");
    EXPECT_EQ(client.log(), Lines{});
}

TEST(CloseRequests, AnOverlayIsHiddenItsFlagClearedAndTheMainPageTold) {
    for (const Overlay& o : {kRadio, kRole, kRoute, kSearch, kSimulator}) {
        SCOPED_TRACE(o.label);
        Client client;
        ASSERT_TRUE(client.call(o.set_command, visible_args(true)).get().ok);
        client.clear();
        // Starts as false, so a true afterwards can only come from the handler. Refusing the close
        // keeps the window alive for the next show.
        bool refuse = false;
        on_close_requested(client.app(), o.label, refuse);
        EXPECT_TRUE(refuse);
        EXPECT_FALSE(client.window(o.label).visible);
        EXPECT_FALSE(o.flag(client).load());
        // The close request sends one notice, the same as a hide by command, and no record.
        EXPECT_EQ(client.emit_lines(), Lines{"main " + o.visibility_event + " " + kHidden});
        EXPECT_EQ(client.scripts("main"), Lines{dom(o.dom_event, kHidden)});
        // The next toggle reads false and shows it again.
        if (o.label != "search-overlay") {
            // A flag left at true would make this toggle hide a window that is already hidden, and
            // the user would have to toggle twice.
            EXPECT_EQ(client.call(o.toggle_command, "{}").get().value, true);
        }
    }
}

TEST(CloseRequests, MainAndUpdateAreHiddenWithoutANotice) {
    Client client;
    for (const std::string label : {"main", "update"}) {
        // Both windows are made visible first, so that the check below can tell a hide from a
        // window that was never shown.
        client.set_visible(label, true);
        client.clear();
        // Through the framework's window-event path, as a backend reports a close request.
        EXPECT_TRUE(client.record().events->on_close_requested(label));
        EXPECT_FALSE(client.window(label).visible);
        EXPECT_EQ(client.emits().size(), 0u);
    }
    // The main window, the update window and the five overlays make seven. All are still listed,
    // so the close requests hid the windows without destroying them.
    EXPECT_EQ(client.app().window_labels().size(), 7u);
}

}  // namespace
}  // namespace harrowdeck::testing_client
