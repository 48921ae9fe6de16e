#pragma once
// A blocking HTTP GET for the facilities (the updater's check and download). Never called
// on the event-loop thread: a request may take until its time limit.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/failure.h"

namespace harrowdeck::fw {

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // The whole request, redirects and body included; nothing when unlimited.
    std::optional<std::chrono::milliseconds> time_limit;
    // Fails the request when no data arrives for this long; nothing when unlimited.
    std::optional<std::chrono::milliseconds> stall_limit;
    // A longer body (announced or received) fails the request.
    std::uint64_t max_body = 1 << 20;
    // Asked before each redirect is followed; a refused redirect fails the request.
    std::function<bool(const std::string& url)> allow_redirect;
    // Called once the response headers of the final answer arrived (its Content-Length,
    // when announced), then once per received piece of the body (its length). Called on
    // the requesting thread.
    std::function<void(std::optional<std::uint64_t> content_length)> on_headers;
    std::function<void(std::uint64_t piece)> on_piece;
    // Set from any thread to abort the request.
    const std::atomic<bool>* cancel = nullptr;
};

struct HttpResponse {
    int status = 0;
    std::optional<std::uint64_t> content_length;  // as announced
    std::string body;
};

// A failure is reported by its kind (failure.h): the client words it.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    // Any thread but the event loop's; blocks until the answer, a failure or the time limit.
    virtual Outcome<HttpResponse> get(const HttpRequest& request) = 0;
};

}  // namespace harrowdeck::fw
