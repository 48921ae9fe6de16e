#include "input_service/device_names.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "framework/text/utf8.h"
#include "shared/text.h"

namespace harrowdeck::input_service {

std::optional<std::string> device_name_from_wide(const NameField& field) {
    const auto end = std::find(field.begin(), field.end(), u'\0');
    if (end == field.end()) return std::nullopt;
    const std::string decoded = fw::utf16_to_utf8(std::u16string_view(field.data(), std::size_t(end - field.begin())));
    std::string name = shared::sanitize_text(decoded, static_cast<std::size_t>(-1), "");
    if (name.empty()) return std::nullopt;
    return name;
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
