/*
 * Finds the embedded browser's processes among the descendants of the own process and brands their
 * audio sessions. A round narrows a process snapshot to descendants, then to those with the
 * browser's name, and opens endpoints and sessions only if some remain. No state is kept between
 * rounds, so each one starts from a fresh snapshot.
 */
#include "audio_session/session_round.h"

#include <map>

#include "framework/text/utf8.h"

namespace harrowdeck::audio_session {

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

std::string process_name_from_field(const char16_t* field, std::size_t units) {
    std::size_t length = 0;
    while (length < units && field[length] != 0) ++length;
    return lower_ascii(fw::utf16_to_utf8(std::u16string_view(field, length)));
}

std::set<std::uint32_t> descendant_pids(const std::vector<ProcessEntry>& processes, std::uint32_t own_pid,
                                        const CreationTimeReader& creation_time) {
    // Failed reads are cached too, as empty values, so a process is asked at most once per call
    // and each comparison sees the same time.
    std::map<std::uint32_t, std::optional<std::uint64_t>> times;
    auto time_of = [&](std::uint32_t pid) {
        auto it = times.find(pid);
        if (it == times.end()) it = times.emplace(pid, creation_time(pid)).first;
        return it->second;
    };
    std::set<std::uint32_t> found{own_pid};
    // Repeats until a pass adds nothing, because a child may be listed before its parent. With own
    // id 10 and the list 30 (parent 20), 20 (parent 10), the first pass adds 20, the second 30,
    // and the third returns.
    for (;;) {
        const std::size_t before = found.size();
        for (const auto& process : processes) {
            if (process.pid == process.parent_pid || found.count(process.pid) || !found.count(process.parent_pid))
                continue;
            const auto parent = time_of(process.parent_pid);
            const auto child = time_of(process.pid);
            // Equal times count as a child. With a parent created at 100, a child at 100 is taken
            // and one at 99 is not.
            if (parent && child && *child >= *parent) found.insert(process.pid);
        }
        if (found.size() == before) return found;
    }
}

std::set<std::uint32_t> webview_descendant_pids(const std::vector<ProcessEntry>& processes,
                                                const std::set<std::uint32_t>& descendants,
                                                std::string_view browser_name) {
    std::set<std::uint32_t> targets;
    for (const auto& process : processes)
        if (descendants.count(process.pid) && process.name == browser_name) targets.insert(process.pid);
    return targets;
}

void brand_sessions(AudioSystem& audio, const std::set<std::uint32_t>& targets,
                    const std::optional<std::u16string>& icon_path) {
    const std::u16string display_name(kSessionDisplayNameUtf16);
    std::unique_ptr<AudioEndpointList> endpoints = audio.active_playback_endpoints();
    if (!endpoints) return;
    const std::size_t endpoint_count = endpoints->count();
    for (std::size_t e = 0; e < endpoint_count; ++e) {
        std::unique_ptr<AudioEndpoint> endpoint = endpoints->endpoint(e);
        if (!endpoint) continue;
        std::unique_ptr<AudioSessionList> sessions = endpoint->sessions();
        if (!sessions) continue;
        const std::size_t session_count = sessions->count();
        for (std::size_t s = 0; s < session_count; ++s) {
            std::unique_ptr<AudioSession> session = sessions->session(s);
            if (!session) continue;
            const std::optional<std::uint32_t> pid = session->process_id();
            // A session with an unreadable process id is left alone, since it cannot be matched to
            // a target.
            if (!pid || !targets.count(*pid)) continue;
            (void)session->set_display_name(display_name);
            if (icon_path) (void)session->set_icon_path(*icon_path);
        }
    }
}

void run_branding_round(BrandingSystem& system, AudioSystem& audio) {
    const std::uint32_t own_pid = system.own_process_id();
    const std::optional<std::vector<ProcessEntry>> processes = system.process_snapshot();
    if (!processes) return;
    const std::set<std::uint32_t> descendants =
        descendant_pids(*processes, own_pid, [&](std::uint32_t pid) { return system.creation_time(pid); });
    const std::set<std::uint32_t> targets =
        webview_descendant_pids(*processes, descendants, system.browser_process_name());
    if (targets.empty()) return;
    std::optional<std::u16string> icon_path = system.executable_path();
    // The suffix selects the icon inside the file: `C:\a.exe` becomes `C:\a.exe,0`. Without a path
    // the sessions still get their name.
    if (icon_path) *icon_path += kIconResourceSuffix;
    brand_sessions(audio, targets, icon_path);
}

}  // namespace harrowdeck::audio_session
