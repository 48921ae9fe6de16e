#pragma once
// Pushes into the main page: a framework event to window `main`, then the same JSON as
// the detail of a DOM event raised in its page. The DOM event is raised only while `main`
// shows a page that the permission table admits for it, so a foreign page never gets it.
// Safe on any thread (window operations are carried to the event loop).

#include <string>
#include <string_view>

#include "framework/core/app.h"
#include "framework/core/result.h"

namespace harrowdeck::shared {

// "if (window.location.origin === <origin>) window.dispatchEvent(new CustomEvent('<name>',
// { detail: <json> }));": the page tests its own origin before it touches the payload, so a
// script that arrives after `main` moved on to another page does nothing there. `name` is
// one of the client's fixed event names; `json` must come from a JSON writer.
std::string dom_event_script(std::string_view name, std::string_view json, std::string_view origin);

// Raises the DOM event in the page of window `main`; skipped when `main` is missing or
// shows a page that may not listen to events. Errors are dropped.
void dispatch_main_page_event(const fw::AppHandle& app, std::string_view dom_event, std::string_view json);

// Emits `event` with `json` to window `main`, then raises `dom_event` with the same JSON
// (also when the emit failed). Answers the emit's outcome.
Status push_to_main_page(const fw::AppHandle& app, const std::string& event, std::string_view dom_event,
                         const std::string& json);

}  // namespace harrowdeck::shared
