#include "audio_session/session_round.h"

#include <map>

namespace harrowdeck::audio_session {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

void append_utf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += char16_t(c);
    } else {
        c -= 0x10000;
        out += char16_t(0xD800 + (c >> 10));
        out += char16_t(0xDC00 + (c & 0x3FF));
    }
}

}  // namespace

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            append_utf8(out, kReplacement);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t c = 0;
        char32_t min = 0;
        if (lead < 0x80) {
            out += char16_t(lead);
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, c = lead & 0x1F, min = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, c = lead & 0x0F, min = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, c = lead & 0x07, min = 0x10000;
        } else {
            out += char16_t(kReplacement);
            ++i;
            continue;
        }
        std::size_t taken = 1;
        while (taken < length && i + taken < text.size() &&
               (static_cast<unsigned char>(text[i + taken]) & 0xC0) == 0x80) {
            c = (c << 6) | (static_cast<unsigned char>(text[i + taken]) & 0x3F);
            ++taken;
        }
        if (taken < length || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += char16_t(kReplacement);
        } else {
            append_utf16(out, c);
        }
        i += taken;
    }
    return out;
}

std::string process_name_from_field(const char16_t* field, std::size_t units) {
    std::size_t length = 0;
    while (length < units && field[length] != 0) ++length;
    return lower_ascii(utf16_to_utf8(std::u16string_view(field, length)));
}

std::set<std::uint32_t> descendant_pids(const std::vector<ProcessEntry>& processes, std::uint32_t own_pid,
                                        const CreationTimeReader& creation_time) {
    std::map<std::uint32_t, std::optional<std::uint64_t>> times;
    auto time_of = [&](std::uint32_t pid) {
        auto it = times.find(pid);
        if (it == times.end()) it = times.emplace(pid, creation_time(pid)).first;
        return it->second;
    };
    std::set<std::uint32_t> found{own_pid};
    for (;;) {
        const std::size_t before = found.size();
        for (const auto& process : processes) {
            if (process.pid == process.parent_pid || found.count(process.pid) || !found.count(process.parent_pid))
                continue;
            const auto parent = time_of(process.parent_pid);
            const auto child = time_of(process.pid);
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
    if (icon_path) *icon_path += kIconResourceSuffix;
    brand_sessions(audio, targets, icon_path);
}

}  // namespace harrowdeck::audio_session
