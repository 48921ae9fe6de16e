#pragma once
// The application's own commands as the permission build sees them: each name and who may
// call it. The client's command table supplies the list; the `__app-acl__` manifest and
// the grants of these commands in the permission table are made from it.

#include <cstdint>
#include <string_view>

namespace harrowdeck::permissions {

// Who may call one of the application's own commands.
enum class Callers : std::uint8_t {
    kMain,   // window `main`, from its local page and the ten remote patterns
    kLocal,  // the six local windows, from local pages
    kBoth,
};

struct AppCommand {
    std::string_view name;
    Callers callers;
};

}  // namespace harrowdeck::permissions
