#pragma once
// HTTP through Qt Network. A QCoreApplication must exist; each request runs an event loop
// of its own on the calling thread.

#include <memory>

#include "framework/core/http.h"

namespace harrowdeck::fw {

std::shared_ptr<HttpClient> make_qt_http_client();

}  // namespace harrowdeck::fw
