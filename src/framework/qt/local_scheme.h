#pragma once
// The local origin: the custom scheme the local pages are served under, from the page table.

#include <QWebEngineProfile>

#include "framework/core/context.h"

namespace harrowdeck::fw {

// Registers the scheme with host syntax, secure and CORS-enabled. Before the QApplication
// exists; main thread.
void register_local_scheme();

// Serves the scheme in `profile` from `context`'s page table and content-security policy.
// `context` must outlive the profile. Event-loop thread.
void install_local_scheme_handler(QWebEngineProfile& profile, const AppContext& context);

}  // namespace harrowdeck::fw
