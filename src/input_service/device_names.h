#pragma once
// Naming of game controllers: the display name from the instance's name fields and the
// text form of the instance GUID.

#include <optional>
#include <string>

#include "input_service/devices.h"

namespace harrowdeck::input_service {

// The text of a 260-unit name field: the units before the first NUL, decoded as UTF-16
// (an unpaired surrogate becomes U+FFFD), trimmed of white space, as UTF-8. None when the
// field has no NUL or the text is empty.
std::optional<std::string> device_name_from_wide(const NameField& field);

// The product name, else the instance name, else "Steuergeraet".
std::string controller_name(const DeviceInstance& instance);

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case, without braces.
std::string controller_id(const InstanceGuid& guid);

}  // namespace harrowdeck::input_service
