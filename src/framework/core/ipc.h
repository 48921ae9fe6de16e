#pragma once
// One IPC call from a page and the means to answer it.

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/core/context.h"

namespace harrowdeck::fw {

class Responder {
public:
    // Receives the answer as JSON text.
    using Sink = std::function<void(bool ok, const std::string& json)>;
    Responder() = default;
    explicit Responder(Sink sink);
    // The first answer reaches the page; later answers are dropped. Any thread.
    void resolve(const nlohmann::json& value) const;
    void reject(const nlohmann::json& value) const;
    // A reply that is already JSON text, e.g. a record whose keys keep their order.
    void resolve_json_text(std::string json) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

struct Invocation {
    std::string command;
    std::string arguments;  // JSON text as the page sent it, normally an object keyed by argument name
    bool raw_body = false;  // the page sent bytes instead of JSON
    std::string window_label;
    std::string webview_label;
    PageOrigin origin;  // the page's URL as the engine knows it
    Responder responder;
    // The document that made the call and the origin it reported for itself. A window's
    // document is "" until its page introduces itself (backends without documents).
    std::string document{};
    std::string document_origin{};
};

}  // namespace harrowdeck::fw
