// URL patterns: the permission table's ten remote patterns, the pattern syntax the matcher
// supports, and the patterns it refuses.

#include "framework/url/url_pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using harrowdeck::url::parse;
using harrowdeck::url::UrlPattern;

// Parses the URL and runs the pattern on it. A URL that does not parse is recorded as a test
// failure and also returns false, so a case that expects a refusal cannot pass merely because its
// URL was malformed.
bool matches(const UrlPattern& pattern, const char* url_text) {
    const auto url = parse(url_text);
    EXPECT_TRUE(url.has_value()) << url_text;
    // The check on url comes first because EXPECT_TRUE does not stop the function, and an empty
    // optional must not be dereferenced.
    return url && pattern.test(*url);
}

// One row of a match table. The pointers are not owned; the rows here use string literals, which
// outlive the vector.
struct MatchCase {
    const char* pattern;
    const char* url;
    bool expected;
};

// Compiles the pattern afresh for each row, so rows do not depend on one another.
void expect_matches(const std::vector<MatchCase>& cases) {
    for (const MatchCase& c : cases) {
        // The trace lasts for one iteration and is attached to failures raised inside matches()
        // too, so a failing row can be told from its neighbours.
        SCOPED_TRACE(std::string(c.pattern) + "  vs  " + c.url);
        const auto pattern = UrlPattern::compile(c.pattern);
        // A pattern that fails to compile ends this helper, not just the row, so later rows are
        // not run. ASSERT_TRUE also requires the function to return void.
        ASSERT_TRUE(pattern.ok()) << pattern.error();
        EXPECT_EQ(matches(*pattern, c.url), c.expected);
    }
}

// The ten remote patterns of window main, with the default host settings.
const char* const kPermissionPatterns[] = {
    "https://harrowdeck.example",
    "https://harrowdeck.example/*",
    "https://www.harrowdeck.example",
    "https://www.harrowdeck.example/*",
    "https://voduviz.harrowdeck.example",
    "https://voduviz.harrowdeck.example/*",
    "http://127.0.0.1:8000",
    "http://127.0.0.1:8000/*",
    "http://localhost:8000",
    "http://localhost:8000/*",
};

// Compiles the whole permission table before each test. A fatal failure in SetUp makes GoogleTest
// skip the test body, so the tests can rely on a complete patterns_.
class PermissionPatterns : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* text : kPermissionPatterns) {
            auto pattern = UrlPattern::compile(text);
            ASSERT_TRUE(pattern.ok()) << pattern.error();
            // The compiled pattern must report its text exactly as written in the table. This is
            // read before the move below, which leaves the local pattern unspecified.
            EXPECT_EQ(pattern->text(), text);
            patterns_.push_back(std::move(*pattern));
        }
    }

    // Indices of the patterns that admit `url_text`.
    std::vector<int> admitting(const char* url_text) const {
        std::vector<int> result;
        for (size_t i = 0; i < patterns_.size(); ++i)
            if (matches(patterns_[i], url_text)) result.push_back(static_cast<int>(i) + 1);
        return result;
    }

    // Kept in the order of kPermissionPatterns. Inserting or reordering a table row shifts the
    // numbers the tests expect.
    std::vector<UrlPattern> patterns_;
};

TEST_F(PermissionPatterns, EachOriginAdmitsEveryPathQueryAndFragmentByBothTwins) {
    const struct {
        const char* url;
        std::vector<int> expected;
    } cases[] = {
        {"https://harrowdeck.example", {1, 2}},
        {"https://harrowdeck.example/", {1, 2}},
        {"https://harrowdeck.example/app/radio?net=3&x=%20#top", {1, 2}},
        {"https://harrowdeck.example?q", {1, 2}},
        {"https://harrowdeck.example#frag", {1, 2}},
        {"https://HARROWDECK.Example/Path", {1, 2}},
        // The parser drops the default port, so writing it changes nothing.
        {"https://harrowdeck.example:443/x", {1, 2}},
        {"https://www.harrowdeck.example/a/b", {3, 4}},
        {"https://voduviz.harrowdeck.example/", {5, 6}},
        {"http://127.0.0.1:8000/fixture.html?x#y", {7, 8}},
        {"http://127.1:8000/", {7, 8}},
        {"http://localhost:8000/deep/path/", {9, 10}},
        {"http://LOCALHOST:8000", {9, 10}},
        // Credentials are not named by the patterns, so they match anything.
        {"https://user:pw@harrowdeck.example/", {1, 2}},
    };
    // Comparing the full list also catches a pattern of another origin that admits the URL by
    // mistake.
    for (const auto& c : cases) EXPECT_EQ(admitting(c.url), c.expected) << c.url;
}

// Near misses of the table rows. Port 80 is not the default for https, so it stays in the URL and
// differs from the pattern. A trailing dot makes a different host name, and the file URL has an
// empty host with the name in its path.
TEST_F(PermissionPatterns, OtherPortsSchemesAndHostsAreRefused) {
    const char* const refused[] = {
        "https://harrowdeck.example:8443/",
        "https://harrowdeck.example:80/",
        "http://harrowdeck.example/",
        "wss://harrowdeck.example/",
        "https://evil.harrowdeck.example/",
        "https://harrowdeck.example.evil.example/",
        "https://xharrowdeck.example/",
        "https://harrowdeck.example./",
        "http://127.0.0.1/",
        "http://127.0.0.1:8001/",
        "https://127.0.0.1:8000/",
        "http://127.0.0.2:8000/",
        "http://localhost/",
        "http://localhost:80/",
        "https://localhost:8000/",
        "http://[::1]:8000/",
        "hollbrack://harrowdeck.example/",
        "file:///harrowdeck.example/",
    };
    for (const char* url : refused) EXPECT_EQ(admitting(url), std::vector<int>{}) << url;
}

TEST(UrlPattern, TableDefaultsForPathSearchAndHash) {
    expect_matches({
        // A pathname of exactly "/" matches every path.
        {"https://h.example/", "https://h.example/deep/path", true},
        // An empty search or hash matches anything.
        {"https://h.example/?", "https://h.example/?x=1", true},
        {"https://h.example/#", "https://h.example/#anything", true},
        // A named search must match exactly.
        {"https://h.example/p?x=1", "https://h.example/p?x=1", true},
        {"https://h.example/p?x=1", "https://h.example/p?x=2", false},
        {"https://h.example/p?x=1", "https://h.example/p", false},
        // A named pathname must match; search and hash after it stay open.
        {"https://h.example/app/*", "https://h.example/app/x?y#z", true},
        {"https://h.example/app/*", "https://h.example/app/", true},
        {"https://h.example/app/*", "https://h.example/app", false},
        {"https://h.example/app/*", "https://h.example/other", false},
        {"https://h.example/app", "https://h.example/app", true},
        {"https://h.example/app", "https://h.example/app/", false},
    });
}

// A default port is reduced to an empty one in pattern and URL alike. With https, ":443" therefore
// equals no port, while 444 remains and is refused.
TEST(UrlPattern, PortRules) {
    expect_matches({
        // A host without a port admits only the default port.
        {"https://h.example", "https://h.example:8443/", false},
        // A default port written in the pattern is the same as none.
        {"https://h.example:443/*", "https://h.example/x", true},
        {"https://h.example:443/*", "https://h.example:444/x", false},
        // ":*" admits any port.
        {"https://h.example:*", "https://h.example:8443/", true},
        {"https://h.example:*", "https://h.example/", true},
        {"http://h.example:8000", "http://h.example:8000/", true},
    });
}

// A named group takes one non-empty segment: it stops at "/" in a path and at "." in a host,
// whereas "*" crosses both. A modifier on ":id" also covers the slash before it, so "/users/:id?"
// admits "/users" but not "/users/", where the slash has no value after it. Likewise ":seg+"
// consumes "/a/b/c" as "/a", "/b", "/c". Braces do not take in the slash, so "/{a}+" repeats only
// the letter.
TEST(UrlPattern, GroupsWildcardsAndModifiers) {
    expect_matches({
        {"https://h.example/users/:id", "https://h.example/users/42", true},
        {"https://h.example/users/:id", "https://h.example/users/42/x", false},
        {"https://h.example/users/:id", "https://h.example/users/", false},
        {"https://h.example/users/:id?", "https://h.example/users", true},
        {"https://h.example/users/:id?", "https://h.example/users/7", true},
        {"https://h.example/users/:id?", "https://h.example/users/", false},
        {"https://h.example/:seg+", "https://h.example/a/b/c", true},
        {"https://h.example/:seg+", "https://h.example/", false},
        {"https://h.example/:seg*", "https://h.example/a/b", true},
        {"https://h.example/:seg*", "https://h.example/a/", false},
        {"https://h.example/{item-}?:n", "https://h.example/item-5", true},
        {"https://h.example/{item-}?:n", "https://h.example/5", true},
        {"https://h.example/{a}+", "https://h.example/aaa", true},
        {"https://h.example/{a}+", "https://h.example/", false},
        {"https://h.example/*.png", "https://h.example/img/x.png", true},
        {"https://h.example/*.png", "https://h.example/img/x.jpg", false},
        {"https://*.h.example", "https://a.b.h.example/", true},
        {"https://*.h.example", "https://h.example/", false},
        {"https://:sub.h.example", "https://a.h.example/", true},
        {"https://:sub.h.example", "https://a.b.h.example/", false},
        {"http{s}?://h.example", "http://h.example/", true},
        {"http{s}?://h.example", "https://h.example/", true},
        {"http{s}?://h.example", "ftp://h.example/", false},
        // Regexp groups equal to the built-in wildcards are accepted.
        {"https://h.example/(.*)", "https://h.example/any/thing", true},
        {"https://h.example/x/([^\\/]+?)", "https://h.example/x/y", true},
        {"https://h.example/x/([^\\/]+?)", "https://h.example/x/y/z", false},
        // Escaped pattern characters are literal.
        {"https://h.example/a\\*b", "https://h.example/a*b", true},
        {"https://h.example/a\\*b", "https://h.example/axb", false},
    });
}

// Pattern parts must be brought to the form the URL parser produces, or equal addresses would not
// compare equal. Scheme and host lose their case, the path keeps it, a space becomes "%20", and a
// non-ASCII host becomes its "xn--" form.
TEST(UrlPattern, ComponentsAreCanonicalized) {
    expect_matches({
        {"HTTPS://H.Example/Path", "https://h.example/Path", true},
        {"https://h.example/Path", "https://h.example/path", false},
        {"https://Bücher.example/*", "https://xn--bcher-kva.example/x", true},
        {"https://h.example/a b", "https://h.example/a%20b", true},
        {"https://h.example/?q='x'", "https://h.example/?q='x'", true},
        {"http://127.1:8000", "http://127.0.0.1:8000/", true},
        // IPv6 hostnames are only lower-cased: ":" must be escaped in the pattern.
        {"http://[\\:\\:AB]:8000", "http://[::ab]:8000/", true},
        {"hollbrack://auth/*", "hollbrack://auth/callback?token=x", true},
        {"hollbrack://auth/*", "hollbrack://other/callback", false},
    });
}

// Compilation must fail for a missing scheme, a regexp group other than the two built-in
// wildcards, a repeated group name, an unclosed group, a trailing backslash, or a port above
// 65535. The bracketed host fails because its colons are unescaped.
TEST(UrlPattern, UnsupportedOrMalformedPatternsAreRefused) {
    const char* const refused[] = {
        "/relative/*",
        "h.example/*",
        "",
        "https://h.example/(\\d+)",
        "https://h.example/:id(\\d+)",
        "https://h.example/:id/:id",
        "https://h.example/{abc",
        "https://h.example/(abc",
        "https://h.example/a\\",
        "https://ex ample.org",
        "https://h.example:99999",
        "ht tp://h.example",
        "http://[::1]:8000",
    };
    for (const char* text : refused) {
        const auto pattern = UrlPattern::compile(text);
        EXPECT_FALSE(pattern.ok()) << text;
        // EXPECT_FALSE lets the loop go on, so error() is read only when there is one.
        if (!pattern.ok()) {
            // The message has to quote the pattern as written, so that whoever reads it can find
            // the offending entry.
            EXPECT_NE(pattern.error().find(text), std::string::npos) << pattern.error();
        }
    }
}

// The long path has 20000 segments of four characters, 80000 in all, which the three pattern parts
// can divide among themselves in very many ways.
TEST(UrlPattern, LongInputsMatchInLinearTime) {
    // Many nested repetitions over a long path: the automaton never backtracks.
    const auto pattern = UrlPattern::compile("https://h.example/:a+/:b*/*");
    ASSERT_TRUE(pattern.ok()) << pattern.error();
    std::string path;
    for (int i = 0; i < 20000; ++i) path += "/seg";
    // The temporary string lives until the end of the full expression, so the pointer stays valid
    // throughout the call.
    EXPECT_TRUE(matches(*pattern, ("https://h.example" + path).c_str()));
    // The path "/" has no non-empty segment for ":a+", which needs at least one.
    EXPECT_FALSE(matches(*pattern, "https://h.example/"));
}

}  // namespace
