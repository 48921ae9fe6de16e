/*
 * Carries one HTTP request over a socket between a client and a helper process. The client's `get`
 * launches the helper, writes the request line, then polls, feeds the bytes to `FrameReader` and
 * acts on each frame until 'A' or 'F' ends the exchange. `serve_http_exchange` turns the callbacks
 * of its own HttpClient into frames, so progress and redirect questions arrive in the order they
 * happened. A redirect question is the one point where the helper waits for the client. A `Helper`
 * object on the client's stack ends the child however `get` is left.
 */
#include "framework/core/http_exchange.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

#include "framework/core/call_text.h"
#include "framework/core/process_launch.h"

namespace harrowdeck::fw {
namespace http_exchange {
namespace {

using Json = nlohmann::json;

// A missing limit arrives here as null, and a negative or fractional number is not unsigned; each
// of these reads as unlimited instead of failing the request.
std::optional<std::chrono::milliseconds> read_limit(const Json& value) {
    if (!value.is_number_unsigned()) return std::nullopt;
    return std::chrono::milliseconds(value.get<std::uint64_t>());
}

Json write_limit(const std::optional<std::chrono::milliseconds>& limit) {
    return limit ? Json(std::uint64_t(limit->count())) : Json(nullptr);
}

// A frame's type and length; its payload follows.
std::string frame_head(char type, std::uint64_t length) {
    // Nine bytes in all, the lowest byte of the length first whatever the machine's own order. A
    // length of 300 (0x012c) gives the type, then 2c 01 and six zero bytes.
    std::string out(1, type);
    for (int i = 0; i < 8; ++i) out.push_back(char((length >> (8 * i)) & 0xff));
    return out;
}

}  // namespace

// The text holds no raw line break: an indent of -1 keeps the dump on one line and breaks inside
// strings are escaped, so the one the client appends ends the request. The `replace` handler
// substitutes invalid UTF-8, where the default one would throw.
std::string encode_request(const HttpRequest& request) {
    Json headers = Json::array();
    // Pairs become two-element arrays, not object keys, which keeps their order and repeated
    // header names.
    for (const auto& [name, value] : request.headers) headers.push_back({name, value});
    return Json{{"url", request.url},
                {"headers", std::move(headers)},
                {"time_limit_ms", write_limit(request.time_limit)},
                {"stall_limit_ms", write_limit(request.stall_limit)},
                {"max_body", request.max_body}}
        .dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<HttpRequest> decode_request(std::string_view line) {
    const Json json = read_outside_json(line);
    // Types are checked before each `get`, which throws on a mismatch. The two time limits may be
    // missing; the other fields may not.
    if (!json.is_object() || !json.contains("url") || !json["url"].is_string() || !json.contains("headers") ||
        !json["headers"].is_array() || !json.contains("max_body") || !json["max_body"].is_number_unsigned())
        return std::nullopt;
    HttpRequest request;
    request.url = json["url"].get<std::string>();
    for (const Json& header : json["headers"]) {
        // One malformed header rejects the whole request, so it never runs with some headers
        // dropped.
        if (!header.is_array() || header.size() != 2 || !header[0].is_string() || !header[1].is_string())
            return std::nullopt;
        request.headers.emplace_back(header[0].get<std::string>(), header[1].get<std::string>());
    }
    request.time_limit = read_limit(json.value("time_limit_ms", Json(nullptr)));
    request.stall_limit = read_limit(json.value("stall_limit_ms", Json(nullptr)));
    request.max_body = json["max_body"].get<std::uint64_t>();
    return request;
}

std::string encode_failure(const Failure& failure) {
    return Json{{"kind", int(failure.kind)},
                {"detail", failure.detail},
                {"limit_ms", std::int64_t(failure.limit.count())}}
        .dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Failure> decode_failure(std::string_view payload) {
    const Json json = read_outside_json(payload);
    if (!json.is_object() || !json.contains("kind") || !json["kind"].is_number_integer()) return std::nullopt;
    const int kind = json["kind"].get<int>();
    // Checked before the cast, so a number outside the enumeration never becomes a FailureKind.
    if (kind < 0 || kind > int(kLastFailureKind)) return std::nullopt;
    Failure failure{FailureKind(kind)};
    // A missing or mistyped detail or limit keeps the default in `Failure`; the kind alone is
    // enough.
    if (json.contains("detail") && json["detail"].is_string()) failure.detail = json["detail"].get<std::string>();
    if (json.contains("limit_ms") && json["limit_ms"].is_number_integer())
        failure.limit = std::chrono::milliseconds(json["limit_ms"].get<std::int64_t>());
    return failure;
}

}  // namespace http_exchange

namespace {

// The descriptor has to be a socket, since `send` fails on a pipe or a file. MSG_NOSIGNAL turns a
// departed peer into an error return instead of a SIGPIPE. `send` may take only part of the data,
// so the loop goes on with the rest.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(std::size_t(n));
    }
    return true;
}

bool read_byte(int fd, char& c) {
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        return n == 1;
    }
}

// The request line, read a byte at a time so that nothing after it is taken from the socket.
std::optional<std::string> read_line(int fd) {
    std::string line;
    char c = 0;
    while (read_byte(fd, c)) {
        if (c == '\n') return line;
        // Checked before the append: a line of exactly `kMaxLine` bytes passes when its line break
        // follows, one byte more fails. A stream that ends before the line break also gives
        // nothing, so a cut-off request is not run.
        if (line.size() == http_exchange::kMaxLine) return std::nullopt;
        line.push_back(c);
    }
    return std::nullopt;
}

}  // namespace

int serve_http_exchange(int in, int out, HttpClient& http) {
    const auto line = read_line(in);
    if (!line) return 2;
    auto request = http_exchange::decode_request(*line);
    if (!request) return 2;
    // Latched by the first failed write: a frame may have been cut off midway, and whatever
    // followed would be read as part of it.
    bool broken = false;
    auto send = [&](char type, std::string_view payload) {
        if (!broken && !(write_all(out, http_exchange::frame_head(type, payload.size())) && write_all(out, payload)))
            broken = true;
    };
    request->on_headers = [&](std::optional<std::uint64_t> length) {
        send('H', length ? std::to_string(*length) : std::string());
    };
    request->on_piece = [&](std::uint64_t piece) { send('P', std::to_string(piece)); };
    // Runs inside `http.get`, which waits here for the client's byte. A lost connection or any
    // byte but 'y' refuses the redirect.
    request->allow_redirect = [&](const std::string& address) {
        send('R', address);
        char answer = 0;
        return !broken && read_byte(in, answer) && answer == 'y';
    };
    auto outcome = http.get(*request);
    if (outcome) {
        // Goes before 'A' because the client returns as soon as it reads 'A'. An empty body still
        // sends its head, with length 0.
        send('B', outcome->body);
        send('A', nlohmann::json{{"status", outcome->status},
                                 {"content_length", outcome->content_length ? nlohmann::json(*outcome->content_length)
                                                                            : nlohmann::json(nullptr)}}
                      .dump());
    } else {
        send('F', http_exchange::encode_failure(outcome.error()));
    }
    return broken ? 3 : 0;
}

namespace {

// One started helper: ended and collected when the exchange is over, however it ends.
class Helper {
public:
    // Takes over the socket and the pid; copying is deleted because a second owner would close and
    // kill them again.
    explicit Helper(ConnectedChild child) : child_(child) {}
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    // Killing first keeps `waitpid` from waiting for a helper still busy with its request; without
    // the wait the child would stay a zombie. The exit status is dropped, as the frames decide the
    // result.
    ~Helper() {
        ::close(child_.socket);
        ::kill(child_.pid, SIGKILL);
        while (::waitpid(child_.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    int socket() const { return child_.socket; }

private:
    ConnectedChild child_;
};

// Frames as they arrive; the body frame may not exceed the request's limit, the others
// `kMaxLine`.
class FrameReader {
public:
    explicit FrameReader(std::uint64_t max_body) : max_body_(max_body) {}

    void add(const char* data, std::size_t size) { buffer_.append(data, size); }

    enum class Next { Frame, NeedMore, TooLarge };

    // `type` and `payload` are set only for `Frame`. `NeedMore` keeps a partial frame for the next
    // `add`. After `TooLarge` the frame stays at the front, so the reader cannot go on to later
    // ones.
    Next next(char& type, std::string& payload) {
        if (buffer_.size() - start_ < 9) return compact(Next::NeedMore);
        const char* head = buffer_.data() + start_;
        std::uint64_t length = 0;
        // The cast matters where char is signed: a byte of 0x80 would otherwise set all the higher
        // bits of the length.
        for (int i = 7; i >= 0; --i) length = (length << 8) | std::uint8_t(head[1 + i]);
        const std::uint64_t limit = head[0] == 'B' ? max_body_ : http_exchange::kMaxLine;
        // Judged from the head alone, so an oversized body is refused before it is collected.
        if (length > limit) return Next::TooLarge;
        if (buffer_.size() - start_ - 9 < length) return compact(Next::NeedMore);
        type = head[0];
        // The payload leaves by moving the buffer, so a large body is never copied whole.
        compact(Next::Frame);
        // With 34 bytes buffered and a length of 5, the frame takes 14 and the other 20 become the
        // new buffer.
        std::string rest = buffer_.substr(9 + std::size_t(length));
        buffer_.resize(9 + std::size_t(length));
        buffer_.erase(0, 9);
        payload = std::move(buffer_);
        buffer_ = std::move(rest);
        return Next::Frame;
    }

private:
    Next compact(Next result) {
        buffer_.erase(0, start_);
        start_ = 0;
        return result;
    }

    std::uint64_t max_body_;
    std::string buffer_;
    std::size_t start_ = 0;
};

std::optional<std::uint64_t> read_length(std::string_view text) {
    // Empty text is how 'H' says that no length was announced. Twenty digits are what the largest
    // 64-bit value, 18446744073709551615, needs.
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + std::uint64_t(c - '0');
    }
    return value;
}

// The longest single wait. Setting the cancel flag does not wake `poll`, so this bounds how late a
// cancellation is noticed while the helper is silent.
constexpr auto kPollStep = std::chrono::milliseconds(50);

class HelperHttpClient final : public HttpClient {
public:
    HelperHttpClient(std::string helper, std::shared_ptr<HttpClient> in_process)
        : helper_(std::move(helper)), in_process_(std::move(in_process)) {}

    Outcome<HttpResponse> get(const HttpRequest& r) override {
        using Clock = std::chrono::steady_clock;
        // Taken before the launch, so starting the helper counts against both limits.
        const Clock::time_point started = Clock::now();
        // A helper that is gone or cannot be started: the request runs here, as in a client
        // that had none at its start.
        if (::access(helper_.c_str(), X_OK) != 0 && in_process_) return in_process_->get(r);
        LaunchRequest start;
        start.program = helper_;
        auto child = launch_connected(start);
        // Without `in_process_` the launch error is the result, also when the check above found no
        // program.
        if (!child) return in_process_ ? in_process_->get(r) : Outcome<HttpResponse>(child.error());
        Helper helper(*child);
        if (!write_all(helper.socket(), http_exchange::encode_request(r) + "\n"))
            return Failure{FailureKind::HelperEnded};

        // The helper keeps the same limits; these end a helper that no longer reports.
        const Clock::time_point deadline = r.time_limit ? started + *r.time_limit : Clock::time_point::max();
        Clock::time_point last_heard = started;
        FrameReader reader(r.max_body);
        HttpResponse response;
        char type = 0;
        std::string payload;
        for (;;) {
            if (r.cancel && r.cancel->load()) return Failure{FailureKind::RequestCancelled};
            const Clock::time_point now = Clock::now();
            if (now >= deadline) return Failure{FailureKind::NoAnswerInTime, {}, *r.time_limit};
            if (r.stall_limit && now - last_heard >= *r.stall_limit)
                return Failure{FailureKind::ServerStalled, {}, *r.stall_limit};
            auto wait = std::min<Clock::duration>(kPollStep, deadline - now);
            if (r.stall_limit) wait = std::min<Clock::duration>(wait, last_heard + *r.stall_limit - now);
            pollfd ready{helper.socket(), POLLIN, 0};
            // Rounded up: 0.4 ms left waits 1 ms, where rounding down would give 0 and spin until
            // the limit passes.
            const int polled = ::poll(&ready, 1, int(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
            if (polled < 0 && errno != EINTR) return Failure{FailureKind::NoAnswerReceived, std::strerror(errno)};
            if (polled <= 0) continue;
            char chunk[1 << 16];
            const ssize_t got = ::recv(helper.socket(), chunk, sizeof chunk, 0);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) return Failure{FailureKind::HelperEnded};
            // Any bytes count, even part of a frame, so a large body still flowing is no stall.
            // Set before the callbacks run, so their time counts towards the stall limit.
            last_heard = Clock::now();
            reader.add(chunk, std::size_t(got));
            // One read can bring several frames. A complete one left in the buffer would wait for
            // further bytes that may never come.
            for (;;) {
                const auto next = reader.next(type, payload);
                if (next == FrameReader::Next::NeedMore) break;
                if (next == FrameReader::Next::TooLarge) return Failure{FailureKind::AnswerTooLarge};
                switch (type) {
                    case 'H':
                        if (r.on_headers) r.on_headers(read_length(payload));
                        break;
                    case 'P':
                        if (auto piece = read_length(payload); piece && r.on_piece) r.on_piece(*piece);
                        break;
                    case 'R': {
                        // The helper is blocked until it gets a byte, so one is sent even without
                        // `allow_redirect`, which then counts as consent.
                        const bool follow = !r.allow_redirect || r.allow_redirect(payload);
                        if (!write_all(helper.socket(), follow ? "y" : "n")) return Failure{FailureKind::HelperEnded};
                        break;
                    }
                    case 'B': response.body = std::move(payload); break;
                    case 'A': {
                        const auto json = read_outside_json(payload);
                        if (!json.is_object() || !json.contains("status") || !json["status"].is_number_integer())
                            return Failure{FailureKind::HelperAnswerUnreadable};
                        response.status = json["status"].get<int>();
                        if (json.contains("content_length") && json["content_length"].is_number_unsigned())
                            response.content_length = json["content_length"].get<std::uint64_t>();
                        return response;
                    }
                    case 'F':
                        if (auto failure = http_exchange::decode_failure(payload)) return *failure;
                        return Failure{FailureKind::HelperAnswerUnreadable};
                    default:
                        return Failure{FailureKind::HelperAnswerUnreadable};
                }
            }
        }
    }

private:
    std::string helper_;
    std::shared_ptr<HttpClient> in_process_;
};

}  // namespace

std::shared_ptr<HttpClient> make_helper_http_client(std::string helper, std::shared_ptr<HttpClient> in_process) {
    return std::make_shared<HelperHttpClient>(std::move(helper), std::move(in_process));
}

}  // namespace harrowdeck::fw
