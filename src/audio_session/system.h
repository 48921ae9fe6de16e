#pragma once
// What the branding round needs of the system: the process list and the audio sessions of
// the active playback endpoints. One implementation per platform, and fakes in the tests.
// Every object here belongs to the branding thread and is used on it only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harrowdeck::audio_session {

// One process of a snapshot.
struct ProcessEntry {
    std::string name;  // executable file name, ASCII letters lower-cased
    std::uint32_t pid = 0;
    std::uint32_t parent_pid = 0;
};

// One audio session, asked for through its extended control.
class AudioSession {
public:
    virtual ~AudioSession() = default;
    // Nothing when the session's process id cannot be read.
    virtual std::optional<std::uint32_t> process_id() = 0;
    // NUL-terminated UTF-16 texts; false when the system refused.
    virtual bool set_display_name(const std::u16string& name) = 0;
    virtual bool set_icon_path(const std::u16string& path) = 0;
};

// The sessions of one endpoint, counted once.
class AudioSessionList {
public:
    virtual ~AudioSessionList() = default;
    virtual std::size_t count() const = 0;
    // Nothing when that session or its extended control cannot be had.
    virtual std::unique_ptr<AudioSession> session(std::size_t index) = 0;
};

class AudioEndpoint {
public:
    virtual ~AudioEndpoint() = default;
    // The endpoint's session manager, its session enumerator and the count; nothing when any
    // of them fails.
    virtual std::unique_ptr<AudioSessionList> sessions() = 0;
};

// The active playback endpoints, counted once.
class AudioEndpointList {
public:
    virtual ~AudioEndpointList() = default;
    virtual std::size_t count() const = 0;
    // Nothing when that endpoint cannot be had.
    virtual std::unique_ptr<AudioEndpoint> endpoint(std::size_t index) = 0;
};

// The thread's access to the audio system, open from the thread's start to its end (on
// Windows: COM initialised in the multithreaded apartment; released, it is uninitialised).
class AudioSystem {
public:
    virtual ~AudioSystem() = default;
    // Nothing when the device enumerator, the enumeration or the count fails.
    virtual std::unique_ptr<AudioEndpointList> active_playback_endpoints() = 0;
};

// The system services of the branding thread.
class BrandingSystem {
public:
    virtual ~BrandingSystem() = default;
    // The lower-cased executable name of the embedded engine's helper processes.
    virtual std::string browser_process_name() const = 0;
    // Opens the audio system for the calling thread; nothing when it cannot be opened.
    virtual std::unique_ptr<AudioSystem> open_audio() = 0;
    virtual std::uint32_t own_process_id() = 0;
    // All processes; nothing when no snapshot can be taken.
    virtual std::optional<std::vector<ProcessEntry>> process_snapshot() = 0;
    // When the process with that id was created, in the platform's own ascending units;
    // nothing when it cannot be read (the process is gone or out of reach).
    virtual std::optional<std::uint64_t> creation_time(std::uint32_t pid) = 0;
    // The full path of the running executable as UTF-16; nothing when it cannot be read.
    virtual std::optional<std::u16string> executable_path() = 0;
};

// The running platform's services for the renaming round (the process snapshot and Core
// Audio on Windows); nothing where the platform has no round (Linux: no client can rename
// another's stream, the streams carry the branding from their creation).
std::unique_ptr<BrandingSystem> make_platform_branding_system();

// In main(), while no other thread exists: arranges for the engine's sound streams to carry
// the display name from their creation, and for their sound-server client to name the icon
// `icon_name` (of the freedesktop icon theme), where the platform lets no client rename
// another's session afterwards (Linux). Nothing on Windows.
void brand_streams_at_creation(std::string_view icon_name);

// Names the calling thread for debuggers and process tools.
void name_current_thread(const char* name);

}  // namespace harrowdeck::audio_session
