#pragma once
// Window calls on a native window handle that the framework does not offer: showing an
// overlay above every window without activating it, and hiding it. Only Windows has them;
// elsewhere the framework's own show without activation is the whole operation.

#include <cstdint>
#include <memory>

#include "framework/core/result.h"

namespace harrowdeck::platform {

class NativeWindows {
public:
    virtual ~NativeWindows() = default;
    // Shows the window without activating it and places it topmost, again without
    // activation. Fails with the Windows error's display text.
    virtual Status show_topmost_without_activation(std::uintptr_t window) = 0;
    virtual void hide(std::uintptr_t window) = 0;
};

// The system's implementation: Win32 on Windows, nothing elsewhere.
std::shared_ptr<NativeWindows> system_native_windows();

}  // namespace harrowdeck::platform
