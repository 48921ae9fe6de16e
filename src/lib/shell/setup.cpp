#include "lib/shell/setup.h"

#include "input_service/input_service.h"

namespace harrowdeck::shell {

Status setup_app(const fw::AppHandle& app) {
    if (auto main = app.window("main")) if (auto handle = main->native_handle()) input_service::spawn_input_thread(app, *handle);
    return {};
}

}  // namespace harrowdeck::shell
