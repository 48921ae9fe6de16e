// The Unicode services of the URL parsers on Windows: the ICU that Windows 10 (1903 and
// later) ships as icu.dll in the system folder, loaded when first needed. Where the system
// has none, a host that is not ASCII is refused and group names are ASCII identifiers.

#include "framework/url/unicode_support.h"

#include <windows.h>

#include <climits>
#include <cstdint>

namespace harrowdeck::url::detail {
namespace {

// The few declarations of the ICU C interface used here (ICU's uidna.h and uchar.h).
struct Uts46;
// Passed to ICU by pointer, so the order and width of the fields must match ICU's own struct. They
// add up to 16 bytes without padding: 2 + 1 + 1 + 4 + 4 + 4.
struct Uts46Info {
    std::int16_t size;
    std::int8_t is_transitional_different;
    std::int8_t reserved_b3;
    std::uint32_t errors;
    std::int32_t reserved_i2;
    std::int32_t reserved_i3;
};
using ErrorCode = int;
// ICU status codes are signed: values above zero are errors, zero is success and negative values
// are warnings. The tests below therefore compare with > and <= instead of testing for equality.
constexpr ErrorCode kZeroError = 0;
constexpr ErrorCode kBufferOverflowError = 15;
constexpr std::uint32_t kCheckBidi = 4, kCheckContextJ = 8, kNontransitionalToAscii = 0x10,
                        kNontransitionalToUnicode = 0x20;
constexpr std::uint32_t kErrorEmptyLabel = 1, kErrorLabelTooLong = 2, kErrorDomainNameTooLong = 4,
                        kErrorLeadingHyphen = 8, kErrorTrailingHyphen = 0x10, kErrorHyphen34 = 0x20;
constexpr int kPropertyIdContinue = 15, kPropertyIdStart = 16;

using OpenUts46 = Uts46* (*)(std::uint32_t options, ErrorCode* status);
using NameToAscii = std::int32_t (*)(const Uts46* idna, const char* name, std::int32_t length, char* dest,
                                     std::int32_t capacity, Uts46Info* info, ErrorCode* status);
using HasBinaryProperty = std::int8_t (*)(std::int32_t c, int property);

// A null member means that the service is unavailable. The two services are independent: the
// property lookup can work while idna is null.
struct SystemIcu {
    const Uts46* idna = nullptr;
    NameToAscii name_to_ascii = nullptr;
    HasBinaryProperty has_binary_property = nullptr;
};

template <class Function>
Function function_of(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Loads the library once, on the first call from any thread, since the initialization of a local
// static is synchronized. The module handle is not released, so the function pointers stay valid
// afterwards.
const SystemIcu& system_icu() {
    static const SystemIcu icu = [] {
        SystemIcu out;
        // Only the system's own copy, never one planted next to the program.
        HMODULE module = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!module) return out;
        out.has_binary_property = function_of<HasBinaryProperty>(module, "u_hasBinaryProperty");
        auto open = function_of<OpenUts46>(module, "uidna_openUTS46");
        out.name_to_ascii = function_of<NameToAscii>(module, "uidna_nameToASCII_UTF8");
        // The converter is opened only if both IDNA functions were found, so a non-null idna
        // implies that name_to_ascii can be called.
        if (open && out.name_to_ascii) {
            ErrorCode status = kZeroError;
            Uts46* idna = open(kCheckBidi | kCheckContextJ | kNontransitionalToAscii | kNontransitionalToUnicode,
                               &status);
            if (status <= kZeroError) out.idna = idna;
        }
        return out;
    }();
    return icu;
}

bool ascii_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::optional<std::string> uts46_to_ascii(const std::string& utf8) {
    const SystemIcu& icu = system_icu();
    // The size cap keeps the casts to int32_t in range: at most 268435455 bytes of input give a
    // first buffer of 268435455 * 4 + 64 = 1073741884 bytes.
    if (!icu.idna || utf8.size() > static_cast<size_t>(INT32_MAX / 8)) return std::nullopt;
    // ICU reports these conditions even though the options in use tolerate them, so they are
    // masked out. Any other error bit still refuses the domain.
    constexpr std::uint32_t kIgnoredErrors = kErrorEmptyLabel | kErrorLabelTooLong | kErrorDomainNameTooLong |
                                             kErrorLeadingHyphen | kErrorTrailingHyphen | kErrorHyphen34;
    std::string out(utf8.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        ErrorCode status = kZeroError;
        Uts46Info info{sizeof(Uts46Info), 0, 0, 0, 0, 0};
        const std::int32_t length =
            icu.name_to_ascii(icu.idna, utf8.data(), static_cast<std::int32_t>(utf8.size()), out.data(),
                              static_cast<std::int32_t>(out.size()), &info, &status);
        // On overflow ICU returns the length it needs, so one retry with that size plus a
        // terminator is enough. A second overflow falls through to the error test below.
        if (status == kBufferOverflowError && attempt == 0 && length > 0) {
            out.assign(static_cast<size_t>(length) + 1, '\0');
            continue;
        }
        if (status > kZeroError || (info.errors & ~kIgnoredErrors) != 0) return std::nullopt;
        out.resize(static_cast<size_t>(length));
        // The result must be pure ASCII; a byte of 0x80 or above means that the conversion left
        // something unmapped.
        for (char ch : out)
            if (static_cast<unsigned char>(ch) >= 0x80) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

bool is_id_start(char32_t c) {
    const SystemIcu& icu = system_icu();
    if (icu.has_binary_property) return icu.has_binary_property(static_cast<std::int32_t>(c), kPropertyIdStart) != 0;
    return ascii_letter(c);
}

bool is_id_continue(char32_t c) {
    const SystemIcu& icu = system_icu();
    if (icu.has_binary_property)
        return icu.has_binary_property(static_cast<std::int32_t>(c), kPropertyIdContinue) != 0;
    // The ASCII fallback adds digits and the underscore to the letters accepted at the start of a
    // name.
    return ascii_letter(c) || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace harrowdeck::url::detail
