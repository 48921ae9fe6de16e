/*
 * Answers the branding's questions about processes from the text files and links of a proc
 * directory, and supplies an audio system that lists nothing to rename. A snapshot walks the
 * numeric directories and combines each one's stat text with its executable link into a
 * lower-cased name, an id and a parent id. Nothing is cached between calls, so each answer
 * reflects the moment of its own read. The display name travels separately, through an environment
 * variable that the engine's processes inherit.
 */
#include "audio_session/linux/proc_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "audio_session/session_round.h"

namespace harrowdeck::audio_session {
namespace linux_proc {
namespace {

std::optional<std::string> read_small_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A process can end between the open and the read; the error then discards whatever was
        // read so far.
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        text.append(buffer, std::size_t(got));
        // Checked after the append, so the text can exceed 64 KiB by up to one buffer. It is then
        // returned cut short, not refused.
        if (text.size() > 64 * 1024) break;
    }
    ::close(fd);
    return text;
}

std::optional<std::string> read_link(const std::string& path) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t got = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (got < 0) return std::nullopt;
        // readlink cuts a long target without reporting it, so a result that fills the buffer
        // counts as incomplete. A target of 256 bytes fills the first buffer and is read again
        // with 512.
        if (std::size_t(got) < buffer.size()) return std::string(buffer.data(), std::size_t(got));
        if (buffer.size() >= 64 * 1024) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

template <class Number>
std::optional<Number> parse_decimal(std::string_view text) {
    // Twenty digits are the length of the largest 64-bit value, 18446744073709551615.
    if (text.empty() || text.size() > 20) return std::nullopt;
    unsigned long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const unsigned long long next = value * 10 + unsigned(c - '0');
        // Dividing back exposes a wrap: for 18446744073709551616 the last step wraps to 0, and 0 /
        // 10 differs from the previous value 1844674407370955161.
        if (next / 10 != value) return std::nullopt;
        value = next;
    }
    // Number(-1) is the largest value only for an unsigned type, so Number must be one. For 32
    // bits the limit is 4294967295, and 4294967296 is refused.
    if (value > static_cast<unsigned long long>(Number(-1))) return std::nullopt;
    return Number(value);
}

// The AudioSystem of Linux. Streams carry the branding from their creation (see
// `brand_streams_at_creation`); a sound-server client cannot rename another client's stream,
// so no session is listed here for renaming.
class StreamsNamedAtCreation final : public AudioSystem {
public:
    std::unique_ptr<AudioEndpointList> active_playback_endpoints() override {
        return std::make_unique<NoEndpoints>();
    }

private:
    struct NoEndpoints final : AudioEndpointList {
        std::size_t count() const override { return 0; }
        std::unique_ptr<AudioEndpoint> endpoint(std::size_t) override { return nullptr; }
    };
};

class ProcBrandingSystem final : public BrandingSystem {
public:
    explicit ProcBrandingSystem(std::string root) : root_(std::move(root)) {}

    std::string browser_process_name() const override { return std::string(kBrowserProcessName); }

    std::unique_ptr<AudioSystem> open_audio() override { return std::make_unique<StreamsNamedAtCreation>(); }

    std::uint32_t own_process_id() override { return std::uint32_t(::getpid()); }

    std::optional<std::vector<ProcessEntry>> process_snapshot() override {
        DIR* dir = ::opendir(root_.c_str());
        if (!dir) return std::nullopt;
        std::vector<ProcessEntry> processes;
        // The walk is not atomic: processes start and end while it runs, so an entry's parent id
        // may have no entry of its own in the result.
        while (const dirent* entry = ::readdir(dir)) {
            // The directory also holds names such as "self", "meminfo" and ".."; they are not pure
            // digits, so the parse drops them.
            const std::optional<std::uint32_t> pid = parse_decimal<std::uint32_t>(entry->d_name);
            if (!pid) continue;
            const std::optional<StatFields> stat = read_stat(*pid);
            if (!stat) continue;  // ended meanwhile
            const std::optional<std::string> exe = read_link(root_ + "/" + entry->d_name + "/exe");
            // Kernel threads and other users' processes show no executable: their command name.
            std::string name = exe ? executable_name_from_link(*exe) : stat->comm;
            // Lower-casing lets the name be compared with browser_process_name(), which is
            // lower-case: a link ending in "/QtWebEngineProcess" gives "qtwebengineprocess".
            processes.push_back({lower_ascii(std::move(name)), *pid, stat->parent_pid});
        }
        ::closedir(dir);
        return processes;
    }

    std::optional<std::uint64_t> creation_time(std::uint32_t pid) override {
        // Describes whichever process holds the id now, which after a reuse of the id is not the
        // one an earlier snapshot listed.
        const std::optional<StatFields> stat = read_stat(pid);
        if (!stat) return std::nullopt;
        return stat->start_time;
    }

    std::optional<std::u16string> executable_path() override {
        const std::optional<std::string> path = read_link(root_ + "/self/exe");
        if (!path) return std::nullopt;
        return utf8_to_utf16(*path);
    }

private:
    std::optional<StatFields> read_stat(std::uint32_t pid) const {
        const std::optional<std::string> text = read_small_file(root_ + "/" + std::to_string(pid) + "/stat");
        if (!text) return std::nullopt;
        return parse_stat(*text);
    }

    std::string root_;
};

}  // namespace

std::optional<StatFields> parse_stat(std::string_view text) {
    // "pid (comm) state ppid ... starttime ...": the command name may hold blanks and
    // parentheses, so it ends at the last ')'.
    const std::size_t open = text.find('(');
    const std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    StatFields fields;
    // For "42 (a b) c) S 1 ..." this gives "a b) c", and the split below goes on at " S 1".
    fields.comm = std::string(text.substr(open + 1, close - open - 1));
    std::vector<std::string_view> rest;
    std::size_t at = close + 1;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n')) ++at;
        std::size_t end = at;
        while (end < text.size() && text[end] != ' ' && text[end] != '\n') ++end;
        if (end > at) rest.push_back(text.substr(at, end - at));
        at = end;
    }
    // After the command name: state (field 3), parent id (field 4), ..., start time (field 22).
    if (rest.size() < 20) return std::nullopt;
    const auto parent = parse_decimal<std::uint32_t>(rest[1]);
    // The split starts at field 3, so field n sits at index n - 3: the parent id at 1, the start
    // time at 19.
    const auto start = parse_decimal<std::uint64_t>(rest[19]);
    if (!parent || !start) return std::nullopt;
    fields.parent_pid = *parent;
    fields.start_time = *start;
    return fields;
}

// "/opt/app/tool (deleted)" first loses the mark, then its directories, and gives "tool". A target
// without a slash is returned whole.
std::string executable_name_from_link(std::string_view target) {
    constexpr std::string_view kDeleted = " (deleted)";
    if (target.size() >= kDeleted.size() && target.substr(target.size() - kDeleted.size()) == kDeleted)
        target.remove_suffix(kDeleted.size());
    const std::size_t slash = target.rfind('/');
    return std::string(slash == std::string_view::npos ? target : target.substr(slash + 1));
}

std::unique_ptr<BrandingSystem> make_proc_branding_system(std::string proc_root) {
    return std::make_unique<ProcBrandingSystem>(std::move(proc_root));
}

}  // namespace linux_proc

std::unique_ptr<BrandingSystem> make_platform_branding_system() { return linux_proc::make_proc_branding_system(); }

// Call this before other threads exist, since setenv is not safe beside a concurrent getenv, and
// before the engine starts its processes, which receive their environment at their start. The last
// argument replaces a value inherited from the client's own parent.
void brand_streams_at_creation() {
    ::setenv(linux_proc::kStreamNameVariable, std::string(kSessionDisplayName).c_str(), 1);
}

// A longer name would make pthread_setname_np fail and leave the old name in place, so it is cut
// first: "voduviz-audio-session" becomes "voduviz-audio-s".
void name_current_thread(const char* name) {
    // Linux keeps 15 bytes of a thread's name.
    ::pthread_setname_np(::pthread_self(), std::string(name).substr(0, 15).c_str());
}

}  // namespace harrowdeck::audio_session
