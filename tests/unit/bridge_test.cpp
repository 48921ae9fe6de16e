// The desktop bridge on the started client: host rules of navigation requests and external
// links, the desktop login and its callback, the bridge status, the update window's check
// request, the installer download and the client's words for the framework's failures.

#include <gtest/gtest.h>

#include <set>

#include "build_settings.h"
#include "client_harness.h"
#include "lib/bridge/bridge.h"
#include "lib/bridge/commands.h"
#include "lib/bridge/failure_texts.h"
#include "lib/bridge/login.h"

namespace harrowdeck::testing_client {
namespace {

using Lines = std::vector<std::string>;

// For an address that does not parse at all. An address that parses but fails the command's own
// rule gets the "foreign" or "forbidden" text instead, so a mailto address is foreign while port
// 99999 is bad.
const std::string kBadMain = "Ungueltige Zieladresse.";
const std::string kForeignMain = "Die Zieladresse gehoert nicht zum Torvane Harrowdeck.";
const std::string kBadExternal = "Ungueltige externe Zieladresse.";
const std::string kForbiddenExternal = "Die externe Zieladresse ist nicht erlaubt.";
// The log lines of bringing the main window forward, in their fixed order. Tests extend a copy of
// this list or compare the whole log with it, so a changed, missing or extra step fails them.
const Lines kFocusMain{"show main", "unminimize main", "set_focus main"};

// The main page at start lies on the service's web host; the script tests that origin first.
std::string dom_open(const std::string& url) {
    // The address is pasted into the JSON without escaping, which works because the expected
    // addresses are already serialised: a quote in a path, for instance, arrives here as %22. The
    // origin is fixed, so this only matches while main still shows its start page.
    return "if (window.location.origin === \"https://harrowdeck.example\") "
           "window.dispatchEvent(new CustomEvent('tqh-desktop-open-main-resource', { detail: {\"url\":\"" + url +
           "\"} }));";
}

// One address through both commands. An empty `pushed`/`opened` is the error text instead.
struct AddressCase {
    // Becomes part of the test's name through the lambda at the end of the table, so it must be
    // unique and made of letters, digits or underscores.
    const char* name;
    // The raw input as a page would send it, before trimming and parsing.
    std::string text;
    bool main_ok;
    std::string main;  // the pushed address, or the error text
    bool external_ok;
    std::string external;  // the opened address, or the error text
};

// The two commands differ in both directions. Navigation takes the service's own https hosts on
// whatever port, plus http on localhost and 127.0.0.1. The external opener takes https to foreign
// hosts as well, and the same two http hosts, but refuses an address that carries a user name or
// password, which navigation lets through.
class AddressRules : public ::testing::TestWithParam<AddressCase> {};

// Runs one table row through both commands on the same client. What each command did is read from
// the harness's record: the log of window steps, the emitted events, the scripts and the opened
// addresses.
TEST_P(AddressRules, BothCommandsReadTheTrimmedAddressAndApplyTheirOwnRule) {
    const AddressCase& c = GetParam();
    Client client;
    // Building the arguments with the JSON library escapes quotes, line breaks and the like, so
    // each command sees exactly the text of the row.
    const std::string args = Json{{"url", c.text}}.dump();

    Answer main = client.call("open_main_resource", args).get();
    EXPECT_EQ(main.ok, c.main_ok);
    if (c.main_ok) {
        EXPECT_EQ(main.value, nullptr);
        // The expected order is focus steps, then the framework event, then the script with the
        // DOM event. The script comes last because it depends on the emission having succeeded.
        Lines log = kFocusMain;
        log.push_back("emit main tqh://open-main-resource");
        log.push_back("eval main");
        EXPECT_EQ(client.log(), log);
        EXPECT_EQ(client.emit_lines(), Lines{"main tqh://open-main-resource {\"url\":\"" + c.main + "\"}"});
        EXPECT_EQ(client.scripts("main"), Lines{dom_open(c.main)});
    } else {
        EXPECT_EQ(main.value, c.main);
        // An empty log shows that the address is judged before the first window step. Focusing
        // first and checking afterwards would already leave three lines here.
        EXPECT_EQ(client.log(), Lines{}) << "a refused address brings nothing forward";
        EXPECT_TRUE(client.emits().empty());
    }

    // Drops what the navigation request recorded, so that the checks below see only the external
    // command.
    client.clear();
    Answer external = client.call("open_external_url", args).get();
    EXPECT_EQ(external.ok, c.external_ok);
    if (c.external_ok) {
        EXPECT_EQ(external.value, nullptr);
        EXPECT_EQ(client.record().opened, Lines{c.external});
    } else {
        EXPECT_EQ(external.value, c.external);
        EXPECT_TRUE(client.record().opened.empty());
    }
}

const std::string kWeb = "https://harrowdeck.example/";

INSTANTIATE_TEST_SUITE_P(
    Table, AddressRules,
    ::testing::Values(
        AddressCase{"WebHostTrimmed", "  https://harrowdeck.example/app?x=1#f \n", true,
                    "https://harrowdeck.example/app?x=1#f", true, "https://harrowdeck.example/app?x=1#f"},
        AddressCase{"UnicodeWhiteSpaceTrimmed", "\u00a0\u3000https://harrowdeck.example/a\u2003", true,
                    "https://harrowdeck.example/a", true, "https://harrowdeck.example/a"},
        AddressCase{"UpperCaseAndNoPath", "HTTPS://HARROWDECK.EXAMPLE", true, kWeb, true, kWeb},
        AddressCase{"WwwHost", "https://www.harrowdeck.example/x", true, "https://www.harrowdeck.example/x", true,
                    "https://www.harrowdeck.example/x"},
        AddressCase{"ServiceHost", "https://voduviz.harrowdeck.example/", true, "https://voduviz.harrowdeck.example/",
                    true, "https://voduviz.harrowdeck.example/"},
        AddressCase{"OtherPortKept", "https://harrowdeck.example:8443/a", true, "https://harrowdeck.example:8443/a", true,
                    "https://harrowdeck.example:8443/a"},
        AddressCase{"DefaultPortDropped", "https://harrowdeck.example:443/a", true, "https://harrowdeck.example/a", true,
                    "https://harrowdeck.example/a"},
        AddressCase{"TrailingDotIsAnotherHost", "https://harrowdeck.example./", false, kForeignMain, true,
                    "https://harrowdeck.example./"},
        AddressCase{"IdeographicFullStopMapsToDot", "https://harrowdeck\u3002example/", true, kWeb, true, kWeb},
        AddressCase{"SuffixOfAnotherHost", "https://harrowdeck.example.evil.example/", false, kForeignMain, true,
                    "https://harrowdeck.example.evil.example/"},
        AddressCase{"HostOnlyInQuery", "https://evil.example/?h=harrowdeck.example", false, kForeignMain, true,
                    "https://evil.example/?h=harrowdeck.example"},
        AddressCase{"IdnHost", "https://b\u00fccher.example/", false, kForeignMain, true,
                    "https://xn--bcher-kva.example/"},
        AddressCase{"LocalhostPort8000", "http://localhost:8000/main.html", true, "http://localhost:8000/main.html", true,
                    "http://localhost:8000/main.html"},
        AddressCase{"LoopbackAsOneNumber", "http://2130706433:8000/", true, "http://127.0.0.1:8000/", true,
                    "http://127.0.0.1:8000/"},
        AddressCase{"LoopbackShortened", "http://127.1/", true, "http://127.0.0.1/", true, "http://127.0.0.1/"},
        AddressCase{"LoopbackHexAndOctal", "http://0x7f.0.0.01/", true, "http://127.0.0.1/", true, "http://127.0.0.1/"},
        AddressCase{"LoopbackTrailingDotDropsForNumbers", "http://127.0.0.1./", true, "http://127.0.0.1/", true,
                    "http://127.0.0.1/"},
        AddressCase{"LocalhostTrailingDot", "http://localhost./", false, kForeignMain, false, kForbiddenExternal},
        AddressCase{"OtherLoopbackAddress", "http://127.0.0.2/", false, kForeignMain, false, kForbiddenExternal},
        AddressCase{"Ipv6Loopback", "http://[::1]:8000/", false, kForeignMain, false, kForbiddenExternal},
        AddressCase{"HttpWebHost", "http://harrowdeck.example/", false, kForeignMain, false, kForbiddenExternal},
        AddressCase{"HttpsLocalhost", "https://localhost/", false, kForeignMain, true, "https://localhost/"},
        AddressCase{"UserInformation", "https://user:pw@harrowdeck.example/", true,
                    "https://user:pw@harrowdeck.example/", false, kForbiddenExternal},
        AddressCase{"EmptyUserWithPassword", "https://:pw@example.org/", false, kForeignMain, false,
                    kForbiddenExternal},
        AddressCase{"EmptyUserInformation", "https://@example.org/", false, kForeignMain, true, "https://example.org/"},
        AddressCase{"PathAlone", "/auth/desktop/redirect", false, kBadMain, false, kBadExternal},
        AddressCase{"Empty", "   ", false, kBadMain, false, kBadExternal},
        AddressCase{"BadPort", "https://harrowdeck.example:99999/", false, kBadMain, false, kBadExternal},
        AddressCase{"Mailto", "mailto:a@harrowdeck.example", false, kForeignMain, false, kForbiddenExternal},
        AddressCase{"File", "file:///etc/passwd", false, kForeignMain, false, kForbiddenExternal},
        AddressCase{"Javascript", "javascript:alert(1)", false, kForeignMain, false, kForbiddenExternal},
        AddressCase{"WhatTheStandardLeavesUnescaped", "https://example.com/%zz?q=a|b^{}`100%#a|b", false, kForeignMain,
                    true, "https://example.com/%zz?q=a|b^{}`100%#a|b"},
        AddressCase{"Ipv4InIpv6", "https://[::1.2.3.4]/", false, kForeignMain, true, "https://[::102:304]/"},
        AddressCase{"InvalidPunycode", "https://xn--zz.example/", false, kBadMain, false, kBadExternal},
        AddressCase{"QuoteInPathIsEscaped", "https://harrowdeck.example/a\"b", true,
                    "https://harrowdeck.example/a%22b", true, "https://harrowdeck.example/a%22b"}),
    [](const auto& info) { return info.param.name; });

// Each block starts a fresh client, so failures set up in one cannot leak into the next. Together
// they fix which steps may fail quietly (focus), which failure is answered (emit), and when the
// DOM event is left out.
TEST(OpenMainResource, FocusesFirstAndRaisesTheDomEventOnlyAfterADeliveredEmit) {
    {
        Client client;
        {
            // The inner scope releases the record's mutex before the command runs, because the
            // command changes the same window entry.
            std::lock_guard guard(client.record().mutex);
            client.record().windows.at("main").minimized = true;
        }
        EXPECT_EQ(client.call("open_main_resource", R"({"url":"http://127.0.0.1:8000/x"})").get().value, nullptr);
        EXPECT_FALSE(client.window("main").minimized);
        EXPECT_TRUE(client.window("main").focused);
    }
    {
        // A failed emission is answered; the focus already happened; no DOM event.
        Client client;
        // Makes one operation on one window fail with the given text. The attempt is still logged,
        // which is why the emit line appears in the expected log below.
        client.backend().fail("emit", "main", "emit failed");
        Answer answer = client.call("open_main_resource", R"({"url":"https://harrowdeck.example/"})").get();
        EXPECT_EQ(answer.ok, false);
        EXPECT_EQ(answer.value, "emit failed");
        // There is no "eval main" at the end: the failed emission stops the command before the
        // script.
        EXPECT_EQ(client.log(), (Lines{"show main", "unminimize main", "set_focus main", "emit main tqh://open-main-resource"}));
        EXPECT_TRUE(client.scripts("main").empty());
    }
    {
        // Failing focus steps are ignored.
        Client client;
        // All three steps fail at once, and the command still goes on to emit and run the script.
        // A window system that refuses focus must not cost the page its navigation.
        for (const char* op : {"show", "unminimize", "set_focus"}) client.backend().fail(op, "main", "no");
        EXPECT_EQ(client.call("open_main_resource", R"({"url":"https://harrowdeck.example/"})").get().value, nullptr);
        EXPECT_EQ(client.scripts("main"), Lines{dom_open(kWeb)});
    }
    {
        // A foreign page in `main` gets the event only through the framework, never the DOM event.
        Client client;
        {
            std::lock_guard guard(client.record().mutex);
            client.record().windows.at("main").url = "https://evil.example/";
        }
        EXPECT_EQ(client.call("open_main_resource", R"({"url":"https://harrowdeck.example/"})").get().value, nullptr);
        // The page's address is compared before a script is sent, so nothing at all is evaluated
        // here. The origin test inside the script repeats the check at the moment it runs, when
        // the page may have changed.
        EXPECT_TRUE(client.scripts("main").empty());
    }
    {
        // Without `main` the event still goes out (nobody receives it); the answer is null.
        Client client({"main"});
        // The names given to the client's constructor are the windows left out. With main absent,
        // the request has to come from another window.
        EXPECT_EQ(client.invoke("search-overlay", "open_main_resource", R"({"url":"https://harrowdeck.example/"})")
                      .get()
                      .value,
                  nullptr);
        EXPECT_TRUE(client.emits().empty());
    }
}

TEST(OpenExternalUrl, AnswersTheOpenersTextWhenNoBrowserStarts) {
    Client client;
    // The star makes opening fail for whatever address is asked for. The failure text must come
    // back to the page word for word.
    client.backend().fail("open_url", "*", "Die Adresse konnte nicht im Standardbrowser geöffnet werden.");
    Answer answer = client.call("open_external_url", R"({"url":"https://example.org/"})").get();
    EXPECT_EQ(answer.ok, false);
    EXPECT_EQ(answer.value, "Die Adresse konnte nicht im Standardbrowser geöffnet werden.");
}

// Checks both sides of the limit and where it is measured: on the serialised address, not on the
// text the page sent.
TEST(OpenExternalUrl, TheSerialisedAddressIsBoundedTo32KiB) {
    const std::string base = "https://example.org/";
    struct Case {
        const char* name;
        std::string text;
        bool opens;
    };
    // The base is 20 bytes long, so the first case adds 32748 letters to reach exactly 32768. The
    // third is only 20 + 11000 + 1 = 11021 bytes as sent, but 20 + 33000 + 1 = 33021 once escaped.
    // Its closing "x" matters: trailing spaces would be trimmed away and the address would shrink
    // to the base.
    const Case cases[] = {
        {"exactly 32 KiB", base + std::string(32768 - base.size(), 'a'), true},
        {"one byte more", base + std::string(32769 - base.size(), 'a'), false},
        // The bound is on what the browser gets: each space grows to "%20".
        {"grows past the bound", base + std::string(11000, ' ') + "x", false},
        {"a megabyte", base + std::string(1 << 20, 'a'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client client;
        Answer answer = client.call("open_external_url", Json{{"url", c.text}}.dump()).get();
        if (c.opens) {
            EXPECT_EQ(answer.value, nullptr);
            // The accepted text has nothing to trim or escape, so the input itself is what must be
            // opened.
            EXPECT_EQ(client.record().opened, Lines{c.text});
        } else {
            // An address that is too long gets the same answer as one that does not parse.
            EXPECT_EQ(answer.value, kBadExternal);
            EXPECT_TRUE(client.record().opened.empty());
        }
    }
    // Navigation requests are no browser launch: the bound is the opener's alone.
    Client client;
    // One mebibyte, 32 times the opener's limit. It serves first as a path and then as a host
    // label.
    const std::string path(1 << 20, 'a');
    EXPECT_EQ(client.call("open_main_resource", Json{{"url", "http://127.0.0.1:8000/" + path}}.dump()).get().value,
              nullptr);
    // The enormous host still parses, so the answer is the "foreign" text and not the "bad
    // address" one.
    EXPECT_EQ(client.call("open_main_resource", Json{{"url", "https://" + path + ".example/"}}.dump()).get().value,
              kForeignMain);
}

// --- desktop login -----------------------------------------------------------------------

// Words whose top six bits are 60, 61, 62, 63, 0, 1, ...: indices 62 and 63 are drawn and
// discarded, so the verifier is "89", then the alphabet from "A" on.
bridge::RandomWord counting_words() {
    // The counter sits behind a shared pointer so that copies of the returned function go on
    // counting together instead of each starting again at 60.
    auto next = std::make_shared<std::uint32_t>(60);
    // The index goes into the top six bits of the 32-bit word. The constant below it fits into the
    // lower 26 bits and never touches the index, so a verifier drawn from other bits would come
    // out differently. Counting runs 60 to '8', 61 to '9', 62 and 63 discarded, then 0 to 'A'. The
    // 64 characters therefore take 66 words.
    return [next] { return ((*next)++ % 64) << 26 | 0x2a5a5a5u; };
}
const std::string kCountingVerifier = "89ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Written out as a fixed value instead of being computed with the function under test, so that a
// change in the hashing or the hex form is noticed.
const std::string kCountingChallenge = "fb75694f389cb7bbc2b234393720394468612cfc371a1940b3ff096880cb9f7f";
// The position of a character here is the index that draws it: 62 characters, which is why indices
// 62 and 63 have no letter.
const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The login slot as a snapshot of its lock shows it.
using Pending = std::optional<std::optional<std::string>>;
// The outer optional is filled and the inner one empty: the slot could be read and holds no
// verifier. A default-built Pending would have the outer one empty and would not compare equal to
// this.
const Pending kNothingPending{std::optional<std::string>()};

// Mixes capitals, small letters and digits and has exactly the length a callback token needs, so
// the cases below can break one property at a time.
const std::string kToken = std::string(40, 'T') + std::string(20, 'k') + std::string(20, '7');  // 80
// What the browser is given at the start of a login carries only the challenge. The verifier
// itself first appears in the consume address, which is loaded in the main window.
const std::string kRedirect = "https://harrowdeck.example/auth/desktop/redirect?challenge=" + kCountingChallenge;
const std::string kConsume =
    "https://harrowdeck.example/auth/desktop/consume?token=" + kToken + "&verifier=" + kCountingVerifier;

// Checks the parts of a login start with fixed input first, then the whole start, and finally the
// real generator, whose output can only be checked by its properties.
TEST(DesktopLogin, VerifierChallengeAndRedirectFollowTheDrawingRule) {
    EXPECT_EQ(bridge::draw_verifier(counting_words()), kCountingVerifier);
    // The top six bits are zero and all the lower ones set, so each word must give index 0 and the
    // letter 'A'. Reading low bits would give something else.
    EXPECT_EQ(bridge::draw_verifier([] { return 0x03ffffffu; }), std::string(64, 'A'));
    EXPECT_EQ(bridge::challenge_of(std::string(64, 'A')),
              "d53eda7a637c99cc7fb566d96e9fa109bf15c478410a3f5eb4d4c4e26cd081f6");
    std::string hex = "x";
    // The length is passed explicitly because the text begins with a zero byte, which would
    // otherwise end it. The "x" already in the target shows that the digits are appended, and the
    // byte 0x0f that its leading zero is kept.
    bridge::hex_lower(std::string("\x00\x0f\xa0\xff", 4), hex);
    EXPECT_EQ(hex, "x000fa0ff");

    Client client;
    auto& state = client.state<bridge::DesktopLoginState>();
    EXPECT_TRUE(bridge::begin_desktop_login(client.app(), state, counting_words()).ok());
    EXPECT_EQ(client.record().opened, Lines{kRedirect});
    // A successful start leaves the very verifier pending whose challenge went to the browser. The
    // callback needs it to build the consume address.
    EXPECT_EQ(state.verifier.snapshot(), Pending(kCountingVerifier));

    // The real generator: 64 characters of the alphabet, a new one each time.
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        std::string v = bridge::draw_verifier(bridge::secure_random_word);
        EXPECT_EQ(v.size(), 64u);
        EXPECT_EQ(v.find_first_not_of(kAlphabet), std::string::npos);
        seen.insert(v);
    }
    // A set drops duplicates, so twenty entries mean twenty different verifiers. With 62^64
    // possible values a chance repeat is out of the question.
    EXPECT_EQ(seen.size(), 20u);
}

// The addresses are those of one callback, in the order they arrive; `handled` tells whether one
// of them must complete the login.
struct CallbackCase {
    const char* name;
    std::vector<std::string> urls;
    bool handled;
};

class LoginCallback : public ::testing::TestWithParam<CallbackCase> {};

// Each case starts with a login already pending, so the outcome depends on the addresses alone.
// Success must navigate, focus and empty the slot; otherwise all three must be left undone.
TEST_P(LoginCallback, OnlyTheFirstQualifyingUrlCompletesThePendingLogin) {
    const CallbackCase& c = GetParam();
    Client client;
    auto& state = client.state<bridge::DesktopLoginState>();
    ASSERT_TRUE(bridge::begin_desktop_login(client.app(), state, counting_words()).ok());
    // Removes the browser launch of the login start, leaving only the callback's own steps in the
    // log.
    client.clear();
    ::testing::internal::CaptureStderr();
    bridge::handle_login_callback(client.app(), c.urls);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "") << "the callback writes nothing";
    if (c.handled) {
        // Navigation comes before the window is brought forward, so the order of the log lines is
        // part of the check.
        Lines log{"navigate main " + kConsume};
        log.insert(log.end(), kFocusMain.begin(), kFocusMain.end());
        EXPECT_EQ(client.log(), log);
        EXPECT_EQ(client.window("main").url, kConsume);
        EXPECT_TRUE(client.window("main").url_unstored) << "the consume page stays out of the disk cache";
        EXPECT_EQ(state.verifier.snapshot(), kNothingPending);
    } else {
        EXPECT_EQ(client.log(), Lines{}) << "the main window is not brought forward";
        // An address that does not qualify must not use up the verifier. The genuine callback may
        // still arrive and needs it.
        EXPECT_EQ(state.verifier.snapshot(), Pending(kCountingVerifier));
    }
}

const std::string kCallback = "hollbrack://auth/callback?token=";

// Escapes every tenth character: 'T' becomes %54, 'k' %6B and '7' %37. Eight of the 80 characters
// grow to three each, making 96 on the wire, so the case passes only if the token is measured
// after decoding.
std::string percent_encoded(const std::string& token) {
    std::string out;
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (i % 10 == 0) {
            // A percent sign, two digits and the closing zero fill the four bytes exactly. The
            // cast to an unsigned byte below keeps the value within two digits.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(token[i]));
            out += buf;
        } else {
            out += token[i];
        }
    }
    return out;
}

// The cases with wrong characters keep the length at 80, so only the alphabet can refuse them: the
// plus case is 40 + 1 + 39, and the non-ASCII one 78 letters plus the two bytes of one escaped
// letter. Within one address the first token pair decides, so "short" is not rescued by a good
// token after it. Across several addresses the search goes on until one qualifies.
INSTANTIATE_TEST_SUITE_P(
    Matrix, LoginCallback,
    ::testing::Values(
        CallbackCase{"Plain", {kCallback + kToken}, true},
        CallbackCase{"UpperCaseSchemeIsLowered", {"HOLLBRACK://auth/callback?token=" + kToken}, true},
        CallbackCase{"OtherPairsAndFragment", {"hollbrack://auth/callback?a=1&token=" + kToken + "&b#x"}, true},
        CallbackCase{"PercentEscapedLettersCount", {kCallback + percent_encoded(kToken)}, true},
        CallbackCase{"SecondUrlQualifies", {"hollbrack://auth/other?token=" + kToken, kCallback + kToken}, true},
        CallbackCase{"FirstQualifyingWins", {kCallback + kToken, kCallback + std::string(80, 'z')}, true},
        CallbackCase{"Empty", {}, false},
        CallbackCase{"OtherScheme", {"hollbrak://auth/callback?token=" + kToken}, false},
        CallbackCase{"HttpsScheme", {"https://auth/callback?token=" + kToken}, false},
        CallbackCase{"UpperCaseHost", {"hollbrack://AUTH/callback?token=" + kToken}, false},
        CallbackCase{"OtherHost", {"hollbrack://auth2/callback?token=" + kToken}, false},
        CallbackCase{"NoHost", {"hollbrack:/callback?token=" + kToken}, false},
        CallbackCase{"TrailingSlash", {"hollbrack://auth/callback/?token=" + kToken}, false},
        CallbackCase{"PathCase", {"hollbrack://auth/Callback?token=" + kToken}, false},
        CallbackCase{"NoQuery", {"hollbrack://auth/callback"}, false},
        CallbackCase{"TokenNameCase", {"hollbrack://auth/callback?Token=" + kToken}, false},
        CallbackCase{"Token79", {kCallback + kToken.substr(1)}, false},
        CallbackCase{"Token81", {kCallback + kToken + "x"}, false},
        CallbackCase{"TokenWithHyphen", {kCallback + kToken.substr(1) + "-"}, false},
        CallbackCase{"TokenWithUnderscore", {kCallback + "_" + kToken.substr(1)}, false},
        CallbackCase{"PlusDecodesToSpace", {kCallback + kToken.substr(0, 40) + "+" + kToken.substr(41)}, false},
        CallbackCase{"NonAsciiLetter", {kCallback + kToken.substr(2) + "%C3%A4"}, false},
        CallbackCase{"FirstTokenPairFails", {kCallback + "short&token=" + kToken}, false},
        CallbackCase{"MalformedUrl", {"hollbrack://auth:99999999/callback?token=" + kToken}, false},
        CallbackCase{"MegabyteUrl", {kCallback + std::string(1 << 20, 'a')}, false}),
    [](const auto& info) { return info.param.name; });

// The first login start uses a verifier of 64 times 'A', so the consume address tells which of the
// two starts was pending.
TEST(DesktopLogin, AVerifierIsUsedOnceAndTheLastBeginWins) {
    Client client;
    auto& state = client.state<bridge::DesktopLoginState>();
    ASSERT_TRUE(bridge::begin_desktop_login(client.app(), state, [] { return 0u; }).ok());  // "AAAA…"
    ASSERT_TRUE(bridge::begin_desktop_login(client.app(), state, counting_words()).ok());
    EXPECT_EQ(client.record().opened.size(), 2u);
    client.clear();
    bridge::handle_login_callback(client.app(), {kCallback + kToken});
    EXPECT_EQ(client.window("main").url, kConsume) << "the second verifier was pending";
    client.clear();
    bridge::handle_login_callback(client.app(), {kCallback + kToken});
    // The address still qualifies, but the slot is empty: there is no navigation, just the focus
    // steps. This differs from an address that does not qualify, which leaves the window alone.
    EXPECT_EQ(client.log(), kFocusMain) << "a second callback only brings the main window forward";
}

TEST(DesktopLogin, ABrowserThatCannotStartLeavesNoPendingVerifier) {
    Client client;
    auto& state = client.state<bridge::DesktopLoginState>();
    client.backend().fail("open_url", "*", "kein Browser");
    Status begun = bridge::begin_desktop_login(client.app(), state, counting_words());
    ASSERT_FALSE(begun.ok());
    EXPECT_EQ(begun.error(), "kein Browser");
    // Had the verifier stayed in the slot, a callback for a login that never reached a browser
    // would still navigate the main window.
    EXPECT_EQ(state.verifier.snapshot(), kNothingPending);
    client.clear();
    bridge::handle_login_callback(client.app(), {kCallback + kToken});
    EXPECT_EQ(client.log(), kFocusMain);
}

// With the lock poisoned the verifier can be neither stored nor taken. The login start must then
// fail before the browser opens, and a callback falls back to bringing the main window forward.
TEST(DesktopLogin, APoisonedLockRefusesTheBeginAndOnlyFocusesOnCallback) {
    Client client;
    auto& state = client.state<bridge::DesktopLoginState>();
    state.verifier.poison_for_test();
    Answer answer = client.call("begin_desktop_login", "{}").get();
    EXPECT_EQ(answer.ok, false);
    EXPECT_EQ(answer.value, "Desktop-Anmeldung konnte nicht vorbereitet werden.");
    EXPECT_TRUE(client.record().opened.empty()) << "no browser";
    bridge::handle_login_callback(client.app(), {kCallback + kToken});
    EXPECT_EQ(client.log(), kFocusMain);
}

TEST(DesktopLogin, WithoutAMainWindowTheVerifierIsUsedUpSilently) {
    Client client({"main"});
    auto& state = client.state<bridge::DesktopLoginState>();
    ASSERT_TRUE(bridge::begin_desktop_login(client.app(), state, counting_words()).ok());
    client.clear();
    bridge::handle_login_callback(client.app(), {kCallback + kToken});
    // Neither navigation nor focus steps are logged when the window is absent, yet the verifier is
    // gone afterwards. A later callback cannot use it again.
    EXPECT_EQ(client.log(), Lines{});
    EXPECT_EQ(state.verifier.snapshot(), kNothingPending);
}

// Goes through the command itself and so through the real generator; the challenges are unknown in
// advance and are checked by prefix, length and difference.
TEST(DesktopLogin, TheCommandOpensAFreshRedirectEachTime) {
    Client client;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(client.call("begin_desktop_login", "{}").get().value, nullptr);
    EXPECT_EQ(client.call("begin_desktop_login", "{}").get().value, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    const auto& opened = client.record().opened;
    ASSERT_EQ(opened.size(), 2u);
    const std::string prefix = "https://harrowdeck.example/auth/desktop/redirect?challenge=";
    for (const auto& url : opened) {
        ASSERT_EQ(url.substr(0, prefix.size()), prefix);
        EXPECT_EQ(url.size(), prefix.size() + 64);
    }
    EXPECT_NE(opened[0], opened[1]);
    // The pending verifier hashes to the last challenge.
    auto pending = client.state<bridge::DesktopLoginState>().verifier.snapshot();
    // Both levels must be filled before the double dereference below: the slot readable, and a
    // verifier in it.
    ASSERT_TRUE(pending && *pending);
    // Ties the stored verifier to the second address, so the second start replaced the first one's
    // verifier.
    EXPECT_EQ(prefix + bridge::challenge_of(**pending), opened[1]);
}

// --- bridge status -------------------------------------------------------------------------

// The reply text exactly as the page receives it.
std::string status_reply(Client& client) {
    // Dispatches the command by hand because the harness's call hands back a parsed value, while
    // the test compares the text itself, including the order of its keys.
    std::promise<std::string> text;
    fw::Invocation call{"get_desktop_bridge_status",
                        "{}",
                        false,
                        "main",
                        "main",
                        fw::page_origin(client.window("main").url),
                        fw::Responder([&](bool ok, const std::string& json) { text.set_value((ok ? "" : "!") + json); })};
    shell::dispatch_command(client.app(), std::move(call));
    return text.get_future().get();
}

// The status's last member: the version this build runs.
const std::string kVersionMember = std::string(R"("version":")") + build::kVersion + "\"}";

// Four states are compared as whole texts: the start, some overlays on, all on with a failing
// window query, and no search window at all.
TEST(BridgeStatus, TenKeysInTheirOrder) {
    const std::string start =
        R"({"ready":true,"nativeInput":true,"overlayVisible":false,"roleOverlayVisible":false,)"
        R"("routeOverlayVisible":false,"searchOverlayVisible":false,"simulatorOverlayVisible":false,)"
        R"("searchOverlayAvailable":true,"searchOverlayNativeVisible":false,)" +
        kVersionMember;
    {
        Client client;
        EXPECT_EQ(status_reply(client), start);
        client.clear();
        (void)status_reply(client);
        // Clearing after the first request leaves the second one's trace alone: a single query to
        // the search window.
        EXPECT_EQ(client.log(), Lines{"is_visible search-overlay"}) << "the status reads and changes nothing";
    }
    {
        Client client;
        // Sets the stored flags directly, without showing those overlays. With role and simulator
        // on, "overlayVisible" still reads false, so it is no summary of the others; it turns true
        // further down, once the radio flag is set too.
        client.state<overlays::RoleOverlayVisibility>().value = true;
        client.state<overlays::SimulatorOverlayVisibility>().value = true;
        client.set_visible("search-overlay", true);
        EXPECT_EQ(status_reply(client),
                  R"({"ready":true,"nativeInput":true,"overlayVisible":false,"roleOverlayVisible":true,)"
                  R"("routeOverlayVisible":false,"searchOverlayVisible":false,"simulatorOverlayVisible":true,)"
                  R"("searchOverlayAvailable":true,"searchOverlayNativeVisible":true,)" +
                      kVersionMember);
        // The search window is still shown, but asking it now fails. The status then reports it as
        // not visible and stays a successful answer, while "searchOverlayAvailable" remains true
        // because the window exists.
        client.backend().fail("is_visible", "search-overlay", "broken");
        client.state<overlays::RadioOverlayVisibility>().value = true;
        client.state<overlays::RouteOverlayVisibility>().value = true;
        client.state<overlays::SearchOverlayVisibility>().value = true;
        EXPECT_EQ(status_reply(client),
                  R"({"ready":true,"nativeInput":true,"overlayVisible":true,"roleOverlayVisible":true,)"
                  R"("routeOverlayVisible":true,"searchOverlayVisible":true,"simulatorOverlayVisible":true,)"
                  R"("searchOverlayAvailable":true,"searchOverlayNativeVisible":false,)" +
                      kVersionMember);
    }
    {
        // Without the search window both of its members read false, and the status is still
        // answered normally.
        Client client({"search-overlay"});
        EXPECT_EQ(status_reply(client),
                  R"({"ready":true,"nativeInput":true,"overlayVisible":false,"roleOverlayVisible":false,)"
                  R"("routeOverlayVisible":false,"searchOverlayVisible":false,"simulatorOverlayVisible":false,)"
                  R"("searchOverlayAvailable":false,"searchOverlayNativeVisible":false,)" +
                      kVersionMember);
    }
}

// --- update check request and installer download ---------------------------------------------

const std::string kInstaller = "https://harrowdeck.example/downloads/Torvane-Harrowdeck-Linux-Setup.run";

// The page is asked once through a framework event and once through a DOM event with a different
// name. Renaming either one means changing the page's listener along with it.
TEST(ManualUpdateCheck, BringsTheUpdateWindowForwardAndAsksItsPageTwice) {
    Client client;
    // Failing window steps must not keep the request from the page, so both the event and the
    // script are still expected below.
    for (const char* op : {"show", "unminimize", "set_focus"}) client.backend().fail(op, "update", "no");
    bridge::request_manual_update_check(client.app());
    EXPECT_EQ(client.log(), (Lines{"show update", "unminimize update", "set_focus update",
                                   "emit update tqh://check-for-updates", "eval update"}));
    EXPECT_EQ(client.emit_lines(), Lines{"update tqh://check-for-updates null"});
    EXPECT_EQ(client.scripts("update"),
              Lines{"window.dispatchEvent(new CustomEvent('tqh-request-manual-update-check'));"});
    // The download is only the way out for a missing update window and must not open here.
    EXPECT_TRUE(client.record().opened.empty());
}

TEST(ManualUpdateCheck, WithoutTheUpdateWindowOneLineAndTheInstallerDownload) {
    Client client({"update"});
    // The fallback fails as well, which shows that the failed browser launch adds no second line
    // to the error output.
    client.backend().fail("open_url", "*", "kein Browser");
    ::testing::internal::CaptureStderr();
    bridge::request_manual_update_check(client.app());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Update-Fenster konnte nicht geoeffnet werden: Das vorbereitete Update-Fenster ist nicht verfügbar.\n");
    // The log holds the attempt even though it failed, whereas the list of opened addresses takes
    // in successful launches only.
    EXPECT_EQ(client.log(), Lines{"open_url " + kInstaller});
}

TEST(DesktopDownload, OpensTheInstallerFromLocalPagesOnly) {
    Client client;
    EXPECT_EQ(client.invoke("update", "open_desktop_download", "{}").get().value, nullptr);
    EXPECT_EQ(client.invoke("search-overlay", "open_desktop_download", "{}").get().value, nullptr);
    EXPECT_EQ(client.record().opened, (Lines{kInstaller, kInstaller}));
    // The main window shows a page from the web host, and for it the command is refused as though
    // it did not exist.
    Answer refused = client.invoke("main", "open_desktop_download", "{}").get();
    EXPECT_EQ(refused.ok, false);
    EXPECT_EQ(refused.value, "open_desktop_download not allowed. Command not found");
    client.backend().fail("open_url", "*", "kein Browser");
    Answer failed = client.invoke("update", "open_desktop_download", "{}").get();
    EXPECT_EQ(failed.ok, false);
    EXPECT_EQ(failed.value, "kein Browser");
    // Still the two launches from the local windows: neither the refused request nor the failed
    // one added an address.
    EXPECT_EQ(client.record().opened.size(), 2u);
}

// Every failure the framework reports has a German text of its own, its detail set in.
TEST(FailureTexts, EveryKindHasItsOwnText) {
    using fw::FailureKind;
    using namespace std::chrono_literals;
    // Collects the texts seen so far, so that two kinds sharing one wording are caught.
    std::set<std::string> texts;
    // Relies on the kinds being numbered from 0 without gaps up to the named last one. A kind
    // added beyond that constant would go unchecked here.
    for (int k = 0; k <= static_cast<int>(fw::kLastFailureKind); ++k) {
        const auto kind = static_cast<FailureKind>(k);
        // This kind has no wording of its own: its detail is passed through as the whole text, as
        // the first row below shows.
        if (kind == FailureKind::PlatformText) continue;
        const std::string text = bridge::failure_text({kind, "DETAIL", 2500ms});
        EXPECT_FALSE(text.empty()) << "kind " << k;
        EXPECT_EQ(text.find("framework failure"), std::string::npos) << text;
        EXPECT_TRUE(texts.insert(text).second) << "two kinds read \"" << text << "\"";
    }
    struct Row {
        fw::Failure failure;
        std::string text;
    };
    // Fixes the wording around the details. Durations given in milliseconds read as seconds with a
    // German decimal comma, so 300 becomes "0,3", and 1000 takes the singular "1 Sekunde" where
    // 30000 takes the plural. Rows that leave out the detail or the time use that member's
    // default.
    const Row rows[] = {
        {{FailureKind::PlatformText, "kein Browser"}, "kein Browser"},
        {{FailureKind::NoAnswerInTime, "", 15000ms}, "Keine Antwort innerhalb von 15 Sekunden."},
        {{FailureKind::NoAnswerInTime, "", 300ms}, "Keine Antwort innerhalb von 0,3 Sekunden."},
        {{FailureKind::ServerStalled, "", 1000ms}, "Der Server hat 1 Sekunde lang keine Daten gesendet."},
        {{FailureKind::ServerStalled, "", 30000ms}, "Der Server hat 30 Sekunden lang keine Daten gesendet."},
        {{FailureKind::ServerUnreachable, "Connection refused"}, "Der Server ist nicht erreichbar: Connection refused"},
        {{FailureKind::NoAnswerReceived}, "Der Server ist nicht erreichbar: keine Antwort erhalten."},
        {{FailureKind::HelperEnded}, "Die Übertragung brach ab: Das HTTP-Hilfsprogramm endete ohne Antwort."},
        {{FailureKind::HelperAnswerUnreadable},
         "Die Übertragung brach ab: Das HTTP-Hilfsprogramm antwortete unlesbar."},
        {{FailureKind::UpdateServerStatus, "500"}, "Der Updateserver antwortete mit dem HTTP-Status 500."},
        {{FailureKind::DownloadStatus, "404"}, "Der Download des Updates scheiterte mit dem HTTP-Status 404."},
        {{FailureKind::SignatureForOtherVersion, "0.4.8"}, "Die Signatur des Updates gilt nicht für Version 0.4.8."},
        {{FailureKind::UpdateFailed, "bad_alloc"}, "Das Update scheiterte: bad_alloc"},
        {{FailureKind::UpdateFailedUnexplained}, "Das Update scheiterte."},
        {{FailureKind::NotOpened}, "Die Adresse konnte nicht im Standardbrowser geöffnet werden."},
        {{FailureKind::ProgramNotStarted, "No such file or directory"},
         "Das Programm konnte nicht gestartet werden: No such file or directory"},
        {{FailureKind::PackageFolderNotMade, "Permission denied"},
         "Der Ordner für das Update konnte nicht angelegt werden: Permission denied"},
        {{FailureKind::PackageFolderNotOwned}, "Der Ordner für das Update gehört nicht diesem Benutzer."},
    };
    for (const Row& row : rows) EXPECT_EQ(bridge::failure_text(row.failure), row.text);
}

// The client's words reach what the framework hands out as text.
TEST(FailureTexts, TheStartedClientWordsTheFrameworksFailures) {
    Client client;
    // Asks the running application for its wording function instead of calling the bridge
    // directly, so this fails if starting the client no longer installs the German texts.
    EXPECT_EQ(client.app().failure_words()({fw::FailureKind::OfferGone}), "Dieses Update wird nicht mehr angeboten.");
}

}  // namespace
}  // namespace harrowdeck::testing_client
