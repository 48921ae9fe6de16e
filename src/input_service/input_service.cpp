#include "input_service/input_service.h"

namespace harrowdeck::input_service {

void spawn_input_thread(fw::AppHandle, fw::NativeHandle) {}

}  // namespace harrowdeck::input_service
