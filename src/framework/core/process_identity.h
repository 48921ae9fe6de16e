#pragma once
// What the single-instance channel needs of the system: who the user is, and waiting for
// another process to end. Standalone, so each platform's version builds on its own.

#include <cstdint>
#include <string>

namespace harrowdeck::fw {

// Names this user (and, on Windows, the logon session): "uid1000", "S-1-5-21-…-1001-s1".
std::string user_instance_key();

// Waits until process `pid` has ended, at most `seconds`; true when it has (or never ran).
bool wait_for_process_end(std::uint64_t pid, int seconds);

}  // namespace harrowdeck::fw
