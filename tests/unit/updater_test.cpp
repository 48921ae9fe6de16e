// The self-updater: the endpoint address, the answer, minisign verification (published
// vectors, vectors of the minisign tool, packages signed by a key pair of the test's own,
// tampered in every part), HTTP through Qt Network against a server on 127.0.0.1, and the
// rule that a package whose signature fails is never run.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "build_settings.h"
#include "client_harness.h"
#include "framework/core/call_text.h"
#include "framework/core/context.h"
#include "framework/core/facilities.h"
#include "framework/core/http_exchange.h"
#include "framework/core/minisign.h"
#include "framework/core/updater.h"
#include "framework/qt/http_qt.h"
#include "lib/bridge/failure_texts.h"

namespace harrowdeck::fw {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// What the user reads for a failure: the client's words.
std::string worded(const Failure& failure) { return bridge::failure_text(failure); }

// The version this build runs, and the one above it that the test servers offer.
const SemVer kRunning = *parse_semver(build::kVersion);
// The fields are built by hand so that a prerelease or build suffix of the running version is not
// carried over. A running 0.4.7 gives 0.4.8, which ranks above it in any case.
const std::string kOffered = [] {
    SemVer next{kRunning.major, kRunning.minor, kRunning.patch + 1, {}, {}};
    return next.to_string();
}();
// The path that the endpoint template yields once filled. It has to agree with the target and arch
// that settings_for sets, because TestServer matches paths literally and answers 404 for anything
// else. It reads kRunning, so it must stay defined below it.
const std::string kCheckPath = "/desktop/update/linux/x86_64/" + kRunning.to_string();

// Standard base64 with padding, the alphabet in which minisign writes its lines.
std::string base64(std::string_view bytes) {
    // The length macro counts the terminating zero that sodium_bin2base64 writes. Three bytes need
    // room for 4 characters and the zero, so out starts with 5.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // Drops the terminating zero, which would otherwise be part of the string and end up inside
    // the joined lines.
    out.resize(out.size() - 1);
    return out;
}

// A minisign key pair of the test's own.
struct TestKey {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    // The eight bytes that stand between the algorithm marker and the key or signature. verify
    // compares them to tell a foreign key from a bad signature.
    std::string id;

    // Keys made without an argument share one id while their key pairs differ. Two default keys
    // are therefore told apart by the signature check alone, not by the id.
    explicit TestKey(std::string key_id = "\x01\x02\x03\x04\x05\x06\x07\x08") : id(std::move(key_id)) {
        crypto_sign_keypair(pk, sk);
    }

    // Two lines, as in a minisign .pub file. The second encodes 2 marker bytes, 8 id bytes and the
    // 32 key bytes, 42 in all.
    std::string public_file() const {
        return "untrusted comment: minisign public key test\n" +
               base64("Ed" + id + std::string(reinterpret_cast<const char*>(pk), sizeof pk)) + "\n";
    }
    // The whole file is encoded once more, so the key line is base64 within base64. This is the
    // form that read_encoded_public_key and the pubkey setting take.
    std::string setting() const { return base64(public_file()); }

    // Builds a complete four-line signature file. The algorithm argument replaces just the two
    // marker bytes and leaves the signing as prehashed selects it, so a test can make a file whose
    // marker contradicts what was signed.
    std::string sign(std::string_view data, std::string_view trusted, bool prehashed = true,
                     std::string_view algorithm = "") const {
        unsigned char sig[crypto_sign_BYTES];
        if (prehashed) {
            // The prehashed form signs the 64-byte BLAKE2b digest of the data instead of the data.
            // The digest length is part of the hash's parameters, so a shorter output would not be
            // a prefix of this one and would not verify.
            unsigned char digest[crypto_generichash_BYTES_MAX];
            crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                               nullptr, 0);
            crypto_sign_detached(sig, nullptr, digest, sizeof digest, sk);
        } else {
            crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk);
        }
        // "ED" marks a signature over the digest and "Ed" one over the data itself. An empty
        // algorithm picks the marker that fits.
        std::string alg = algorithm.empty() ? std::string(prehashed ? "ED" : "Ed") : std::string(algorithm);
        std::string sig_text(reinterpret_cast<const char*>(sig), sizeof sig);
        // The global signature covers the 64 raw signature bytes followed by the comment text,
        // without the "trusted comment: " prefix. This binds the comment to this one signature.
        std::string global_input = sig_text + std::string(trusted);
        unsigned char global[crypto_sign_BYTES];
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                             global_input.size(), sk);
        // The second line encodes marker, id and signature, 2 + 8 + 64 = 74 bytes. The fourth
        // encodes the bare 64-byte global signature. The first line is covered by neither
        // signature.
        return "untrusted comment: signature from test key\n" + base64(alg + id + sig_text) + "\ntrusted comment: " +
               std::string(trusted) + "\n" + base64(std::string(reinterpret_cast<const char*>(global), sizeof global)) +
               "\n";
    }
};

// Text after the last line break is dropped: "a\nb" gives just "a". The signature files built here
// end with a break, so they lose nothing.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    for (char c : text) {
        // The exchange hands the finished line over and leaves an empty one to collect the next.
        if (c == '\n') out.push_back(std::exchange(line, {}));
        else line += c;
    }
    return out;
}

// The inverse of lines for text that ends with a line break, so a file can be split, changed in
// one line and put together again.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += p + "\n";
    return out;
}

// --- minisign ------------------------------------------------------------------------------

// Made by minisign (published with another project's tests): prehashed, key FDE44BFDD77EC45A.
const std::string kPublishedKey = "RWRaxH7X/Uvk/etgLk05NOsAT5aNTz1d5DjHD2R3s1/URq3vnQw6R790";
const std::string kPublishedSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RURaxH7X/Uvk/Q81zoW4nzVrc1gVOQF5PZwD9vxF7TEI6lYC1qvXP4oyPcBiF0QtMDzJZvMj3/M+rm1S0nhxQA0pNtVL3VNFJAg=\n"
    "trusted comment: timestamp:1745588000\tfile:1234abc\thashed\n"
    "bRVIYO+dSrQwLhTY6/kk/0qyIb7xrzPA7qq9RPIpOYBo9hnhL0L/IW5WLSiqaA9tSY+PjYjLJQ8GFqFfZyi4AA==\n";
const std::string kPublishedData = "1234abc\n";

// Made with the minisign tool 0.11 (Debian), legacy and prehashed, key BEDC42E1D619E8F6.
const std::string kToolKeyFile =
    "untrusted comment: minisign public key BEDC42E1D619E8F6\n"
    "RWT26BnW4ULcvpCcSvfPcLDDLSUFcliU9fcNP/PrhPI88LaWMgOKLcjv\n";
const std::string kToolData = "Torvane test package\n";
const std::string kToolLegacy =
    "untrusted comment: signature from minisign secret key\n"
    "RWT26BnW4ULcvuQgeHSKt45BqFtEhb8oSXGiZdFm7S2bZXmy6wLAQXj/CqInP3ppRq5oJyu6sduTdLXL0KspQJJBiEnRGJpD/wk=\n"
    "trusted comment: version:0.4.8 legacy\n"
    "RjO88jQP441Umyawlf4aMi1JJgaU2L6sswEZXIzJwHd1Ail8B0lzEo4QmZPKxy+Ni1HxUNFgS7heO2KlB2MXAQ==\n";
const std::string kToolHashed =
    "untrusted comment: signature from minisign secret key\n"
    "RUT26BnW4ULcvjBaHXPC9u43wMBhj2GZeAOjsXIucRGRRsof53/i9YysQxwFv8JqAkLyjkxNVR25bhuQWBd6mlZSKrLzClvs1gs=\n"
    "trusted comment: version:0.4.8\n"
    "I1PJLEuXfSQJ0knv3j8QumhIQfWSse8CkkBuhSnwuKR37KJxN857tTLrxbTWtKkuR9/qjUIy3ArOWV7LBBKuAQ==\n";

// Checks the verifier against signatures it did not make itself. Vectors signed by TestKey alone
// could share a misunderstanding of the format with the verifier.
TEST(Minisign, SignaturesOfTheMinisignToolVerify) {
    auto published = minisign::read_public_key(kPublishedKey);
    ASSERT_TRUE(published) << worded(published.error());
    auto verified = minisign::verify(*published, kPublishedSignature, kPublishedData);
    ASSERT_TRUE(verified) << worded(verified.error());
    EXPECT_EQ(verified->trusted_comment, "timestamp:1745588000\tfile:1234abc\thashed");
    EXPECT_TRUE(verified->prehashed);
    // One character differs, d in place of c, and the line break is kept.
    EXPECT_FALSE(minisign::verify(*published, kPublishedSignature, "1234abd\n"));

    // The tool's key is a two-line file, so it is wrapped in base64 to take the same way as the
    // configured key. The published key above is a bare key line and goes through read_public_key.
    auto tool = minisign::read_encoded_public_key(base64(kToolKeyFile));
    ASSERT_TRUE(tool) << worded(tool.error());
    auto legacy = minisign::verify(*tool, kToolLegacy, kToolData);
    ASSERT_TRUE(legacy) << worded(legacy.error());
    EXPECT_FALSE(legacy->prehashed);
    EXPECT_EQ(legacy->trusted_comment, "version:0.4.8 legacy");
    auto hashed = minisign::verify(*tool, kToolHashed, kToolData);
    ASSERT_TRUE(hashed) << worded(hashed.error());
    EXPECT_TRUE(hashed->prehashed);
    // Each key refuses the other's signatures.
    EXPECT_EQ(worded(minisign::verify(*published, kToolHashed, kToolData).error()),
              "Das Update ist mit einem anderen Schlüssel signiert.");
}

// One row of the table: how to spoil the signature file or the package, and the words the user
// must then read.
struct TamperCase {
    const char* name;
    // Receives the key and the good signature file. A case either alters the good file or signs
    // anew with the same key, so both damage and deliberate missigning can be expressed.
    std::function<std::string(const TestKey&, const std::string& good)> signature;
    std::string data;  // empty: the good package
    std::string error;
};

const std::string kPackage = "#!/bin/sh\necho installed\n";

// The index counts from zero: 0 is the untrusted comment, 1 the signature, 2 the trusted comment
// and 3 the global signature. A missing line throws from at instead of passing unnoticed.
std::string replaced_line(const std::string& text, std::size_t index, const std::string& line) {
    auto parts = lines(text);
    parts.at(index) = line;
    return joined(parts);
}

// The signature line's bytes with one changed.
std::string flipped_signature_byte(const std::string& good, std::size_t offset) {
    // Offsets count the decoded bytes: 0 and 1 are the marker, 2 to 9 the key id and 10 to 73 the
    // signature. Offset 2 therefore yields a foreign key id and offset 40 a broken signature.
    auto parts = lines(good);
    // Room for more than the 74 bytes a signature line decodes to; the vector is cut to the real
    // length below.
    std::vector<unsigned char> raw(100);
    std::size_t length = 0;
    sodium_base642bin(raw.data(), raw.size(), parts[1].data(), parts[1].size(), nullptr, &length, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    // Without this cut the zero bytes behind the decoded data would be encoded too and the line
    // would be refused for its length, not for the changed byte.
    raw.resize(length);
    // Flipping one bit always changes the byte, whatever value the random key produced.
    raw.at(offset) ^= 0x01;
    parts[1] = base64(std::string(raw.begin(), raw.end()));
    return joined(parts);
}

class Tampering : public ::testing::TestWithParam<TamperCase> {};

// Each case gets a fresh key, and the untouched signature must verify first. A refusal afterwards
// can then come from nothing but the case's own change.
TEST_P(Tampering, IsRefusedWithItsReason) {
    const TamperCase& c = GetParam();
    TestKey key;
    const std::string good = key.sign(kPackage, "version:0.4.8");
    auto public_key = minisign::read_encoded_public_key(key.setting());
    ASSERT_TRUE(public_key);
    ASSERT_TRUE(minisign::verify(*public_key, good, kPackage));
    // An empty data field stands for the good package, so an empty package cannot be expressed in
    // this table.
    auto result = minisign::verify(*public_key, c.signature(key, good), c.data.empty() ? kPackage : c.data);
    ASSERT_FALSE(result) << "accepted";
    EXPECT_EQ(worded(result.error()), c.error);
}

const std::string kInvalid = "Die Signatur des Updates ist ungültig.";
const std::string kUnreadable = "Die Signatur des Updates ist unlesbar.";
const std::string kNotMinisign = "Die Signatur des Updates ist keine minisign-Signatur.";

// The expected texts show which check refuses first. A changed package or a wrong marker makes the
// signature invalid, a changed id names another key, and a changed comment fails at the global
// signature after the main one has passed. Damage to the base64 or to the line layout is reported
// as unreadable or as no minisign signature.
INSTANTIATE_TEST_SUITE_P(
    Table, Tampering,
    ::testing::Values(
        TamperCase{"OneByteOfThePackage", [](const TestKey&, const std::string& g) { return g; },
                   "#!/bin/sh\necho installeD\n", kInvalid},
        TamperCase{"AppendedToThePackage", [](const TestKey&, const std::string& g) { return g; }, kPackage + "rm -rf /\n",
                   kInvalid},
        TamperCase{"TruncatedPackage", [](const TestKey&, const std::string& g) { return g; }, kPackage.substr(0, 10),
                   kInvalid},
        TamperCase{"LegacySignatureOfOtherData",
                   [](const TestKey& k, const std::string&) { return k.sign("other", "version:0.4.8", false); }, "",
                   kInvalid},
        TamperCase{"PrehashedMarkedLegacy",
                   [](const TestKey& k, const std::string&) { return k.sign(kPackage, "version:0.4.8", true, "Ed"); }, "",
                   kInvalid},
        TamperCase{"UnknownAlgorithm",
                   [](const TestKey& k, const std::string&) { return k.sign(kPackage, "version:0.4.8", true, "EX"); },
                   "", "Die Signatur des Updates nutzt ein unbekanntes Verfahren."},
        TamperCase{"OtherKeyId", [](const TestKey&, const std::string& g) { return flipped_signature_byte(g, 2); }, "",
                   "Das Update ist mit einem anderen Schlüssel signiert."},
        TamperCase{"SignatureBit", [](const TestKey&, const std::string& g) { return flipped_signature_byte(g, 40); }, "",
                   kInvalid},
        TamperCase{"OtherKeySameId",
                   [](const TestKey& k, const std::string&) { return TestKey(k.id).sign(kPackage, "version:0.4.8"); },
                   "", kInvalid},
        TamperCase{"TrustedCommentChanged",
                   [](const TestKey&, const std::string& g) { return replaced_line(g, 2, "trusted comment: version:0.4.9"); },
                   "", "Der signierte Kommentar des Updates ist ungültig."},
        TamperCase{"GlobalSignatureOfOtherComment",
                   [](const TestKey& k, const std::string& g) {
                       // Ed25519 is deterministic, so signing the same package again gives the
                       // same main signature. The borrowed fourth line covers that signature with
                       // 0.4.9 as the comment, and the comment is the sole mismatch.
                       return replaced_line(g, 3, lines(k.sign(kPackage, "version:0.4.9"))[3]);
                   },
                   "", "Der signierte Kommentar des Updates ist ungültig."},
        TamperCase{"TruncatedSignatureLine",
                   [](const TestKey&, const std::string& g) { return replaced_line(g, 1, lines(g)[1].substr(0, 60)); },
                   "", kUnreadable},
        TamperCase{"SignatureNotBase64",
                   [](const TestKey&, const std::string& g) { return replaced_line(g, 1, "!!" + lines(g)[1].substr(2)); },
                   "", kUnreadable},
        TamperCase{"GlobalSignatureTruncated",
                   [](const TestKey&, const std::string& g) { return replaced_line(g, 3, lines(g)[3].substr(0, 40)); },
                   "", "Die globale Signatur des Updates ist unlesbar."},
        TamperCase{"NoTrustedCommentPrefix",
                   [](const TestKey&, const std::string& g) { return replaced_line(g, 2, "comment: version:0.4.8"); }, "",
                   kNotMinisign},
        TamperCase{"ThreeLines",
                   [](const TestKey&, const std::string& g) {
                       // Removes the global signature line altogether, unlike the truncated case,
                       // which leaves a fourth line that cannot be decoded.
                       auto parts = lines(g);
                       parts.pop_back();
                       return joined(parts);
                   },
                   "", kNotMinisign},
        TamperCase{"Empty", [](const TestKey&, const std::string&) { return std::string(); }, "", kNotMinisign},
        TamperCase{"Garbage", [](const TestKey&, const std::string&) { return std::string(1 << 16, '\x7f'); }, "",
                   kNotMinisign}),
    [](const auto& info) { return info.param.name; });

// The refused settings are an empty one, a key line that is too short, a file of a single line, a
// key of the right length with an unknown marker, and text that is not base64. For the unknown
// marker, 2 + 40 bytes match the 42 of a real key, so the length cannot be what refuses it.
TEST(Minisign, PublicKeysMustBeMinisignKeys) {
    TestKey key;
    EXPECT_TRUE(minisign::read_encoded_public_key(key.setting()));
    for (const std::string& bad :
         {std::string(), base64("untrusted comment: x\nshort\n"), base64("just one line"),
          base64("untrusted comment: x\n" + base64("Xy" + std::string(40, 'a')) + "\n"), std::string("%%%")}) {
        EXPECT_FALSE(minisign::read_encoded_public_key(bad)) << bad;
    }
}

// --- endpoint and answer ---------------------------------------------------------------------

updater::Settings settings_for(const std::string& endpoint, const TestKey& key, const std::string& dir = "") {
    // The fields not set here keep their defaults. Target and arch are fixed rather than asked of
    // the platform, so that the filled endpoint equals kCheckPath. The empty default for dir suits
    // tests that never install.
    updater::Settings s;
    s.endpoint = endpoint;
    s.public_key = key.setting();
    s.target = "linux";
    s.arch = "x86_64";
    s.current = kRunning;
    s.download_dir = dir;
    return s;
}

// The configuration below names no time limit, yet the settings must carry 15 seconds.
TEST(UpdaterSettings, ComeFromTheConfigurationWithTheFifteenSecondLimit) {
    AppContext context;
    context.package.version = kRunning;
    context.config.plugins["updater"] = Json{
        {"endpoints", {"https://harrowdeck.example/desktop/update/{{target}}/{{arch}}/{{current_version}}"}},
        {"pubkey", "KEY"},
        {"windows", {{"installMode", "passive"}}}};
    auto s = updater::settings_from_context(context, "/tmp/x");
    ASSERT_TRUE(s) << worded(s.error());
    // The expected arch comes from platform_arch because settings_from_context takes it from the
    // machine, while the target is checked to be linux further down.
    EXPECT_EQ(updater::endpoint_url(*s),
              "https://harrowdeck.example/desktop/update/linux/" + updater::platform_arch() + "/" + build::kVersion);
    EXPECT_EQ(s->check_limit, 15000ms);
    EXPECT_EQ(s->install_mode, "passive");
    EXPECT_EQ(s->public_key, "KEY");
    EXPECT_EQ(updater::platform_target(), "linux");
    // Without an updater section the settings are an error, not a set of defaults.
    context.config.plugins.erase("updater");
    EXPECT_FALSE(updater::settings_from_context(context, "/tmp/x"));
}

TEST(UpdaterTransport, HttpsOrLoopbackHttpOnly) {
    const std::pair<const char*, bool> rows[] = {
        {"https://harrowdeck.example/x", true}, {"https://10.0.0.1/x", true},
        {"http://127.0.0.1:8001/x", true},      {"http://127.8.9.10/x", true},
        {"http://localhost/x", true},           {"http://[::1]:8/x", true},
        {"http://2130706433/x", true},          {"http://127.evil.example/x", false},
        {"http://harrowdeck.example/x", false}, {"http://localhost.example/x", false},
        {"ftp://127.0.0.1/x", false},           {"file:///tmp/x", false},
        {"not a url", false},                   {"http://10.0.0.1/x", false},
    };
    for (const auto& [url, allowed] : rows) EXPECT_EQ(updater::transport_allowed(url), allowed) << url;
}

// One answer of the update server and what read_answer must make of it: an offer, no update, or an
// error. With neither offered nor error set, the row expects a successful check that finds
// nothing.
struct AnswerCase {
    const char* name;
    int status;
    std::string body;
    std::optional<std::string> offered;  // the offered version, or no update
    std::string error;                   // when not empty: the check fails with it
};

// GoogleTest finds this function by its name and prints a case through it. Some bodies hold about
// 200,000 brackets and would otherwise flood the output.
void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class Answers : public ::testing::TestWithParam<AnswerCase> {};

// A complete offer apart from its version. The signature is a mere placeholder: read_answer wants
// one to be present, and it is checked against the package later.
Json offer(const std::string& version) {
    return Json{{"version", version}, {"notes", "Neu"}, {"pub_date", "2025-01-02T03:04:05Z"},
                {"url", "https://harrowdeck.example/p"}, {"signature", "sig"}};
}

// An offer that also carries arrays nested to `depth` levels, the answer object included.
std::string nested_offer(std::size_t depth, const std::string& version = "0.4.8") {
    // The closing brace is taken off, the arrays are added as one more member, and the brace is
    // put back. The object itself is the first level, so depth 3 adds two arrays: "extra":[[]].
    std::string text = offer(version).dump();
    text.pop_back();
    return text + R"(,"extra":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

// Compares against a fixed 0.4.7 rather than the version of this build, so the rows keep their
// meaning when the build's version moves on.
TEST_P(Answers, OnlyAStrictlyNewerVersionIsOffered) {
    const AnswerCase& c = GetParam();
    auto read = updater::read_answer(HttpResponse{c.status, std::nullopt, c.body}, *parse_semver("0.4.7"));
    // A failing row ends here, because the checks below read a value that a failed result does not
    // have.
    if (!c.error.empty()) {
        ASSERT_FALSE(read);
        EXPECT_EQ(worded(read.error()), c.error);
        return;
    }
    ASSERT_TRUE(read) << worded(read.error());
    // Asserted rather than expected: the fields below are read through the inner optional, which
    // must not be empty.
    ASSERT_EQ(read->has_value(), c.offered.has_value());
    if (c.offered) {
        EXPECT_EQ((*read)->version, *c.offered);
        EXPECT_EQ((*read)->current_version, "0.4.7");
        EXPECT_EQ((*read)->notes, "Neu");
        EXPECT_EQ((*read)->date, "2025-01-02T03:04:05Z");
        EXPECT_EQ((*read)->url, "https://harrowdeck.example/p");
        // The whole answer is kept beside the fields read from it, unknown members included,
        // because the page receives it as rawJson.
        EXPECT_EQ((*read)->raw, Json::parse(c.body));
    }
}

// The rows follow semantic version order. 0.4.10 beats 0.4.7 because 10 and 7 are compared as
// numbers, 0.4.7-rc.1 ranks below 0.4.7, and build metadata does not count. The nesting rows sit
// exactly at the limit, one above it and far beyond it.
INSTANTIATE_TEST_SUITE_P(
    Table, Answers,
    ::testing::Values(
        AnswerCase{"NoContent", 204, "", std::nullopt, ""},
        AnswerCase{"Newer", 200, offer("0.4.8").dump(), "0.4.8", ""},
        AnswerCase{"NewerMajor", 200, offer("1.0.0").dump(), "1.0.0", ""},
        AnswerCase{"NewerPrerelease", 200, offer("0.4.8-beta.1").dump(), "0.4.8-beta.1", ""},
        AnswerCase{"Same", 200, offer("0.4.7").dump(), std::nullopt, ""},
        AnswerCase{"SameWithBuild", 200, offer("0.4.7+build.5").dump(), std::nullopt, ""},
        AnswerCase{"Older", 200, offer("0.4.6").dump(), std::nullopt, ""},
        AnswerCase{"PrereleaseOfCurrent", 200, offer("0.4.7-rc.1").dump(), std::nullopt, ""},
        AnswerCase{"NumericNotText", 200, offer("0.4.10").dump(), "0.4.10", ""},
        AnswerCase{"NotJson", 200, "<html>", std::nullopt, "Die Antwort des Updateservers ist kein JSON-Objekt."},
        AnswerCase{"JsonArray", 200, "[1]", std::nullopt, "Die Antwort des Updateservers ist kein JSON-Objekt."},
        AnswerCase{"NestedToTheLimit", 200, nested_offer(kCallNestingLimit), "0.4.8", ""},
        AnswerCase{"NestedDeeper", 200, nested_offer(kCallNestingLimit + 1), std::nullopt,
                   "Die Antwort des Updateservers ist kein JSON-Objekt."},
        AnswerCase{"NestedFarDeeper", 200, nested_offer(100000), std::nullopt,
                   "Die Antwort des Updateservers ist kein JSON-Objekt."},
        AnswerCase{"NoVersion", 200, "{}", std::nullopt, "Die Antwort des Updateservers nennt keine Version."},
        AnswerCase{"BadVersion", 200, offer("v0.4.8").dump(), std::nullopt,
                   "Die Antwort des Updateservers nennt keine gültige Version."},
        AnswerCase{"PlainHttpPackage", 200,
                   [] {
                       // The version is newer and the rest is valid, so the refusal is due to the
                       // package address: plain http to a host that is not loopback.
                       auto o = offer("0.4.8");
                       o["url"] = "http://harrowdeck.example/p";
                       return o.dump();
                   }(),
                   std::nullopt, "Die Antwort des Updateservers nennt keine sichere Downloadadresse."},
        AnswerCase{"NoSignature", 200,
                   [] {
                       // The member is removed entirely, so the offer has nothing to verify the
                       // package with and must fail before any download.
                       auto o = offer("0.4.8");
                       o.erase("signature");
                       return o.dump();
                   }(),
                   std::nullopt, "Die Antwort des Updateservers enthält keine Signatur."},
        AnswerCase{"ServerError", 500, "{}", std::nullopt, "Der Updateserver antwortete mit dem HTTP-Status 500."},
        AnswerCase{"NotFound", 404, "", std::nullopt, "Der Updateserver antwortete mit dem HTTP-Status 404."}),
    [](const auto& info) { return info.param.name; });

// A valid signature alone is not enough: an older package with its genuine signature could
// otherwise be offered under a newer version number.
TEST(PackageVerification, TheTrustedCommentMustNameTheOfferedVersion) {
    TestKey key;
    updater::Offer offered;
    offered.version = "0.4.8";
    // The comment is split into fields, and one of them must equal version:0.4.8 exactly. 0.4.80
    // would pass a search for a prefix and xversion:0.4.8 a search for a substring, so both are
    // listed as refused.
    const std::pair<std::string, bool> rows[] = {
        {"version:0.4.8", true},
        {"timestamp:1\tfile:x\tversion:0.4.8", true},
        {"  version:0.4.8 ", true},
        {"version:0.4.80", false},
        {"version:0.4.7", false},
        {"xversion:0.4.8", false},
        {"version: 0.4.8", false},
        {"", false},
    };
    for (const auto& [comment, ok] : rows) {
        // The signature is good in every row, so the comment's content alone decides.
        offered.signature = key.sign(kPackage, comment);
        auto s = updater::verify_package(key.setting(), offered, kPackage);
        EXPECT_EQ(s.ok(), ok) << comment;
        if (!ok) {
            EXPECT_EQ(worded(s.error()), "Die Signatur des Updates gilt nicht für Version 0.4.8.") << comment;
        }
    }
}

// --- HTTP against a local server -------------------------------------------------------------

// A small HTTP/1.1 server on 127.0.0.1: one canned answer per path.
class TestServer {
public:
    // One canned answer. The constructor's defaults let a test write just the leading values, such
    // as {204, ""}.
    struct Route {
        Route(int status = 200, std::string body = {}, std::optional<std::size_t> announced = std::nullopt,
              std::chrono::milliseconds delay = std::chrono::milliseconds(0), std::string location = {})
            : status(status), body(std::move(body)), announced(announced), delay(delay), location(std::move(location)) {}
        int status = 200;
        std::string body;
        std::optional<std::size_t> announced;  // Content-Length; the body's size when not set
        std::chrono::milliseconds delay{0};
        // Sent as the Location header when not empty. It may be a full address or a bare path, so
        // both kinds of redirect can be served.
        std::string location;
    };

    TestServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The port stays zero, which lets the system pick a free one. Test programs running side
        // by side therefore do not collide.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // Binds to loopback alone, so the server cannot be reached from the network.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 16);
        // Asks the system which port it picked. The number arrives in network byte order and is
        // turned round below.
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last: the thread uses the socket at once, and origin must already know the port
        // when the constructor returns.
        thread_ = std::thread([this] { serve(); });
    }
    ~TestServer() {
        // The flag is set first, so that a delayed answer gives up its wait and the loop ends.
        // Shutting the socket down wakes a thread blocked in accept. The join then makes sure the
        // thread no longer touches the members when they are destroyed.
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void route(const std::string& path, Route r) {
        // The server thread looks routes up at the same time. A second call for the same path
        // replaces the earlier answer, which tests use to change the server between two requests.
        std::lock_guard guard(mutex_);
        routes_[path] = std::move(r);
    }
    // Returns a copy taken under the lock, so the caller can compare it while the server goes on
    // recording.
    std::vector<std::string> requests() {
        std::lock_guard guard(mutex_);
        return requests_;
    }

private:
    // Serves one connection after another. A delayed route holds up later requests until its wait
    // ends.
    void serve() {
        while (!stopping_) {
            // A negative result means that the destructor has shut the listening socket down, and
            // the thread ends.
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            std::string request;
            char buf[4096];
            // A request may arrive in several pieces, so reading goes on until the blank line
            // after the headers. Bodies are not read, since the client sends GET requests.
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(client, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, std::size_t(n));
            }
            // The path starts at index 4, behind "GET ", and substr throws when its start lies
            // beyond the end of the string.
            if (request.size() < 4) {  // a connection closed before its request
                ::close(client);
                continue;
            }
            // For "GET /p HTTP/1.1" the next blank is at index 6, so 6 - 4 = 2 characters from
            // index 4 are taken: "/p".
            std::string path = request.substr(4, request.find(' ', 4) - 4);
            Route r;
            {
                // The route is copied under the lock and the lock is freed before the wait and the
                // send. A test can thus change routes or read the requests while a slow answer is
                // pending.
                std::lock_guard guard(mutex_);
                requests_.push_back(path);
                auto it = routes_.find(path);
                if (it != routes_.end()) r = it->second;
                else r.status = 404;
            }
            // A bounded wait that ends early when the test is over or the client left.
            for (auto waited = 0ms; waited < r.delay && !stopping_; waited += 20ms) {
                // Looks at the connection without waiting and without taking data out. A result of
                // 0 means that the client has closed its side; with nothing to read the call
                // returns -1 and the wait goes on.
                char probe;
                if (::recv(client, &probe, 1, MSG_DONTWAIT | MSG_PEEK) == 0) break;
                std::this_thread::sleep_for(20ms);
            }
            std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nConnection: close\r\n";
            // A 204 carries no length. An announced length may exceed the body; the connection
            // then closes early and the client sees a transfer that broke off.
            if (r.status != 204) head += "Content-Length: " + std::to_string(r.announced.value_or(r.body.size())) + "\r\n";
            if (!r.location.empty()) head += "Location: " + r.location + "\r\n";
            std::string out = head + "\r\n" + r.body;
            (void)::send(client, out.data(), out.size(), MSG_NOSIGNAL);
            ::shutdown(client, SHUT_RDWR);
            ::close(client);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    // Atomic because the destructor sets it in the test's thread while the server thread reads it.
    std::atomic<bool> stopping_{false};
    // Guards routes_ and requests_, which the test and the server thread share.
    std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// The HTTP client of the updater's cases: in this process, or through the client's HTTP helper
// when the program runs with `--http-helper`.
bool through_helper = false;

// The same cases run over either client, so both must produce the same failures and texts. The
// helper client gets no in-process client to fall back on here.
std::shared_ptr<HttpClient> test_http() {
    return through_helper ? make_helper_http_client(HARROWDECK_HTTP_HELPER, nullptr) : make_qt_http_client();
}

// Stands in for starting a program: a launch is noted and reported as successful, but nothing
// runs. A test can then check what would have been started.
struct Launches {
    std::mutex mutex;
    std::vector<LaunchRequest> seen;
    // The returned function keeps a pointer to this object, so the Launches must outlive the
    // updater that holds it. The fixture owns one for the whole test.
    updater::Updater::Launcher launcher() {
        return [this](const LaunchRequest& r) {
            std::lock_guard guard(mutex);
            seen.push_back(r);
            return Outcome<void>{};
        };
    }
};

class UpdaterHttp : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep the folders of parallel runs and of different
        // tests apart.
        dir_ = std::filesystem::temp_directory_path() / ("harrowdeck-updater-" + std::to_string(::getpid()) + "-" +
                                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an aborted run with the same process id may have left. The folder is not
        // created here, so the updater has to make its own.
        std::filesystem::remove_all(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The updater uses the fixture's server as its endpoint, stores under dir_/update and hands
    // its launches to the recorder.
    updater::Updater make(const TestKey& key) {
        return updater::Updater(settings_for(server.origin() + "/desktop/update/{{target}}/{{arch}}/{{current_version}}",
                                             key, (dir_ / "update").string()),
                                test_http(), launches.launcher());
    }

    // The served package and the signed one are separate arguments. Equal texts make a good offer,
    // different ones a tampered package under a genuine signature. The announced length concerns
    // the package alone, not the answer of the check.
    void offer_package(const TestKey& key, const std::string& package, const std::string& signed_package,
                       std::optional<std::size_t> announced = std::nullopt) {
        Json answer = offer(kOffered);
        answer["url"] = server.origin() + "/p";
        // The trusted comment names the offered version, without which even an unchanged package
        // would be refused.
        answer["signature"] = key.sign(signed_package, "version:" + kOffered);
        server.route(kCheckPath, {200, answer.dump(), std::nullopt, 0ms, ""});
        server.route("/p", {200, package, announced, 0ms, ""});
    }

    TestServer server;
    Launches launches;
    std::filesystem::path dir_;
};

// What a request to a port nobody listens on fails with: the cause is the network's own text.
const std::string kRefused = "Der Server ist nicht erreichbar: Connection refused";

TEST_F(UpdaterHttp, AsksTheFilledEndpointAndReadsTheOffer) {
    TestKey key;
    offer_package(key, kPackage, kPackage);
    auto updater = make(key);
    auto found = updater.check();
    ASSERT_TRUE(found) << worded(found.error());
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, kOffered);
    // Exactly one request, to the path with all three placeholders filled in.
    EXPECT_EQ(server.requests(), std::vector<std::string>{kCheckPath});

    // Same path, new answer: a 204 means that there is no update, which is a success without an
    // offer.
    server.route(kCheckPath, {204, ""});
    auto none = updater.check();
    ASSERT_TRUE(none) << worded(none.error());
    EXPECT_FALSE(none->has_value());
}

TEST_F(UpdaterHttp, BadAnswersFailWithClearTexts) {
    TestKey key;
    auto updater = make(key);
    const std::string path = kCheckPath;
    // Two mebibytes of blanks exceed what a check accepts. The expected text shows that the size
    // is refused before the content is judged as JSON.
    server.route(path, {200, std::string(2 << 20, ' ')});
    EXPECT_EQ(worded(updater.check().error()), "Die Antwort ist größer als erlaubt.");
    server.route(path, {200, "not json"});
    EXPECT_EQ(worded(updater.check().error()), "Die Antwort des Updateservers ist kein JSON-Objekt.");
    // The redirect leads from loopback to plain http on another host, so the rule for endpoints
    // holds for redirect targets as well.
    server.route(path, {302, "", std::nullopt, 0ms, "http://harrowdeck.example/elsewhere"});
    EXPECT_EQ(worded(updater.check().error()), "Eine Weiterleitung zu einer unsicheren Adresse wurde abgelehnt.");
    // Nothing listens on this port.
    updater::Updater nowhere(settings_for("http://127.0.0.1:1/{{target}}", key), test_http());
    auto refused = nowhere.check();
    ASSERT_FALSE(refused);
    EXPECT_EQ(worded(refused.error()), kRefused);
    // Here the configured endpoint itself breaks the transport rule, which has its own text,
    // different from that of an unsafe redirect.
    updater::Updater plain(settings_for("http://harrowdeck.example/{{target}}", key), test_http());
    EXPECT_EQ(worded(plain.check().error()), "Der Updateendpunkt ist keine sichere Adresse.");
}

TEST_F(UpdaterHttp, AfterARedirectTheFailureNamesItsCause) {
    TestKey key;
    auto updater = make(key);
    const std::string path = kCheckPath;
    // Followed redirects still lead to the answer.
    server.route(path, {302, "", std::nullopt, 0ms, server.origin() + "/moved"});
    // The first redirect gives a full address, this one a bare path that has to be resolved
    // against the server.
    server.route("/moved", {301, "", std::nullopt, 0ms, "/final"});
    server.route("/final", {204, ""});
    auto followed = updater.check();
    ASSERT_TRUE(followed) << worded(followed.error());
    EXPECT_FALSE(followed->has_value());

    // Nothing listens where the redirect leads.
    server.route(path, {302, "", std::nullopt, 0ms, "http://127.0.0.1:1/gone"});
    auto refused = updater.check();
    ASSERT_FALSE(refused);
    EXPECT_EQ(worded(refused.error()), kRefused);

    // A loop, and a chain longer than five.
    server.route(path, {302, "", std::nullopt, 0ms, path});
    EXPECT_EQ(worded(updater.check().error()), "Der Server hat zu oft weitergeleitet.");
    // One redirect to /hop0 and seven from /hop0 to /hop7 make eight in a row. The 204 at the end
    // would be a success if the client followed them all.
    for (int i = 0; i < 7; ++i)
        server.route("/hop" + std::to_string(i), {307, "", std::nullopt, 0ms, "/hop" + std::to_string(i + 1)});
    server.route("/hop7", {204, ""});
    server.route(path, {302, "", std::nullopt, 0ms, "/hop0"});
    EXPECT_EQ(worded(updater.check().error()), "Der Server hat zu oft weitergeleitet.");

    // The status named is the final answer's.
    server.route(path, {302, "", std::nullopt, 0ms, "/missing"});
    // The 302 came first, but the text must name the 404 of the address it led to.
    EXPECT_EQ(worded(updater.check().error()), "Der Updateserver antwortete mit dem HTTP-Status 404.");

    // The download the same way.
    offer_package(key, kPackage, kPackage);
    // The check path was redirected above; offer_package has put a regular offer back, so this
    // check succeeds and yields an offer to download.
    auto found = updater.check();
    ASSERT_TRUE(found && found->has_value());
    // The offer keeps its package address, so changing the route now affects the download without
    // a new check.
    server.route("/p", {302, "", std::nullopt, 0ms, "http://127.0.0.1:1/p"});
    auto lost = updater.download(**found);
    ASSERT_FALSE(lost);
    EXPECT_EQ(worded(lost.error()), kRefused);
    server.route("/p", {302, "", std::nullopt, 0ms, "/p"});
    EXPECT_EQ(worded(updater.download(**found).error()), "Der Server hat zu oft weitergeleitet.");
}

TEST_F(UpdaterHttp, ASlowEndpointFailsAtTheTimeLimit) {
    TestKey key;
    auto updater = make(key);
    // Ten seconds are far beyond the limit of 300 ms, but the test does not last that long: the
    // server stops waiting once the client has closed the connection.
    server.route(kCheckPath, {204, "", std::nullopt, 10s});
    // The page's shorter limit applies; the answer comes at 10 s.
    auto slow = updater.check(300ms);
    ASSERT_FALSE(slow);
    EXPECT_EQ(worded(slow.error()), "Keine Antwort innerhalb von 0,3 Sekunden.");
}

// Follows a good package through check, download and install, down to the bytes, the modes and the
// environment of the launch.
TEST_F(UpdaterHttp, AVerifiedPackageIsStoredPrivatelyAndStartedWithTheWaitVariable) {
    TestKey key;
    offer_package(key, kPackage, kPackage);
    auto updater = make(key);
    auto found = updater.check();
    ASSERT_TRUE(found && found->has_value());
    std::optional<std::uint64_t> announced;
    std::uint64_t received = 0;
    // The first callback hears the announced length, the second the size of each piece as it
    // arrives. The pieces must add up to the length of the package, as a progress bar relies on.
    auto bytes = updater.download(**found, {[&](auto length) { announced = length; },
                                            [&](std::uint64_t piece) { received += piece; }});
    ASSERT_TRUE(bytes) << worded(bytes.error());
    EXPECT_EQ(*bytes, kPackage);
    EXPECT_EQ(announced, kPackage.size());
    EXPECT_EQ(received, kPackage.size());
    // A directory others may enter is closed first.
    std::filesystem::create_directories(dir_ / "update");
    ::chmod((dir_ / "update").c_str(), 0755);
    ASSERT_TRUE(updater.install(*bytes).ok());
    ASSERT_EQ(launches.seen.size(), 1u);
    const auto path = dir_ / "update" / "Torvane-Harrowdeck-Update";
    EXPECT_EQ(launches.seen[0].program, path.string());
    EXPECT_EQ(launches.seen[0].args, std::vector<std::string>{});
    // The started package is told this process's id, so that it can wait for the running client to
    // end before it replaces anything.
    EXPECT_EQ(launches.seen[0].environment,
              (std::vector<std::pair<std::string, std::string>>{{"HARROWDECK_WAIT_FOR_PID", std::to_string(::getpid())}}));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask removes the file type bits. What remains is read, write and execute for the owner
    // and nothing for anybody else; the folder, which was 0755 before, must end up the same.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((dir_ / "update").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kPackage);
    // A second install replaces the earlier file.
    ASSERT_TRUE(updater.install(*bytes).ok());
}

// One row: what the server sends, what the signature was made for, the length announced for it,
// and how the failure text begins.
struct BadPackageCase {
    const char* name;
    std::string served;
    std::string signed_text;
    std::optional<std::size_t> announced;
    std::string error;
};

// Combines the server and the launch recorder of UpdaterHttp with a table of cases.
class BadPackages : public UpdaterHttp, public ::testing::WithParamInterface<BadPackageCase> {};

// The check itself succeeds in every row, because the offer is well formed. The refusal must come
// from the download, before anything is stored or launched.
TEST_P(BadPackages, AreNeverStoredOrRun) {
    const BadPackageCase& c = GetParam();
    TestKey key;
    offer_package(key, c.served, c.signed_text, c.announced);
    auto updater = make(key);
    auto found = updater.check();
    ASSERT_TRUE(found && found->has_value());
    auto bytes = updater.download(**found);
    ASSERT_FALSE(bytes) << "a bad package passed";
    // The transport's own words follow a colon.
    EXPECT_EQ(worded(bytes.error()).substr(0, c.error.size()), c.error) << worded(bytes.error());
    EXPECT_TRUE(launches.seen.empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "update" / "Torvane-Harrowdeck-Update"));
}

// The second row announces 35 bytes for a package of 25, so the connection closes ten short. The
// third announces 2^40 bytes but sends 25; its text about the size, instead of a broken transfer,
// shows that the announced length alone is enough for a refusal.
INSTANTIATE_TEST_SUITE_P(
    Table, BadPackages,
    ::testing::Values(
        BadPackageCase{"Tampered", "#!/bin/sh\necho pwned\n", kPackage, std::nullopt, kInvalid},
        BadPackageCase{"ShorterThanAnnounced", kPackage, kPackage, kPackage.size() + 10,
                       "Die Übertragung brach ab: "},
        BadPackageCase{"TooLarge", kPackage, kPackage, std::size_t(1) << 40, "Die Antwort ist größer als erlaubt."}),
    [](const auto& info) { return info.param.name; });

TEST_F(UpdaterHttp, AnOfferSignedWithAnotherKeyIsNeverRun) {
    // Both keys carry the default id, so the id check cannot tell them apart and the signature
    // itself has to fail.
    TestKey key, other;
    offer_package(other, kPackage, kPackage);
    auto updater = make(key);
    auto found = updater.check();
    ASSERT_TRUE(found && found->has_value());
    auto bytes = updater.download(**found);
    ASSERT_FALSE(bytes);
    EXPECT_TRUE(launches.seen.empty());
}

// --- HTTP in the client's helper process --------------------------------------------------------

// True when this test process has no child at all, ended or not.
bool no_child_left() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

class HttpHelper : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("harrowdeck-http-helper-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // A stand-in helper: a shell script with this body.
    std::string fake_helper(const std::string& name, const std::string& body) {
        const auto path = dir_ / name;
        // The stream is a temporary and closes at the end of this statement. The script is thus
        // complete and no longer open for writing when it is started; Linux refuses to execute a
        // file that is.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path.string();
    }

    TestServer server;
    std::filesystem::path dir_;
};

TEST_F(HttpHelper, CarriesTheAnswerItsLengthAndItsProgressIntact) {
    std::string body;
    // Since 7 is odd, i * 7 % 256 runs through all 256 byte values, zero and line breaks included.
    // At 300 KiB the body is also too large for a single read of a pipe.
    for (int i = 0; i < 300 * 1024; ++i) body.push_back(char(i * 7 % 256));
    server.route("/bytes", {200, body});
    HttpRequest request;
    request.url = server.origin() + "/bytes";
    std::optional<std::uint64_t> announced;
    std::uint64_t pieces = 0;
    request.on_headers = [&](std::optional<std::uint64_t> length) { announced = length; };
    request.on_piece = [&](std::uint64_t piece) { pieces += piece; };
    auto got = make_helper_http_client(HARROWDECK_HTTP_HELPER, nullptr)->get(request);
    ASSERT_TRUE(got) << worded(got.error());
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->content_length, body.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print both bodies.
    EXPECT_TRUE(got->body == body);
    EXPECT_EQ(announced, body.size());
    EXPECT_EQ(pieces, body.size());
    EXPECT_TRUE(no_child_left());
}

TEST_F(HttpHelper, AsksTheClientBeforeEachRedirect) {
    server.route("/from", {302, "", std::nullopt, 0ms, "/to"});
    server.route("/to", {204, ""});
    // The decision is made in the client's process although the helper does the transfer, so the
    // question has to cross to the client and the answer back. Both answers are tried.
    for (bool allowed : {false, true}) {
        HttpRequest request;
        request.url = server.origin() + "/from";
        std::vector<std::string> asked;
        // The address asked about is complete, although the server sent the bare path "/to". The
        // callback can then judge the scheme and the host.
        request.allow_redirect = [&](const std::string& address) {
            asked.push_back(address);
            return allowed;
        };
        auto got = make_helper_http_client(HARROWDECK_HTTP_HELPER, nullptr)->get(request);
        EXPECT_EQ(asked, std::vector<std::string>{server.origin() + "/to"});
        if (allowed) {
            ASSERT_TRUE(got) << worded(got.error());
            EXPECT_EQ(got->status, 204);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().kind, FailureKind::UnsafeRedirect);
        }
    }
    EXPECT_TRUE(no_child_left());
}

TEST_F(HttpHelper, ACancelEndsTheRequestAndTheHelperAtOnce) {
    server.route("/slow", {204, "", std::nullopt, 10s});
    std::atomic<bool> cancel{false};
    HttpRequest request;
    request.url = server.origin() + "/slow";
    request.cancel = &cancel;
    // Sets the flag from a second thread, because get blocks this one until the request has ended.
    std::thread canceller([&] {
        std::this_thread::sleep_for(300ms);
        cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    auto got = make_helper_http_client(HARROWDECK_HTTP_HELPER, nullptr)->get(request);
    // Joined before the first assertion: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the program.
    canceller.join();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, FailureKind::RequestCancelled);
    // The server would answer after 10 seconds, so anything under 5 proves that the cancel ended
    // the request, with slack for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(no_child_left());
}

// A helper that ends, breaks the frames, hangs or stops reporting is a failure in the client's
// words, never a hang or a child left behind; the client's own limits end it.
TEST_F(HttpHelper, AHelperThatFailsEndsTheRequestWithAFailure) {
    // Takes the request line, then writes one frame: a letter for its kind followed by eight
    // bytes, here all zero.
    constexpr const char* kHead = "read line; printf 'H\\0\\0\\0\\0\\0\\0\\0\\0'";
    struct Case {
        const char* name;
        std::string body;
        // The first is the limit for the whole request, the second for a pause without any report.
        // Each row sets one of them.
        std::optional<std::chrono::milliseconds> time_limit, stall_limit;
        std::string expected;
    };
    const std::string ended = "Die Übertragung brach ab: Das HTTP-Hilfsprogramm endete ohne Antwort.";
    const std::string unreadable = "Die Übertragung brach ab: Das HTTP-Hilfsprogramm antwortete unlesbar.";
    // The eight bytes behind the letter give a length, lowest byte first. In body-beyond-limit the
    // third byte is octal 040, or 32, which makes 32 * 65536 = 2 MiB against the 1 MiB allowed
    // below. The exec puts sleep in the shell's place, so ending the helper leaves no grandchild
    // behind.
    const Case cases[] = {
        {"ends", "exit 0", 2s, std::nullopt, ended},
        {"ends-after-headers", kHead, 2s, std::nullopt, ended},
        {"unknown-frame", "read line; printf 'Z\\0\\0\\0\\0\\0\\0\\0\\0'; exec sleep 30", 2s, std::nullopt, unreadable},
        {"body-beyond-limit", "read line; printf 'B\\0\\0\\040\\0\\0\\0\\0\\0'; exec sleep 30", 2s, std::nullopt,
         "Die Antwort ist größer als erlaubt."},
        {"unreadable-answer", "read line; printf 'A\\02\\0\\0\\0\\0\\0\\0\\0{}'; exec sleep 30", 2s, std::nullopt,
         unreadable},
        // The check's limit is the whole time the request may take.
        {"hangs", "read line; exec sleep 30", 200ms, std::nullopt, "Keine Antwort innerhalb von 0,2 Sekunden."},
        // A download has no overall limit; a helper that reports nothing for the stall limit
        // is ended like a server that sends nothing.
        {"stops-reporting", std::string(kHead) + "; exec sleep 30", std::nullopt, 200ms,
         "Der Server hat 0,2 Sekunden lang keine Daten gesendet."},
        {"stops-at-once", "exec sleep 30", std::nullopt, 200ms,
         "Der Server hat 0,2 Sekunden lang keine Daten gesendet."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        request.url = server.origin() + "/";
        request.time_limit = c.time_limit;
        request.stall_limit = c.stall_limit;
        // One mebibyte, the bound that the oversized frame above must exceed.
        request.max_body = 1 << 20;
        const auto start = std::chrono::steady_clock::now();
        auto got = make_helper_http_client(fake_helper(c.name, c.body), nullptr)->get(request);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(got);
        EXPECT_EQ(worded(got.error()), c.expected);
        // Well before the helper's own end (30 s), and without a grace beyond the limit.
        EXPECT_LT(took, 3s);
        EXPECT_TRUE(no_child_left());
    }
}

// A client whose helper is gone, or no longer a program, runs the request itself.
TEST_F(HttpHelper, WithoutItsHelperTheClientRunsTheRequestItself) {
    // Answers 204 without any network. The server has no route for /here and would answer 404, so
    // a 204 proves that this client was asked.
    struct InProcess final : HttpClient {
        std::vector<std::string> asked;
        Outcome<HttpResponse> get(const HttpRequest& request) override {
            asked.push_back(request.url);
            return HttpResponse{204, std::nullopt, {}};
        }
    };
    const std::string not_a_program = fake_helper("not-a-program", "exit 0");
    // The script is valid but lacks the execute permission, so starting it fails just as for a
    // missing file.
    std::filesystem::permissions(not_a_program,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    for (const std::string& helper : {(dir_ / "missing").string(), not_a_program}) {
        SCOPED_TRACE(helper);
        auto in_process = std::make_shared<InProcess>();
        HttpRequest request;
        request.url = server.origin() + "/here";
        auto got = make_helper_http_client(helper, in_process)->get(request);
        ASSERT_TRUE(got) << worded(got.error());
        EXPECT_EQ(got->status, 204);
        EXPECT_EQ(in_process->asked, std::vector<std::string>{request.url});
        EXPECT_TRUE(no_child_left());
    }
}

// What is encoded must decode to the same values, including a letter outside ASCII, an empty
// header value and a limit that was not set.
TEST(HttpExchange, RequestsAndFailuresCrossTheWireUnchanged) {
    HttpRequest request;
    request.url = "https://example.test/a?b=ü";
    request.headers = {{"Accept", "application/json"}, {"X-Empty", ""}};
    request.time_limit = 1500ms;
    request.max_body = 7;
    const auto back = http_exchange::decode_request(http_exchange::encode_request(request));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->url, request.url);
    EXPECT_EQ(back->headers, request.headers);
    EXPECT_EQ(back->time_limit, request.time_limit);
    // A limit that is absent must stay absent. Read back as zero, it would end a request at once.
    EXPECT_EQ(back->stall_limit, std::nullopt);
    EXPECT_EQ(back->max_body, 7u);

    const Failure failure{FailureKind::ServerStalled, "ä detail", 2500ms};
    const auto failure_back = http_exchange::decode_failure(http_exchange::encode_failure(failure));
    ASSERT_TRUE(failure_back);
    EXPECT_EQ(failure_back->kind, failure.kind);
    EXPECT_EQ(failure_back->detail, failure.detail);
    EXPECT_EQ(failure_back->limit, failure.limit);

    // Refused lines: no text at all, missing members, an array in place of the object, a number as
    // the address, a header without its value and a negative size.
    for (const char* line : {"", "{}", "[]", R"({"url":1,"headers":[],"max_body":1})",
                             R"({"url":"u","headers":[["a"]],"max_body":1})", R"({"url":"u","headers":[],"max_body":-1})"})
        EXPECT_FALSE(http_exchange::decode_request(line)) << line;
    // A kind outside the known values is refused and never cast to a FailureKind that does not
    // exist.
    for (const char* payload : {"", R"({"kind":-1})", R"({"kind":100000})", R"({"kind":"x"})"})
        EXPECT_FALSE(http_exchange::decode_failure(payload)) << payload;

    // Either is refused when nested deeper than any outside JSON is read.
    const std::string deep = std::string(kCallNestingLimit, '[') + std::string(kCallNestingLimit, ']') + "}";
    EXPECT_FALSE(http_exchange::decode_request(R"({"url":"u","headers":[],"max_body":1,"x":)" + deep));
    EXPECT_FALSE(http_exchange::decode_failure(R"({"kind":1,"x":)" + deep));
}

}  // namespace
}  // namespace harrowdeck::fw


// --- the facilities on the started client ----------------------------------------------------

namespace harrowdeck::testing_client {
namespace {

using namespace std::chrono_literals;
using fw::TestKey;
using fw::TestServer;

// The client with its updater pointed at the test server and the test key; packages go to
// a cache folder of the test's own.
class UpdaterFacility : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = std::filesystem::temp_directory_path() /
                ("harrowdeck-facility-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_ / "cache");
        ::setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
        // The callback changes the configuration while the client is being built, so the updater
        // reads the test's endpoint and key from the beginning.
        client_ = std::make_unique<Client>(std::set<std::string>{}, [this](fw::AppContext& context) {
            context.config.plugins["updater"]["endpoints"] =
                Json::array({server_.origin() + "/desktop/update/{{target}}/{{arch}}/{{current_version}}"});
            context.config.plugins["updater"]["pubkey"] = key_.setting();
        });
        // The client reads its record from other threads too, so the HTTP client is put in under
        // the record's mutex.
        std::lock_guard guard(client_->record().mutex);
        client_->record().http = fw::test_http();
    }
    void TearDown() override {
        // The client goes first, so that nothing still uses the cache folder when it is deleted,
        // and before the server it talks to.
        client_.reset();
        std::filesystem::remove_all(home_);
    }

    std::string marker() const { return (home_ / "ran.txt").string(); }

    // Whether the marker file appears within 10 seconds.
    bool marker_appears() const {
        // 500 rounds of 20 ms make the 10 seconds. The installer runs as a process of its own, so
        // the file may come after the command's answer.
        for (int i = 0; i < 500; ++i) {
            if (std::filesystem::exists(marker())) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // An installer that writes the process it was told to wait for into the marker file; the
    // file appears whole, once written.
    void offer(bool tampered = false) {
        // Writing to a .part file and renaming it within the same folder makes the marker appear
        // in one step. A reader that sees it never finds it half written.
        script_ = "#!/bin/sh\nprintf '%s' \"$HARROWDECK_WAIT_FOR_PID\" > '" + marker() + ".part' && mv '" + marker() +
                  ".part' '" + marker() + "'\n";
        const std::string& script = script_;
        Json answer{{"version", fw::kOffered},
                    {"notes", "Neu"},
                    {"pub_date", "2026-12-01"},
                    {"url", server_.origin() + "/pkg"},
                    {"signature", key_.sign(script, "version:" + fw::kOffered)}};
        server_.route(fw::kCheckPath, {200, answer.dump()});
        server_.route("/pkg", {200, tampered ? script + "echo more\n" : script});
    }

    std::vector<Json> progress() {
        std::vector<Json> out;
        for (const auto& e : client_->emits())
            if (e.event == "harrowdeck://update-progress") {
                // Progress must go to the update window and to no other.
                EXPECT_EQ(e.label, "update");
                out.push_back(e.payload);
            }
        return out;
    }

    TestServer server_;
    TestKey key_;
    // Kept because its size is compared with the length that the Started event reports.
    std::string script_;
    std::filesystem::path home_;
    std::unique_ptr<Client> client_;
};

TEST_F(UpdaterFacility, CheckThenInstallRunsTheVerifiedPackageAndEndsTheClient) {
    offer();
    Answer found = client_->invoke("update", "plugin:updater|check", R"({"timeout":15000})").get();
    ASSERT_TRUE(found.ok) << found.value;
    EXPECT_EQ(found.value.at("currentVersion"), build::kVersion);
    EXPECT_EQ(found.value.at("version"), fw::kOffered);
    EXPECT_EQ(found.value.at("body"), "Neu");
    EXPECT_EQ(found.value.at("date"), "2026-12-01");
    EXPECT_EQ(found.value.at("rawJson").at("url"), server_.origin() + "/pkg");
    // The id under which the client remembers the offer. The later commands name the update by it
    // and never pass an address or a signature of their own.
    const auto rid = found.value.at("rid").get<std::uint64_t>();

    // An id that was not handed out is refused, and the real offer stays usable for the call that
    // follows.
    Answer unknown = client_->invoke("update", "plugin:updater|download_and_install",
                                     Json{{"rid", rid + 1}}.dump()).get();
    EXPECT_EQ(unknown.value, "Dieses Update wird nicht mehr angeboten.");

    Answer installed = client_->invoke("update", "plugin:updater|download_and_install", Json{{"rid", rid}}.dump()).get();
    ASSERT_TRUE(installed.ok) << installed.value;
    auto events = progress();
    // Started, one or more Progress events and Finished, in this order. How many pieces there are
    // depends on the network, so just the lower bound is fixed.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", script_.size()}}}}));
    EXPECT_EQ(events.back(), (Json{{"event", "Finished"}}));
    std::uint64_t received = 0;
    // Starts at 1 and stops before the last index, which leaves out Started and Finished.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].at("event"), "Progress");
        received += events[i].at("data").at("chunkLength").get<std::uint64_t>();
    }
    EXPECT_EQ(received, events.front().at("data").at("contentLength").get<std::uint64_t>());
    // The installer ran, told to wait for this process; the client asked to end with 0.
    ASSERT_TRUE(marker_appears());
    std::ifstream in(marker());
    // The marker holds what the script found in its environment, so this also proves that the
    // variable reaches a process that was really started.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::to_string(::getpid()));
    std::lock_guard guard(client_->record().mutex);
    EXPECT_EQ(client_->record().exit_code, 0);
    // The installer takes over from here, so the client ends with 0 but must not ask for a restart
    // of itself.
    EXPECT_FALSE(client_->record().restart_requested);
}

// An answer nested 100,000 deep (200 KB) is refused before anything copies it.
TEST_F(UpdaterFacility, ADeeplyNestedAnswerIsAnErrorLikeAnyUnreadableOne) {
    server_.route(fw::kCheckPath, {200, fw::nested_offer(100000, fw::kOffered)});
    Answer refused = client_->invoke("update", "plugin:updater|check", R"({"timeout":15000})").get();
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "Die Antwort des Updateservers ist kein JSON-Objekt.");
}

TEST_F(UpdaterFacility, ATamperedPackageIsRefusedRunsNothingAndKeepsTheClient) {
    offer(true);
    Answer found = client_->invoke("update", "plugin:updater|check", "{}").get();
    ASSERT_TRUE(found.ok) << found.value;
    Answer refused = client_->invoke("update", "plugin:updater|download_and_install",
                                     Json{{"rid", found.value.at("rid")}}.dump()).get();
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "Die Signatur des Updates ist ungültig.");
    // The bytes arrive before the signature can be judged, so Started and Progress events are
    // allowed. Finished would tell the page that the package was accepted.
    for (const auto& e : progress()) EXPECT_NE(e.at("event"), "Finished");
    // Nothing was stored, so nothing can have been started.
    EXPECT_FALSE(std::filesystem::exists(marker()));
    EXPECT_FALSE(std::filesystem::exists(home_ / "cache" / "example.torvane.harrowdeck" / "update" /
                                         "Torvane-Harrowdeck-Update"));
    std::lock_guard guard(client_->record().mutex);
    // The client must go on running after a refusal, so no exit may have been asked for.
    EXPECT_FALSE(client_->record().exit_code.has_value());
}

TEST_F(UpdaterFacility, DownloadAndInstallAlsoRunAsTwoSteps) {
    offer();
    Answer found = client_->invoke("update", "plugin:updater|check", "{}").get();
    ASSERT_TRUE(found.ok) << found.value;
    const std::string rid = Json{{"rid", found.value.at("rid")}}.dump();
    // Knowing the offer is not enough for install: a package has to have been downloaded and
    // verified for it first.
    Answer early = client_->invoke("update", "plugin:updater|install", rid).get();
    EXPECT_EQ(early.value, "Dieses Update wurde noch nicht geladen.");
    // The id is given as text. The refusal names the argument and the type that was expected.
    Answer bad = client_->invoke("update", "plugin:updater|download", R"({"rid":"1"})").get();
    EXPECT_EQ(bad.value, "invalid args `rid` for command `download`: expected an unsigned integer");
    Answer loaded = client_->invoke("update", "plugin:updater|download", rid).get();
    ASSERT_TRUE(loaded.ok) << loaded.value;
    EXPECT_EQ(progress().back(), (Json{{"event", "Finished"}}));
    EXPECT_FALSE(std::filesystem::exists(marker())) << "a download alone runs nothing";
    {
        // The inner block frees the record's mutex before the next command is sent, since the
        // client needs it to note what that command does.
        std::lock_guard guard(client_->record().mutex);
        EXPECT_FALSE(client_->record().exit_code.has_value());
    }
    Answer installed = client_->invoke("update", "plugin:updater|install", rid).get();
    ASSERT_TRUE(installed.ok) << installed.value;
    EXPECT_TRUE(marker_appears());
    std::lock_guard guard(client_->record().mutex);
    EXPECT_EQ(client_->record().exit_code, 0);
}

TEST_F(UpdaterFacility, OnlyLocalPagesReachTheUpdaterAndTheRestart) {
    // The page labelled main gets the same words as for a command that does not exist, while the
    // same commands work from the update page.
    Answer refused = client_->invoke("main", "plugin:updater|check", "{}").get();
    EXPECT_EQ(refused.value, "plugin:updater|check not allowed. Command not found");
    refused = client_->invoke("main", "plugin:process|restart", "{}").get();
    EXPECT_EQ(refused.value, "plugin:process|restart not allowed. Command not found");
    // Opening addresses is refused for each of these labels, the update page included, and the
    // list of opened addresses must stay empty.
    for (const char* label : {"main", "update", "overlay"}) {
        Answer opener = client_->invoke(label, "plugin:opener|open_url", R"({"url":"https://example.org/"})").get();
        EXPECT_EQ(opener.value, "plugin:opener|open_url not allowed. Command not found") << label;
    }
    EXPECT_TRUE(client_->record().opened.empty());

    Answer restarted = client_->invoke("update", "plugin:process|restart", "{}").get();
    // A restart answers with null. It ends with code 0 like an install, and the restart flag is
    // what tells the two apart.
    EXPECT_EQ(restarted.value, nullptr);
    std::lock_guard guard(client_->record().mutex);
    EXPECT_EQ(client_->record().exit_code, 0);
    EXPECT_TRUE(client_->record().restart_requested);
}

// Calls the plugin's handler directly, because through invoke the pages' permissions would refuse
// the command before the address is looked at.
TEST(OpenerFacility, OpensWebMailAndPhoneAddressesWithTheDefaultHandlerOnly) {
    Client client;
    const fw::Plugin opener = fw::opener_plugin();
    struct Row {
        std::string arguments;
        bool ok;
        std::string answer;  // the opened address or the refusal
    };
    const Row rows[] = {
        {R"({"url":"HTTPS://Example.org"})", true, "https://example.org/"},
        {R"({"url":"mailto:a@b.example"})", true, "mailto:a@b.example"},
        {R"({"url":"tel:+4930123"})", true, "tel:+4930123"},
        {R"({"url":"file:///etc/passwd"})", false, "Not allowed to open url"},
        {R"j({"url":"javascript:alert(1)"})j", false, "Not allowed to open url"},
        {R"({"url":"no url"})", false, "Not allowed to open url"},
        {R"({"url":"https://example.org/","with":"firefox"})", false, "Not allowed to open with a named application"},
        {R"({"href":"https://example.org/"})", false, "invalid args `url` for command `open_url`: expected a string"},
    };
    for (const Row& row : rows) {
        std::promise<Answer> answer;
        // The responder holds a reference to the promise of this round. Waiting for the future
        // below keeps the promise alive until the answer has been set.
        fw::Invocation call{"plugin:opener|open_url", row.arguments, false, "main", "main", {},
                            fw::Responder([&](bool ok, const std::string& json) {
                                answer.set_value({ok, Json::parse(json), {}});
                            })};
        // Emptied for each row, so that an address opened by an earlier row cannot count for this
        // one.
        client.record().opened.clear();
        opener.commands(client.app(), "open_url", call);
        Answer got = answer.get_future().get();
        EXPECT_EQ(got.ok, row.ok) << row.arguments;
        if (row.ok) {
            EXPECT_EQ(client.record().opened, std::vector<std::string>{row.answer});
        } else {
            EXPECT_EQ(got.value, row.answer);
            EXPECT_TRUE(client.record().opened.empty());
        }
    }
}

}  // namespace
}  // namespace harrowdeck::testing_client

int main(int argc, char** argv) {
    // The flag is taken out before GoogleTest sees the arguments. The loop ends at the first
    // match, because argc and the positions behind it have changed.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--http-helper") {
            harrowdeck::fw::through_helper = true;
            // Moves the later arguments one place to the left, together with the null pointer that
            // ends the list. With the flag at index 1 of 3 arguments, entries 2 and 3 move to 1
            // and 2, and argc becomes 2.
            std::copy(argv + i + 1, argv + argc + 1, argv + i);
            --argc;
            break;
        }
    // Qt Network needs an application object, and it has to exist for as long as the tests run. It
    // keeps a reference to argc, which lives until main returns.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // libsodium must be initialised before the first key is made. A negative result is a failure,
    // while 1 merely says that it had been initialised already.
    if (sodium_init() < 0) return 1;
    return RUN_ALL_TESTS();
}
