/*
 * Supplies a null NativeWindows, so callers must test the pointer first.
 */
#include "lib/platform/native_windows.h"

namespace harrowdeck::platform {

std::shared_ptr<NativeWindows> system_native_windows() { return nullptr; }

}  // namespace harrowdeck::platform
