#include "input_service/device_names.h"

#include <algorithm>
#include <cstdio>

namespace harrowdeck::input_service {
namespace {

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

std::optional<std::string> device_name_from_wide(const NameField& field) {
    const auto end = std::find(field.begin(), field.end(), u'\0');
    if (end == field.end()) return std::nullopt;
    std::u32string decoded;
    for (auto it = field.begin(); it != end; ++it) {
        const char16_t unit = *it;
        if (unit >= 0xD800 && unit <= 0xDBFF && it + 1 != end && it[1] >= 0xDC00 && it[1] <= 0xDFFF) {
            decoded.push_back(0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(it[1]) - 0xDC00));
            ++it;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            decoded.push_back(0xFFFD);
        } else {
            decoded.push_back(unit);
        }
    }
    auto first = std::find_if_not(decoded.begin(), decoded.end(), is_white_space);
    auto last = std::find_if_not(decoded.rbegin(), decoded.rend(), is_white_space).base();
    if (first >= last) return std::nullopt;
    std::string out;
    for (auto it = first; it != last; ++it) append_utf8(out, *it);
    return out;
}

std::string controller_name(const DeviceInstance& instance) {
    if (auto product = device_name_from_wide(instance.product_name)) return *product;
    if (auto name = device_name_from_wide(instance.instance_name)) return *name;
    return "Steuergeraet";
}

std::string controller_id(const InstanceGuid& guid) {
    char text[37];
    const auto& d = guid.data4;
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", static_cast<unsigned>(guid.data1),
                  static_cast<unsigned>(guid.data2), static_cast<unsigned>(guid.data3), d[0], d[1], d[2], d[3], d[4],
                  d[5], d[6], d[7]);
    return text;
}

}  // namespace harrowdeck::input_service
