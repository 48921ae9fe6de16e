// The embedded page table: lookup, decompression, policy and the compiled table itself.

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "config/app_config.h"
#include "config/page_table.h"
#include "framework/core/local_pages.h"
#include "framework/core/page_table.h"

namespace harrowdeck::fw {
namespace {

// Compresses a text into the form the tables store. The encoder reads the buffer's capacity from
// size and writes back the length it used, so the buffer starts at the worst-case bound and is cut
// to the real length; otherwise unused zero bytes would follow the stream.
std::vector<std::uint8_t> brotli(const std::string& text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 32);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// A small table: pages, a script, and an entry whose stored bytes are not Brotli.
class SmallTable : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& [path, text] : std::vector<std::pair<std::string, std::string>>{
                 {"/index.html", "<html><head><title>i</title></head><body>fallback</body></html>"},
                 {"/overlay.html", "<!doctype html><html lang=\"de\"><head></head><body>radio</body></html>"},
                 {"/assets/app-AbCd1234.js", "console.log(1);"},
                 {"/docs/index.html", "<html><head></head><body>docs</body></html>"},
                 {"/über.html", "<html><head></head><body>umlaut</body></html>"},
             }) {
            storage.push_back({path, brotli(text)});
        }
        storage.push_back({"/broken.html", {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01}});
        storage.push_back({"/truncated.html", {}});
        // Unlike the entry above, this one begins as a valid stream and stops halfway. It covers a
        // decoder that meets no bad byte but never reaches the end, which has to count as missing
        // too.
        auto full = brotli("<html><head></head><body>truncated</body></html>");
        storage.back().second.assign(full.begin(), full.begin() + full.size() / 2);
        // The entries are made after the last push_back into storage. Growing storage can move its
        // elements, so whatever an entry might refer to there must have its final place first.
        std::vector<StoredPage> entries;
        for (const auto& [path, bytes] : storage) entries.push_back({path, bytes});
        table = EmbeddedPageTable(entries, {{HashKind::Script, "'sha256-abc='"}},
                                  {{"/index.html", {}}, {"/overlay.html", {}}});
    }

    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> storage;
    EmbeddedPageTable table;
};

// Checks which key answers, since with /index.html in the table an unmatched path still succeeds.
// For /docs the table has neither that key nor /docs.html, so /docs/index.html answers; /assets/
// has no index page and ends at /index.html.
TEST_F(SmallTable, LookupFollowsTheFallbackOrder) {
    struct Case {
        std::string request;
        std::string key;
    };
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/overlay.html", "/overlay.html"},
        {"/overlay", "/overlay.html"},            // .html fallback
        {"/overlay.html/", "/overlay.html"},       // one trailing slash removed
        {"/%6Fverlay.html", "/overlay.html"},     // percent-encoded letter
        {"overlay.html", "/overlay.html"},        // no leading slash
        {"//overlay.html", "/overlay.html"},      // empty components dropped
        {"/./overlay.html", "/overlay.html"},     // "." dropped
        {"\\overlay.html", "/overlay.html"},      // backslash separates
        {"/docs", "/docs/index.html"},            // /index.html fallback
        {"/docs/", "/docs/index.html"},
        {"/assets/", "/index.html"},              // a folder without index
        {"/assets/app-XXXXXXXX.js", "/index.html"},  // a script of another build
        {"/assets/app-AbCd1234.js", "/assets/app-AbCd1234.js"},
        {"/%C3%BCber.html", "/über.html"},
        {"/%C3ber.html", "/index.html"},          // invalid UTF-8 becomes U+FFFD: no such page
        {"/%zz.html", "/index.html"},             // invalid escape stays literal
        {"/../overlay.html", "/index.html"},       // ".." stays a component: never leaves the table
        {"/docs/../overlay.html", "/index.html"},
        {"/%2e%2e/%2e%2e/etc/passwd", "/index.html"},
        {"/broken.html", "/index.html"},          // undecodable entry counts as missing
        {"/broken", "/index.html"},
        {"/truncated.html", "/index.html"},
    };
    for (const auto& c : cases) {
        auto found = lookup_page(table, c.request);
        ASSERT_TRUE(found) << c.request;
        EXPECT_EQ(found->key, c.key) << c.request;
        // The flag follows the key found, not the request: /assets/app-XXXXXXXX.js ends in .js,
        // yet it is answered by /index.html and must be flagged as HTML.
        EXPECT_EQ(found->html, c.key.ends_with(".html")) << c.request;
    }
}

// Empty components, single dots and the trailing slash vanish, while a double dot stays as plain
// text and is not resolved. The byte 0xFF cannot occur in UTF-8, so it turns into the three bytes
// of U+FFFD; a percent sign without two hex digits is kept.
TEST_F(SmallTable, PageKeyNormalisation) {
    EXPECT_EQ(page_key("/a//b/./c/"), "/a/b/c");
    EXPECT_EQ(page_key("/a/../b"), "/a/../b");
    EXPECT_EQ(page_key("/%ff"), "/\xEF\xBF\xBD");
    EXPECT_EQ(page_key("/%"), "/%");
}

TEST_F(SmallTable, WithoutFallbackPageTheLookupFails) {
    std::vector<std::uint8_t> bytes = brotli("x");
    EmbeddedPageTable bare({{"/a.js", bytes}}, {}, {});
    EXPECT_FALSE(lookup_page(bare, "/missing"));
    EXPECT_FALSE(serve_local_page(bare, std::string("default-src 'self'"), "/missing"));
}

// The request takes the .html fallback, then the configured policy is extended with the table's
// script hash. The policy field and the meta element must carry the same text. The element comes
// first in the head because a browser applies such a policy only to what follows it.
TEST_F(SmallTable, HtmlPagesGetThePolicyAsTheirFirstHeadElement) {
    auto served = serve_local_page(table, std::string("default-src 'self'; script-src 'self'"), "/overlay");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->mime, "text/html; charset=utf-8");
    ASSERT_TRUE(served->policy);
    EXPECT_EQ(*served->policy, "default-src 'self'; script-src 'self' 'sha256-abc='");
    EXPECT_EQ(served->body,
              "<!doctype html><html lang=\"de\"><head><meta http-equiv=\"Content-Security-Policy\" "
              "content=\"default-src 'self'; script-src 'self' 'sha256-abc='\"></head><body>radio</body></html>");

    auto script = serve_local_page(table, std::string("default-src 'self'"), "/assets/app-AbCd1234.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->mime, "text/javascript; charset=utf-8");
    EXPECT_FALSE(script->policy);
    EXPECT_EQ(script->body, "console.log(1);");

    // Without a configured policy the table's own script hash does not create one.
    auto unconfigured = serve_local_page(table, std::nullopt, "/");
    ASSERT_TRUE(unconfigured);
    EXPECT_FALSE(unconfigured->policy);
    EXPECT_EQ(unconfigured->body.find("Content-Security-Policy"), std::string::npos);
}

// A present 'self' is not repeated, and a missing one is put before the hashes. In the second case
// the odd spacing is also reduced to one form, and the style hash is dropped because no style-src
// is there to hold it. A policy with neither directive comes back unchanged.
TEST(ContentSecurityPolicy, AddsSelfThenNoncesThenHashesToScriptAndStyleOnly) {
    std::vector<CspHash> hashes{{HashKind::Script, "'sha256-s1'"}, {HashKind::Style, "'sha256-t1'"},
                                {HashKind::Script, "'sha256-s2'"}};
    struct Case {
        std::string configured;
        std::string expected;
    };
    const Case cases[] = {
        {"default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'",
         "default-src 'self'; script-src 'self' 'sha256-s1' 'sha256-s2'; style-src 'self' 'sha256-t1'; "
         "img-src 'self' data:; connect-src 'self'"},
        {"  script-src  https://cdn.example ;default-src 'none'",
         "script-src https://cdn.example 'self' 'sha256-s1' 'sha256-s2'; default-src 'none'"},
        {"img-src data:", "img-src data:"},
    };
    for (const auto& c : cases) {
        // Made anew for each case because the function may rewrite the page it is handed; the next
        // test relies on that.
        std::string page = "<html></html>";
        EXPECT_EQ(content_security_policy(c.configured, hashes, page), c.expected) << c.configured;
    }
}

// The placeholders are replaced in the page itself, so the test reads the nonces back from there
// and rebuilds the expected policy from them. They stand in page order, and script-src lists both,
// including the one from the style element.
TEST(ContentSecurityPolicy, EachPlaceholderGetsAFreshNonceInTheDirective) {
    std::string page = std::string("<script nonce=\"") + std::string(kNoncePlaceholder) + "\"></script><style nonce=\"" +
                       std::string(kNoncePlaceholder) + "\"></style>";
    std::string policy = content_security_policy("script-src 'self'", {}, page);
    EXPECT_EQ(page.find(kNoncePlaceholder), std::string::npos);
    auto first = page.find("nonce=\"") + 7;
    std::string nonce1 = page.substr(first, page.find('"', first) - first);
    auto second = page.find("nonce=\"", first) + 7;
    std::string nonce2 = page.substr(second, page.find('"', second) - second);
    EXPECT_NE(nonce1, nonce2);
    EXPECT_EQ(policy, "script-src 'self' 'nonce-" + nonce1 + "' 'nonce-" + nonce2 + "'");
}

// The head tag is found whatever its case and attributes, and the meta element goes right behind
// it. Without a head it goes after the html tag or, failing that, the doctype. Quotes and angle
// brackets are escaped so that the policy cannot end the attribute.
TEST(ContentSecurityPolicy, MetaIsEscapedAndPlacedWithoutHeadToo) {
    EXPECT_EQ(insert_policy_meta("<HEAD lang=x><title>t</title></HEAD>", "a \"b\" <c>"),
              "<HEAD lang=x><meta http-equiv=\"Content-Security-Policy\" content=\"a &quot;b&quot; &lt;c&gt;\">"
              "<title>t</title></HEAD>");
    EXPECT_EQ(insert_policy_meta("<!DOCTYPE html><p>x", "p"),
              "<!DOCTYPE html><meta http-equiv=\"Content-Security-Policy\" content=\"p\"><p>x");
    // A "<header>" is not the head element.
    EXPECT_EQ(insert_policy_meta("<html><header></header>", "p"),
              "<html><meta http-equiv=\"Content-Security-Policy\" content=\"p\"><header></header>");
}

TEST(CompiledPageTable, ScriptHashesAreTheDigestsOfTheServedScripts) {
    ASSERT_GE(sodium_init(), 0);
    auto table = pages::compiled_page_table();
    std::vector<std::string> expected;
    for (const auto& path : table.paths()) {
        if (!path.ends_with(".js")) continue;
        // The digest is taken over the served, decompressed body, because a browser hashes the
        // script's text and not the stored Brotli bytes.
        auto served = serve_local_page(table, std::string(config::kContentSecurityPolicy), path);
        ASSERT_TRUE(served);
        EXPECT_FALSE(served->policy) << path;
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(served->body.data()), served->body.size());
        // A 32-byte digest takes 44 base64 characters with padding plus the terminating zero, so
        // 45 bytes are used.
        char b64[64];
        sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
        expected.push_back(std::string("'sha256-") + b64 + "'");
    }
    std::vector<std::string> actual;
    for (const auto& h : table.script_hashes()) {
        EXPECT_EQ(h.kind, HashKind::Script);
        actual.push_back(h.value);
    }
    // The order counts too: script_hashes has to follow the order in which paths lists the
    // scripts.
    EXPECT_EQ(actual, expected);
}

TEST(CompiledPageTable, EveryEntryDecompressesAndPagesReferenceTaggedAssets) {
    auto table = pages::compiled_page_table();
    ASSERT_TRUE(table.contains("/index.html"));
    for (const auto& path : table.paths()) {
        auto body = table.get(path);
        ASSERT_TRUE(body) << path;
        if (path.starts_with("/assets/")) {
            // name-XXXXXXXX.ext; the tag itself may hold "-" and "_".
            auto name = path.substr(8);
            auto dot = name.rfind('.');
            ASSERT_NE(dot, std::string::npos) << path;
            // Leaves at least one character of name before the dash. In app-AbCd1234.js the dot is
            // at 12, the dash at 3 and the tag at 4 to 11; with a dot below 9 the subtraction in
            // the next check would wrap around.
            ASSERT_GT(dot, 9u) << path;
            EXPECT_EQ(name[dot - 9], '-') << path;
            for (char c : name.substr(dot - 8, 8)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << path;
        }
        if (path.ends_with(".html")) {
            // A page has to be registered even if it has no hashes of its own: an empty list is a
            // valid answer, while an unknown path gives no list, as the test's last line checks.
            ASSERT_TRUE(table.page_hashes(path)) << path;
            EXPECT_TRUE(table.page_hashes(path)->empty());
            // Every asset the page names is in the table.
            std::size_t pos = 0;
            while ((pos = body->find("/assets/", pos)) != std::string::npos) {
                auto end = body->find('"', pos);
                EXPECT_TRUE(table.contains(body->substr(pos, end - pos))) << path << " -> " << body->substr(pos, end - pos);
                // Continues at the closing quote. If there were none, end would be npos, the next
                // find would fail and the loop would stop.
                pos = end;
            }
        }
    }
    EXPECT_FALSE(table.page_hashes("/assets/none.js"));
}

// The update page writes each of its texts once: the first text of every element its script
// drives stands in the document only, and the script reads it from there.
TEST(CompiledPageTable, UpdatePageTextsStandInTheDocumentOnly) {
    auto table = pages::compiled_page_table();
    auto page = table.get("/update.html");
    ASSERT_TRUE(page);
    const std::size_t at = page->find("/assets/update-");
    ASSERT_NE(at, std::string::npos);
    auto script = table.get(page->substr(at, page->find('"', at) - at));
    ASSERT_TRUE(script);
    int checked = 0;
    // Every element whose id starts with "update-": the text before its first child or end tag.
    for (std::size_t at_id = page->find("id=\"update-"); at_id != std::string::npos;
         at_id = page->find("id=\"update-", at_id + 1)) {
        const std::size_t id_end = page->find('"', at_id + 4);
        const std::size_t open_end = page->find('>', id_end);
        if (id_end == std::string::npos || open_end == std::string::npos) break;
        const std::string id = page->substr(at_id + 4, id_end - at_id - 4);
        const std::string text = page->substr(open_end + 1, page->find('<', open_end) - open_end - 1);
        // An element that begins with a child or a mere line break has no text of its own and is
        // not counted.
        if (text.find_first_not_of(" \n") == std::string::npos) continue;
        // Looks for the text as a complete single-quoted literal, so a word that also occurs
        // inside a longer string does not count.
        EXPECT_EQ(script->find("'" + text + "'"), std::string::npos) << id << " \"" << text << "\" is written twice";
        ++checked;
    }
    // Keeps the test from passing on nothing, for instance after the ids were given another
    // prefix.
    EXPECT_GE(checked, 10);
}

TEST(CompiledPageTable, FallbackPageContent) {
    auto table = pages::compiled_page_table();
    auto served = serve_local_page(table, std::string(config::kContentSecurityPolicy), "/does-not-exist");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->key, "/index.html");
    for (const char* text : {"<html lang=\"de\">", "<title>Torvane Harrowdeck</title>", "class=\"client-fallback\"",
                             "<span class=\"client-fallback-mark\" aria-hidden=\"true\">TQH</span>",
                             "<p>TQH // HARROWDECK</p>", "<h1>Verbindung wird hergestellt</h1>",
                             "<span>Der Client öffnet das Torvane Harrowdeck im Hauptfenster.</span>"}) {
        EXPECT_NE(served->body.find(text), std::string::npos) << text;
    }
    EXPECT_EQ(served->body.find("<script"), std::string::npos);
}

}  // namespace
}  // namespace harrowdeck::fw
