// The Unicode services of the URL parsers through ICU.

#include "framework/url/unicode_support.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>

#include <climits>
#include <cstdint>

namespace harrowdeck::url::detail {
namespace {

// Opened on first use and kept for the life of the process. A failed opening is kept as well, as
// null, and every later conversion is then refused.
const UIDNA* uts46() {
    // CheckBidi and CheckJoiners on, nontransitional; CheckHyphens, UseSTD3ASCIIRules and
    // VerifyDnsLength are off (their errors are ignored below, ICU cannot disable them).
    static const UIDNA* const idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* created = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                             UIDNA_NONTRANSITIONAL_TO_ASCII |
                                             UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                         &status);
        return U_SUCCESS(status) ? created : nullptr;
    }();
    return idna;
}

}  // namespace

std::optional<std::string> uts46_to_ascii(const std::string& utf8) {
    const UIDNA* idna = uts46();
    // ICU takes sizes as int32_t. At the limit of 268435455 bytes the buffer below has 1073741884,
    // which still fits.
    if (idna == nullptr || utf8.size() > static_cast<size_t>(INT32_MAX / 8)) return std::nullopt;
    constexpr uint32_t kIgnoredErrors =
        UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
        UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    std::string out(utf8.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length = uidna_nameToASCII_UTF8(
            idna, utf8.data(), static_cast<int32_t>(utf8.size()), out.data(),
            static_cast<int32_t>(out.size()), &info, &status);
        // On overflow ICU returns the full length it needs, so the second attempt gets that much
        // plus one byte for the terminator. A second overflow counts as a failure.
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && length > 0) {
            out.assign(static_cast<size_t>(length) + 1, '\0');
            continue;
        }
        // ICU reports a bad domain name in info.errors while the status stays a success, so both
        // are tested.
        if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) return std::nullopt;
        out.resize(static_cast<size_t>(length));
        // The result is handed out as ASCII, so one byte outside that range refuses the whole
        // name. The cast matters where char is signed, since such bytes would be negative there.
        for (char ch : out)
            if (static_cast<unsigned char>(ch) >= 0x80) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

bool is_id_start(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START); }

bool is_id_continue(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE); }

}  // namespace harrowdeck::url::detail
