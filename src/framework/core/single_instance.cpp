/*
 * Decides whether this start runs or hands itself to one already running, and passes later starts
 * to the callback. before_display claims the channel; the setup step then serves it, and a ready
 * hook empties the list of starts that came too early. InstanceState links the three steps.
 * encode_message and MessageReader are the two ends of the hand-over format.
 */
#include "framework/core/single_instance.h"

#include <cstdlib>
#include <deque>
#include <mutex>


#include "framework/core/app_core.h"
#include "framework/core/call_text.h"
#include "framework/core/crypto.h"
#include "framework/core/process_identity.h"
#include "framework/text/utf8.h"

namespace harrowdeck::fw::single_instance {
namespace {

constexpr std::string_view kMagic = "TQHS";
// Four bytes of kMagic followed by four bytes of body length.
constexpr std::size_t kHeader = 8;

struct InstanceState {
    InstanceChannel* channel = nullptr;  // set once this start listens
    std::mutex mutex;
    // Guarded by mutex together with waiting. Once true, it stays true and starts go straight to
    // the callback.
    bool ready = false;
    std::deque<SecondStart> waiting;
};

std::optional<std::uint64_t> parse_pid(const char* text) {
    if (!text || !*text) return std::nullopt;
    std::uint64_t value = 0;
    for (const char* p = text; *p; ++p) {
        // The bound is tested before multiplying, so value stays near 10^12 at most and cannot
        // overflow, however long the digit string is.
        if (*p < '0' || *p > '9' || value > 100000000000ull) return std::nullopt;
        value = value * 10 + std::uint64_t(*p - '0');
    }
    if (value == 0) return std::nullopt;
    return value;
}

// Waits for the process that relaunched this one, then forgets it.
void wait_for_relaunching_process() {
    const char* text = std::getenv(kWaitForPidVariable);
    if (!text) return;
    // The result is ignored: this start goes on even if the other process outlives the limit. Text
    // that is not a positive decimal number skips the wait, but the variable is still removed.
    if (auto pid = parse_pid(text)) (void)wait_for_process_end(*pid, kRelaunchWaitSeconds);
#ifdef _WIN32
    _putenv_s(kWaitForPidVariable, "");
#else
    unsetenv(kWaitForPidVariable);
#endif
}

}  // namespace

std::string instance_name(std::string_view identifier, std::string_view profile_directory) {
    const auto digest = crypto::sha256(profile_directory);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string key;
    // Eight digest bytes give 16 digits, high half first: 0x3F becomes "3f".
    for (int i = 0; i < 8; ++i) {
        key.push_back(kHex[digest[i] >> 4]);
        key.push_back(kHex[digest[i] & 15]);
    }
    return std::string(identifier) + "-" + user_instance_key() + "-" + key;
}

std::string encode_message(const SecondStart& start) {
    nlohmann::json arguments = nlohmann::json::array();
    // The JSON library's dump throws on ill-formed UTF-8 by default, so the texts are repaired
    // first.
    for (const auto& a : start.arguments) arguments.push_back(to_valid_utf8(a));
    const std::string body =
        nlohmann::json{{"args", std::move(arguments)}, {"cwd", to_valid_utf8(start.working_directory)}}.dump();
    std::string out(kMagic);
    const auto n = static_cast<std::uint32_t>(body.size());
    // Highest byte first: a body of 300 bytes is written as 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
    out += body;
    return out;
}

MessageReader::State MessageReader::fail(std::string text) {
    error_ = std::move(text);
    buffer_.clear();
    return state_ = State::Invalid;
}

// Input may arrive in pieces of any size; buffer_ gathers them until header and body are complete.
// An incomplete message leaves the state at NeedMore.
MessageReader::State MessageReader::feed(std::string_view bytes) {
    if (state_ != State::NeedMore) return state_;
    buffer_.append(bytes);
    // Checked as soon as four bytes are there, so a foreign sender is refused without waiting for
    // a length.
    if (buffer_.size() >= kMagic.size() && buffer_.compare(0, kMagic.size(), kMagic) != 0)
        return fail("not a start message");
    if (buffer_.size() < kHeader) return state_;
    std::uint32_t n = 0;
    // Without the cast, a byte of 0x80 or more would be sign-extended where char is signed and
    // spoil the length.
    for (std::size_t i = 4; i < kHeader; ++i) n = (n << 8) | static_cast<unsigned char>(buffer_[i]);
    // Judged from the header alone, before waiting for a body of that size.
    if (n > kMaxMessageBody) return fail("the start message is too long");
    if (buffer_.size() < kHeader + n) return state_;
    if (buffer_.size() > kHeader + n) return fail("bytes after the start message");
    auto body = read_outside_json(std::string_view(buffer_).substr(kHeader));
    buffer_.clear();
    if (!body.is_object() || !body.contains("args") || !body["args"].is_array() || !body.contains("cwd") ||
        !body["cwd"].is_string())
        return fail("the start message is malformed");
    // Filled locally, so a bad element leaves message_ untouched.
    SecondStart start;
    for (const auto& a : body["args"]) {
        if (!a.is_string()) return fail("the start message is malformed");
        start.arguments.push_back(a.get<std::string>());
    }
    start.working_directory = body["cwd"].get<std::string>();
    message_ = std::move(start);
    return state_ = State::Done;
}

Plugin plugin(Callback callback) {
    auto s = std::make_shared<InstanceState>();
    Plugin out{"single-instance", [s, callback](const AppHandle& app) -> Status {
                   // The windowing system runs: starts waiting in the channel come in now.
                   if (!s->channel) return {};
                   auto deliver = [app, s, callback](SecondStart start) {
                       {
                           std::lock_guard guard(s->mutex);
                           // The test and the push share one lock with the ready hook's empty
                           // check. Otherwise a start could be queued just after the hook had
                           // finished and never be delivered.
                           if (!s->ready) {
                               s->waiting.push_back(std::move(start));
                               return;
                           }
                       }
                       if (callback) callback(app, std::move(start.arguments), std::move(start.working_directory));
                   };
                   s->channel->serve(deliver);
                   auto& core = detail::FacilityAccess::core(app);
                   core.ready_hooks.push_back([app, s, callback] {
                       while (true) {
                           SecondStart next;
                           {
                               std::lock_guard guard(s->mutex);
                               // Each start is taken out under the lock but delivered outside it,
                               // so deliver can keep queueing meanwhile. ready turns true only
                               // once the list is empty, which puts the early starts ahead of
                               // later ones.
                               if (s->waiting.empty()) {
                                   s->ready = true;
                                   return;
                               }
                               next = std::move(s->waiting.front());
                               s->waiting.pop_front();
                           }
                           if (callback) callback(app, std::move(next.arguments), std::move(next.working_directory));
                       }
                   });
                   app.on_exit([channel = s->channel] { channel->close(); });
                   return {};
               }};
    out.before_display = [s](const AppHandle& app) -> Status {
        auto& core = detail::FacilityAccess::core(app);
        wait_for_relaunching_process();
        auto* facilities = core.backend->facilities();
        InstanceChannel* channel = facilities ? facilities->instance_channel() : nullptr;
        if (!channel) return {};  // nothing to meet through: every start runs alone
        // The registry holds one InstanceState per application, so a second registration of this
        // plugin fails here, before a claim is made.
        if (Status m = core.facility_state.manage(s); !m) return m;
        SecondStart own{facilities->arguments(), facilities->working_directory()};
        auto role = channel->claim(core.profile, instance_name(core.context.config.identifier, core.profile.data), own);
        if (!role) return make_error(role.error());
        if (*role == InstanceRole::HandedOver) {
            // Handing over is a success, not an error: the exit code is set and s->channel stays
            // null.
            core.build_exit_code = 0;
            return {};
        }
        s->channel = channel;
        return {};
    };
    return out;
}

}  // namespace harrowdeck::fw::single_instance
