#include "lib/shell/plugins.h"

namespace harrowdeck::shell {

std::vector<fw::Plugin> client_plugins() {
    return {
        {"single-instance", nullptr},
        {"deep-link", nullptr},
        {"opener", nullptr},
        {"process", nullptr},
        {"updater", nullptr},
        {"global-shortcut", nullptr},
    };
}

}  // namespace harrowdeck::shell
