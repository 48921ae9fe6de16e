// URL parsing, serialization and form decoding, checked against the URL Standard's algorithms
// and examples.

#include "framework/url/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using harrowdeck::url::parse;
using harrowdeck::url::parse_form_urlencoded;
using harrowdeck::url::Url;

struct HrefCase {
    const char* input;
    const char* href;  // nullptr: parsing fails
};

// Every accepted input must also survive a second parse of its serialization unchanged.
void expect_href(const HrefCase& c) {
    SCOPED_TRACE(c.input);
    const std::optional<Url> url = parse(c.input);
    if (c.href == nullptr) {
        EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
        return;
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), c.href);
    const std::optional<Url> again = parse(url->href());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->href(), url->href());
}

TEST(UrlParse, Ipv4NumberForms) {
    const HrefCase cases[] = {
        {"http://127.1/", "http://127.0.0.1/"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://0x7F000001/", "http://127.0.0.1/"},
        {"http://0177.0.0.1/", "http://127.0.0.1/"},
        {"http://2130706433/", "http://127.0.0.1/"},
        {"http://127.0.0.1./", "http://127.0.0.1/"},
        {"http://0x/", "http://0.0.0.0/"},
        {"http://0xffffffff/", "http://255.255.255.255/"},
        {"http://1.2.65535/", "http://1.2.255.255/"},
        {"http://4294967296/", nullptr},
        {"http://1.2.65536/", nullptr},
        {"http://256.0.0.1/", nullptr},
        {"http://255.255.4000.1/", nullptr},
        {"http://1.2.3.4.5/", nullptr},
        {"http://09/", nullptr},
        {"http://1.2.3.09/", nullptr},
        {"http://example.255/", nullptr},
        {"http://test.42/", nullptr},
        // A domain whose last label is not a number stays a domain.
        {"http://1.2.3.4.example/", "http://1.2.3.4.example/"},
        // Non-special URLs have opaque hosts: no IPv4 interpretation.
        {"sc://127.1/", "sc://127.1/"},
        {"sc://1.2.3.4.5/", "sc://1.2.3.4.5/"},
    };
    for (const HrefCase& c : cases) expect_href(c);
}

TEST(UrlParse, Ipv6) {
    const HrefCase cases[] = {
        {"http://[::1]/", "http://[::1]/"},
        {"http://[0:0::1]/", "http://[::1]/"},
        {"http://[0:0:0:0:0:0:0:0]/", "http://[::]/"},
        {"http://[ABCD::]/", "http://[abcd::]/"},
        {"http://[1:0:0:0:0:0:0:1]/", "http://[1::1]/"},
        // The longest run of zeros is compressed; of two equal runs the first.
        {"http://[1:0:0:1:0:0:0:1]/", "http://[1:0:0:1::1]/"},
        {"http://[1:0:0:2:0:0:3:4]/", "http://[1::2:0:0:3:4]/"},
        // A single zero piece is not compressed.
        {"http://[1:0:2:3:4:5:6:7]/", "http://[1:0:2:3:4:5:6:7]/"},
        {"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/"},
        {"http://[::1]:8000/", "http://[::1]:8000/"},
        {"sc://[::1]/", "sc://[::1]/"},
        {"http://[1::1::1]/", nullptr},
        {"http://[1:2:3:4:5:6:7:8:9]/", nullptr},
        {"http://[1:2:3]/", nullptr},
        {"http://[:1]/", nullptr},
        {"http://[1:2:3:]/", nullptr},
        {"http://[1:2:3!:4]/", nullptr},
        {"http://[::1/", nullptr},
        {"http://[ffff::127.0.0.4000]/", nullptr},
        {"http://[ffff::127.00.0.1]/", nullptr},
        {"http://[ffff::127.0.0]/", nullptr},
        {"http://[1:1:1:1:1:1:1:127.0.0.1]/", nullptr},
        {"http://[www.example.com]/", nullptr},
    };
    for (const HrefCase& c : cases) expect_href(c);
}

TEST(UrlParse, DomainsAndIdna) {
    const HrefCase cases[] = {
        {"https://EXAMPLE.Com/", "https://example.com/"},
        {"https://Bücher.example/", "https://xn--bcher-kva.example/"},
        {"https://faß.example/", "https://xn--fa-hia.example/"},
        {"http://☕.example/", "http://xn--53h.example/"},
        {"http://münchen.de./", "http://xn--mnchen-3ya.de./"},
        {"http://faß.עברית/", "http://xn--fa-hia.xn--5dbqzzl/"},
        {"http://%41.com/", "http://a.com/"},
        // CheckHyphens and VerifyDnsLength are off.
        {"http://-x.example/", "http://-x.example/"},
        {"http://a..b/", "http://a..b/"},
        // Forbidden domain code points, also after percent-decoding.
        {"https://ex ample.org/", nullptr},
        {"https://exa%23mple.org/", nullptr},
        {"http://a<b/", nullptr},
        {"http://a^b/", nullptr},
        {"http://a%00b/", nullptr},
        {"http://a%25b/", nullptr},
        // IDNA failures: a joiner out of context, the bidi rule, undecodable bytes.
        {"http://a\u200Cb.example/", nullptr},
        {"http://faß.١/", nullptr},
        {"http://%ff.example/", nullptr},
        {"https://\xFF/", nullptr},
    };
    for (const HrefCase& c : cases) expect_href(c);
}

// Host parsing as the URL Standard's shared test data exercises it (its URL-parser and
// ToASCII cases), written down here from the standard's host parser and UTS #46 with its
// options (CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off; CheckBidi, CheckJoiners
// on; nontransitional).
TEST(UrlHost, StandardHostCases) {
    const HrefCase cases[] = {
        // Hyphens anywhere, empty and long labels pass.
        {"https://aa--/x", "https://aa--/x"},
        {"https://ab--c/x", "https://ab--c/x"},
        {"https://-x/x", "https://-x/x"},
        {"https://a\u2020--/x", "https://xn--a---kp0a/x"},
        {"https://-\u2020/x", "https://xn----xhn/x"},
        {"https://-x.xn--zca/x", "https://-x.xn--zca/x"},
        {"https://-x.\u00DF/x", "https://-x.xn--zca/x"},
        {"https://x-.xn--zca/x", "https://x-.xn--zca/x"},
        {"https://x-.\u00DF/x", "https://x-.xn--zca/x"},
        {"https://x..xn--zca/x", "https://x..xn--zca/x"},
        {"https://x..\u00DF/x", "https://x..xn--zca/x"},
        {"https://x01234567890123456789012345678901234567890123456789012345678901x/x",
         "https://x01234567890123456789012345678901234567890123456789012345678901x/x"},
        // Labels that start with "xn--" (any case) must hold valid Punycode of a label that
        // needs it, also in an all-ASCII domain.
        {"https://xn--a/x", nullptr},
        {"https://xn--a.xn--zca/x", nullptr},
        {"https://xn--a.\u00DF/x", nullptr},
        {"https://xn--ls8h=/x", nullptr},
        {"https://xn--te\u0161la/x", nullptr},
        {"https://xn--zz.example/", nullptr},
        {"https://XN--ZZ.example/", nullptr},
        {"https://Xn--zz.example/", nullptr},
        {"https://xN--zz.example/", nullptr},
        {"https://%78n--zz.example/", nullptr},
        {"https://xn--/x", nullptr},
        {"https://xn--.example/x", nullptr},
        {"https://xn--ascii-/x", nullptr},
        {"http://a.b.c.xn--pokxncvks", nullptr},
        {"http://10.0.0.xn--pokxncvks", nullptr},
        {"http://a.b.c.XN--pokxncvks", nullptr},
        {"http://a.b.c.Xn--pokxncvks", nullptr},
        {"http://10.0.0.XN--pokxncvks", nullptr},
        {"https://xn--zca.xn--zca/x", "https://xn--zca.xn--zca/x"},
        {"https://XN--ZCA.example/x", "https://xn--zca.example/x"},
        {"https://xn--zca.\u00DF/x", "https://xn--zca.xn--zca/x"},
        {"https://ab--c.xn--zca/x", "https://ab--c.xn--zca/x"},
        {"https://xn--ls8h/x", "https://xn--ls8h/x"},
        {"https://xn--fa-hia.example/x", "https://xn--fa-hia.example/x"},
        // Not at the start of a label, or not a special URL: no Punycode.
        {"https://axn--zz.example/", "https://axn--zz.example/"},
        {"https://x.xn-/", "https://x.xn-/"},
        {"sc://xn--zz/", "sc://xn--zz/"},
        // CheckJoiners.
        {"https://\u200D.example/x", nullptr},
        {"https://xn--1ug.example/x", nullptr},
        // Ignored code points vanish; a host of nothing else fails.
        {"https://a\u00ADb/x", "https://ab/x"},
        {"https://a%C2%ADb/x", "https://ab/x"},
        {"https://\u00AD/x", nullptr},
        {"https://%C2%AD/x", nullptr},
        {"http://GOO\u200B\u2060\uFEFFgoo.com", "http://googoo.com/"},
        // Mapping and normalisation before the forbidden code points are looked for.
        {"https://\u2260/x", "https://xn--1ch/x"},
        {"https://\u226E/x", "https://xn--gdh/x"},
        {"https://\u226F/x", "https://xn--hdh/x"},
        {"https://=\u0338/x", "https://xn--1ch/x"},
        {"https://<\u0338/x", "https://xn--gdh/x"},
        {"https://>\u0338/x", "https://xn--hdh/x"},
        {"http://www.foo\u3002bar.com", "http://www.foo.bar.com/"},
        {"http://\uFF27\uFF4F.com", "http://go.com/"},
        {"https://fa\u00DF.ExAmPlE/", "https://xn--fa-hia.example/"},
        {"sc://fa\u00DF.ExAmPlE/", "sc://fa%C3%9F.ExAmPlE/"},
        {"http://\u4F60\u597D\u4F60\u597D", "http://xn--6qqa088eba/"},
        {"http://\uFDD0zyx.com", nullptr},
        {"http://%ef%b7%90zyx.com", nullptr},
        {"http://\uFF05\uFF14\uFF11.com", nullptr},
        {"http://%ef%bc%85%ef%bc%94%ef%bc%91.com", nullptr},
        {"http://\uFF05\uFF10\uFF10.com", nullptr},
        {"http://%ef%bc%85%ef%bc%90%ef%bc%90.com", nullptr},
        // Forbidden host and domain code points; what is left is allowed.
        {"http://%zz%66%a.com", nullptr},
        {"http://%25", nullptr},
        {"http://hello%00", nullptr},
        {"http://a%7Fb/", nullptr},
        {"http://a|b/", nullptr},
        {"http://192.168.0.1 hello", nullptr},
        {"https://x x:12", nullptr},
        {"http://!\"$&'()*+,-.;=_`{}~/", "http://!\"$&'()*+,-.;=_`{}~/"},
        {"sc://\x1F!\"$&'()*+,-.;=_`{}~/", "sc://%1F!\"$&'()*+,-.;=_`{}~/"},
        {"sc://%/", "sc://%/"},
        {"sc://a^b/", nullptr},
        {"sc://a|b/", nullptr},
        {"sc://]/", nullptr},
        {"sc://:12/", nullptr},
        {"http://./", "http://./"},
        {"http://../", "http://../"},
        // IPv4: a domain that ends in a number must be an address.
        {"http://192.168.0.257", nullptr},
        {"http://%3g%78%63%30%2e%30%32%35%30%2E.06", nullptr},
        {"http://\uFF10\uFF38\uFF43\uFF10\uFF0E\uFF10\uFF12\uFF15\uFF10\uFF0E\uFF10\uFF11", "http://192.168.0.1/"},
        {"http://0Xc0.0250.01", "http://192.168.0.1/"},
        {"http://%30%78%63%30%2e%30%32%35%30.01", "http://192.168.0.1/"},
        {"http://%30%78%63%30%2e%30%32%35%30.01%2e", "http://192.168.0.1/"},
        {"http://4294967295", "http://255.255.255.255/"},
        {"https://0x.0x.0", "https://0.0.0.0/"},
        {"https://0x100000000/test", nullptr},
        {"https://256.0.0.1/test", nullptr},
        {"http://256.256.256.256", nullptr},
        {"http://256.256.256.256.256", nullptr},
        {"http://1.2.3.4.5.", nullptr},
        {"http://0..0x300/", nullptr},
        {"http://0..0x300./", nullptr},
        {"http://1.2.3.08", nullptr},
        {"http://1.2.3.08.", nullptr},
        {"http://09.2.3.4", nullptr},
        {"http://01.2.3.4.5", nullptr},
        {"http://0x100.2.3.4", nullptr},
        {"http://foo.09", nullptr},
        {"http://foo.0x4", nullptr},
        {"http://foo.0x", nullptr},
        {"http://foo.0XFfFfFfFfFfFfFfFfFfAcE123", nullptr},
        {"http://0999999999999999999/", nullptr},
        {"http://\U0001F4A9.123/", nullptr},
        // IPv6, also with an IPv4 tail.
        {"http://[1:0::]", "http://[1::]/"},
        {"http://[0:0:0:0:0:0:13.1.68.3]", "http://[::d01:4403]/"},
        {"http://[::127.0.0.1]", "http://[::7f00:1]/"},
        {"https://[::1.2.3.4]/", "https://[::102:304]/"},
        {"non-special://[1:2:0:0:5:0:0:0]/", "non-special://[1:2:0:0:5::]/"},
        {"non-special://[1:2::3]:80/", "non-special://[1:2::3]:80/"},
        {"http://[www.google.com]/", nullptr},
        {"http://[google.com]", nullptr},
        {"http://[::1.2.3.4x]", nullptr},
        {"http://[::1.2.3.]", nullptr},
        {"http://[::1.2.]", nullptr},
        {"http://[::1.]", nullptr},
        {"http://[::01.2.3.4]", nullptr},
        {"https://[0::0::0]", nullptr},
        {"https://[0:.0]", nullptr},
        {"https://[0:0:]", nullptr},
        {"https://[0:1:2:3:4:5:6:7.0.0.0.1]", nullptr},
        {"https://[0:1.00.0.0.0]", nullptr},
        {"https://[0:1.290.0.0.0]", nullptr},
        {"https://[0:1.23.23]", nullptr},
        {"non-special://[:80/", nullptr},
    };
    for (const HrefCase& c : cases) expect_href(c);
}

TEST(UrlParse, AuthorityUserinfoAndPort) {
    const HrefCase cases[] = {
        {"https://user:password@example.org/", "https://user:password@example.org/"},
        {"https://a@b@c/", "https://a%40b@c/"},
        {"https://us er:p@ss:w@h/", "https://us%20er:p%40ss%3Aw@h/"},
        {"https://:@h/", "https://h/"},
        {"https://@h/", "https://h/"},
        {"https://x:443/", "https://x/"},
        {"https://x:0443/", "https://x/"},
        {"http://x:80/", "http://x/"},
        {"ws://x:80/", "ws://x/"},
        {"wss://x:443/", "wss://x/"},
        {"ftp://x:21/", "ftp://x/"},
        {"http://x:443/", "http://x:443/"},
        {"sc://x:443/", "sc://x:443/"},
        {"http://h:65535/", "http://h:65535/"},
        {"http://h:65536/", nullptr},
        {"http://h:8a/", nullptr},
        {"https://example.com:demo", nullptr},
        {"https://user@/", nullptr},
        {"https://user:pass@", nullptr},
        {"https://:443", nullptr},
        {"https://#fragment", nullptr},
        {"https://", nullptr},
        {"http:", nullptr},
    };
    for (const HrefCase& c : cases) expect_href(c);
}

TEST(UrlParse, SlashesBackslashesAndWhitespace) {
    const HrefCase cases[] = {
        {"https:example.org", "https://example.org/"},
        {"https://////example.com///", "https://example.com///"},
        {"http:\\\\h\\p\\q", "http://h/p/q"},
        {"https://example.org\\path\\to\\file", "https://example.org/path/to/file"},
        // Backslashes are ordinary in non-special URLs (and forbidden in opaque hosts).
        {"sc://h/a\\b", "sc://h/a\\b"},
        {"sc://h\\p/", nullptr},
        {"  http://x/  ", "http://x/"},
        {"\x01http://x/\x1F", "http://x/"},
        {"ht\ttp://x\n/\r", "http://x/"},
        {"https://example.org//", "https://example.org//"},
    };
    for (const HrefCase& c : cases) expect_href(c);
}

TEST(UrlParse, PathsAndDotSegments) {
    const HrefCase cases[] = {
        {"https://example.com/././foo", "https://example.com/foo"},
        {"https://EXAMPLE.com/../x", "https://example.com/x"},
        {"https://h/a/./b/../c", "https://h/a/c"},
        {"https://h/a/%2e/b/%2E%2e/c", "https://h/a/c"},
        {"https://h/.%2e/x", "https://h/x"},
        {"https://h/a/..", "https://h/"},
        {"https://h/a/b/..", "https://h/a/"},
        {"https://h/a/..?q", "https://h/?q"},
        {"https://h/a/%2e%2", "https://h/a/%2e%2"},
        {"file:///C|/demo", "file:///C:/demo"},
        {"file:///C:/../..", "file:///C:/"},
        {"file:c:/x", "file:///c:/x"},
        {"file://C:/x", "file:///C:/x"},
        {"file://localhost/x", "file:///x"},
        {"file://loc%61lhost/", "file:///"},
        {"file://host/share", "file://host/share"},
        {"sc:/a/../b", "sc:/b"},
        {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/"},
        {"web+demo:/path/..//not-a-host/", "web+demo:/.//not-a-host/"},
    };
    for (const HrefCase& c : cases) expect_href(c);
}

TEST(UrlParse, PercentEncodeSets) {
    const HrefCase cases[] = {
        // path percent-encode set
        {"https://h/a b\"<>`{}^|", "https://h/a%20b%22%3C%3E%60%7B%7D%5E|"},
        {"https://example.org/💩", "https://example.org/%F0%9F%92%A9"},
        {"https://h/\x01\x7F", "https://h/%01%7F"},
        // special-query percent-encode set encodes ', the query set of other URLs does not
        {"https://h/?a b\"<>'`", "https://h/?a%20b%22%3C%3E%27`"},
        {"sc://h/?a b'", "sc://h/?a%20b'"},
        {"https://h/?ü", "https://h/?%C3%BC"},
        // fragment percent-encode set
        {"https://h/#a b\"<>`'{}", "https://h/#a%20b%22%3C%3E%60'{}"},
        // existing escapes and stray percent signs are kept
        {"https://example/%?%#%", "https://example/%?%#%"},
        {"https://example/%25?%25#%25", "https://example/%25?%25#%25"},
        {"https://example.com/[]?[]#[]", "https://example.com/[]?[]#[]"},
        {"http://h/?#", "http://h/?#"},
        // invalid UTF-8 becomes U+FFFD
        {"https://h/\xC3", "https://h/%EF%BF%BD"},
    };
    for (const HrefCase& c : cases) expect_href(c);
}

TEST(UrlParse, NonSpecialAndOpaque) {
    const HrefCase cases[] = {
        {"hollbrack://auth/callback?token=x", "hollbrack://auth/callback?token=x"},
        {"HollBrack://auth/callback", "hollbrack://auth/callback"},
        {"mailto:a@b", "mailto:a@b"},
        {"urn:isbn:9780307476463", "urn:isbn:9780307476463"},
        {"sc://Host%41/", "sc://Host%41/"},
        {"sc://ü/", "sc://%C3%BC/"},
        {"sc://", "sc://"},
        {"sc:", "sc:"},
        {"sc:a b", "sc:a b"},
        {"sc:a ?q", "sc:a%20?q"},
        {"sc:a #f", "sc:a%20#f"},
        {"sc://exa[mple.org", nullptr},
        {"sc:// /", nullptr},
    };
    for (const HrefCase& c : cases) expect_href(c);
}

TEST(UrlParse, MissingSchemeFails) {
    const HrefCase cases[] = {
        {"", nullptr},       {"example", nullptr},  {"/path", nullptr},
        {"//h/p", nullptr},  {"?q", nullptr},       {"1http://x/", nullptr},
        {"http", nullptr},   {"💩", nullptr},        {":x", nullptr},
    };
    for (const HrefCase& c : cases) expect_href(c);
}

TEST(UrlParse, Components) {
    const auto url = parse("https://user:pw@Example.COM:8443/p/a?q=1#frag");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->username(), "user");
    EXPECT_EQ(url->password(), "pw");
    EXPECT_EQ(url->host(), "example.com");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->pathname(), "/p/a");
    EXPECT_EQ(url->query(), "q=1");
    EXPECT_EQ(url->fragment(), "frag");
    EXPECT_EQ(url->origin(), "https://example.com:8443");

    const auto callback = parse("hollbrack://auth/callback?token=x");
    ASSERT_TRUE(callback.has_value());
    EXPECT_EQ(callback->scheme(), "hollbrack");
    EXPECT_EQ(callback->host(), "auth");
    EXPECT_EQ(callback->port(), std::nullopt);
    EXPECT_EQ(callback->pathname(), "/callback");
    EXPECT_EQ(callback->query(), "token=x");
    EXPECT_EQ(callback->fragment(), std::nullopt);
    EXPECT_FALSE(callback->is_special());
    EXPECT_EQ(callback->origin(), "null");

    const auto mail = parse("mailto:a@b");
    ASSERT_TRUE(mail.has_value());
    EXPECT_TRUE(mail->has_opaque_path());
    EXPECT_EQ(mail->host(), std::nullopt);
    EXPECT_EQ(mail->hostname(), "");
    EXPECT_EQ(mail->pathname(), "a@b");

    // An empty query or fragment is present, not absent.
    const auto empty = parse("http://h/?#");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->query(), "");
    EXPECT_EQ(empty->fragment(), "");
    const auto none = parse("http://h/");
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->query(), std::nullopt);
    EXPECT_EQ(none->fragment(), std::nullopt);

    // The file host "localhost" becomes the empty host.
    const auto file = parse("file://localhost/etc");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->host(), "");
}

TEST(UrlParse, Origins) {
    const struct {
        const char* input;
        const char* origin;
    } cases[] = {
        {"https://x:443/a", "https://x"},
        {"http://127.0.0.1:8000/index.html", "http://127.0.0.1:8000"},
        {"http://[::1]:8000/", "http://[::1]:8000"},
        {"ws://h:81/", "ws://h:81"},
        {"ftp://h/", "ftp://h"},
        {"blob:https://whatwg.org/d0360e2f-caee-469f-9a2f-87d5b0456f6f", "https://whatwg.org"},
        {"blob:file:///x", "null"},
        {"file:///x", "null"},
        {"hollbrack://auth/", "null"},
        {"mailto:a@b", "null"},
    };
    for (const auto& c : cases) {
        const auto url = parse(c.input);
        ASSERT_TRUE(url.has_value()) << c.input;
        EXPECT_EQ(url->origin(), c.origin) << c.input;
    }
}

TEST(FormUrlencoded, Parse) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char* input;
        Pairs expected;
    } cases[] = {
        {"", {}},
        {"a=b&c=d", {{"a", "b"}, {"c", "d"}}},
        {"a+b=c+d", {{"a b", "c d"}}},
        {"a=%41%2b&&=x&y", {{"a", "A+"}, {"", "x"}, {"y", ""}}},
        {"a==b", {{"a", "=b"}}},
        {"=&=", {{"", ""}, {"", ""}}},
        {"%zz=%4", {{"%zz", "%4"}}},
        {"%E2%82%AC=€", {{"€", "€"}}},
        {"a=%FF", {{"a", "\uFFFD"}}},
        {"a=\xC3", {{"a", "\uFFFD"}}},
        {"%EF%BB%BFa=1", {{"\uFEFFa", "1"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_form_urlencoded(c.input), c.expected) << c.input;
}

}  // namespace
