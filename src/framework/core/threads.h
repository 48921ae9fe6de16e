#pragma once
// Threads with an explicit stack size.

#include <cstddef>
#include <functional>
#include <string>

#include "framework/core/result.h"

namespace harrowdeck::fw {

// Starts `body` on a new thread with `stack_size` bytes of stack and waits for it.
// Fails when the thread cannot be created; `body` itself must not throw.
Status run_joined_with_stack(std::size_t stack_size, const std::string& name, std::function<void()> body);

}  // namespace harrowdeck::fw
