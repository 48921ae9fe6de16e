#pragma once
// HTTP in a helper process (POSIX). The client's end (`make_helper_http_client`) starts the
// helper program for each request and speaks to it over the helper's standard input and
// output; the helper's end (`serve_http_exchange`) runs the request on an HttpClient of its
// own. The TLS library and everything it sets up live as long as one request and never in
// the client's own process.
//
// The request goes as one line of JSON. The helper answers with frames, each a type byte,
// the payload's length (8 bytes, little-endian) and the payload:
//   'H'  the final answer's headers arrived: its announced length in decimal, or nothing
//   'P'  a piece of the accepted body arrived: its length in decimal
//   'R'  may a redirect to this address be followed? The client answers one byte, 'y' or 'n'.
//   'B'  the whole body, then
//   'A'  the answer: {"status", "content_length"}
//   'F'  the failure: {"kind", "detail", "limit_ms"}

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/http.h"

namespace harrowdeck::fw {

namespace http_exchange {

// Longest request line and longest payload of a frame other than the body.
inline constexpr std::size_t kMaxLine = 1 << 20;

std::string encode_request(const HttpRequest& request);
// The request a line describes, without its callbacks; nothing when the line is not one.
std::optional<HttpRequest> decode_request(std::string_view line);


// Failures as the frame carries them; nothing when the payload names no failure.
std::string encode_failure(const Failure& failure);
std::optional<Failure> decode_failure(std::string_view payload);

}  // namespace http_exchange

// The helper's end: reads the request from `in`, runs it on `http`, writes the frames to
// `out`. Answers the helper's exit code: 0 when an answer or a failure was written.
int serve_http_exchange(int in, int out, HttpClient& http);

// The client's end: each request starts `helper` (an absolute path) as a child and reads its
// frames; the request's cancel flag, its time limit and its stall limit (no frame for that
// long) end the child. The child is collected before a request returns. A request runs on
// `in_process` instead when the helper is not there or cannot be started (and fails when
// `in_process` is null).
std::shared_ptr<HttpClient> make_helper_http_client(std::string helper, std::shared_ptr<HttpClient> in_process);

}  // namespace harrowdeck::fw
