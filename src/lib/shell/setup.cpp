#include "lib/shell/setup.h"

namespace harrowdeck::shell {

Status setup_app(const fw::AppHandle&) { return {}; }

}  // namespace harrowdeck::shell
