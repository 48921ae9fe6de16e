#pragma once
// The hooks a windowing backend provides. The application core checks and normalises
// arguments once and then calls these; backends stay small and alike. Every hook except
// `post`, `on_loop_thread` and `request_exit` is called on the event-loop thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/core/context.h"
#include "framework/core/failure.h"
#include "framework/core/http.h"
#include "framework/core/ipc.h"
#include "framework/core/profile_directories.h"
#include "framework/core/result.h"

namespace harrowdeck::fw {

struct LogicalSize {
    double width = 0;
    double height = 0;
};

struct PhysicalPosition {
    int x = 0;
    int y = 0;
};

struct PhysicalSize {
    int width = 0;
    int height = 0;
};

struct Monitor {
    std::string name;
    PhysicalPosition position;
    PhysicalSize size;
    PhysicalPosition work_position;  // the work area: the monitor less panels and docks
    PhysicalSize work_size;
    double scale_factor = 1;
};

struct WindowGeometry {
    PhysicalPosition outer_position;
    PhysicalPosition inner_position;
    PhysicalSize outer_size;
    PhysicalSize inner_size;
    double scale_factor = 1;
    bool visible = false;
    bool focused = false;
    bool resizable = true;
};

struct NativeHandle {
    enum class Kind { X11, Win32 };
    Kind kind;
    std::uintptr_t value;
};

enum class PageLoadPhase { Started, Finished };

// What the engine may keep of a navigation. `Unstored`: the address and every answer to it
// (a redirect too) stay out of the disk cache, whatever the server's headers say; for
// addresses that carry a secret.
enum class NavigationStorage { Kept, Unstored };

// Whom an event is for: a document of a page, with the origin its listeners were admitted
// for, and one listener of it (0: every listener of the event in that document). The page
// drops a message whose document or origin is not its own.
struct DeliveryAddress {
    std::string document;
    std::string origin;
    std::uint64_t listener = 0;
};

// What a backend reports back to the application core.
class BackendEvents {
public:
    virtual ~BackendEvents() = default;
    // The event loop is ready: create the windows, run the setup step. A returned error is
    // fatal; the backend then ends its loop with exit code 101.
    virtual Status on_loop_ready() = 0;
    virtual void on_page_load(const std::string& label, PageLoadPhase phase, const std::string& url) = 0;
    // Answers true when the close is refused.
    virtual bool on_close_requested(const std::string& label) = 0;
    // An IPC call from a page; the window label and page origin are taken natively.
    virtual void on_invoke(Invocation invocation) = 0;
    virtual void on_window_moved(const std::string& label, PhysicalPosition position) = 0;
    virtual void on_window_focus(const std::string& label, bool focused) = 0;
    // The page of window `label` runs a new document, which names itself `document` (an
    // identity no page script can read). The previous document's listeners are gone.
    virtual void on_document(const std::string& label, const std::string& document) = 0;
    // The loop has ended and the process is about to end: runs the exit hooks, before the
    // windows are released.
    virtual void on_exit() = 0;
    // The client's words for a failure the backend reports as a line (a relaunch that did
    // not start). Any thread.
    virtual FailureWords failure_words() const = 0;
};

class PlatformFacilities;

class Backend {
public:
    virtual ~Backend() = default;

    // Before `run`: the context the windows and the local origin are made from.
    virtual void configure(const AppContext& context, BackendEvents& events) = 0;
    // After `configure`, before anything else: the profile's directories, found, made and
    // checked; an error ends the start. A backend that stores nothing answers empty ones.
    virtual Result<ProfileDirectories> prepare_profile() { return ProfileDirectories{}; }
    // After the steps that need no display (the single-instance hand-over), before the other
    // plugins: starts the windowing system; an error ends the start. Where the windowing
    // system ends the process from inside its own start, `fatal` gets the error's text; it
    // reports it and ends the process.
    virtual Status open_display(const std::function<void(const std::string& error)>& fatal) {
        (void)fatal;
        return {};
    }
    // Runs the event loop; returns (or ends the process with) the exit code.
    virtual int run() = 0;
    // Any thread.
    virtual void request_exit(int code) = 0;
    virtual void post(std::function<void()> task) = 0;
    virtual bool on_loop_thread() const = 0;

    virtual Status create_window(const WindowDefinition& definition) = 0;
    virtual Status show(const std::string& label, bool activate) = 0;
    virtual Status hide(const std::string& label) = 0;
    virtual Status unminimize(const std::string& label) = 0;
    virtual Status set_focus(const std::string& label) = 0;
    virtual Status set_size(const std::string& label, LogicalSize size) = 0;
    virtual Status set_position(const std::string& label, PhysicalPosition position) = 0;
    virtual Status set_resizable(const std::string& label, bool resizable) = 0;
    virtual Status start_dragging(const std::string& label) = 0;
    virtual Result<WindowGeometry> geometry(const std::string& label) = 0;
    virtual std::vector<Monitor> monitors() = 0;
    virtual Result<bool> is_visible(const std::string& label) = 0;
    virtual Result<NativeHandle> native_handle(const std::string& label) = 0;
    virtual Result<std::string> url(const std::string& label) = 0;
    virtual Status eval(const std::string& label, const std::string& script) = 0;
    virtual Status navigate(const std::string& label, const std::string& url, NavigationStorage storage) = 0;
    // Delivers an event to the listeners of one window's page; the payload is JSON text.
    // Without an address nobody listens, and nothing reaches the page.
    virtual Status deliver_event(const std::string& label, const std::string& event, const std::string& payload,
                                 const std::optional<DeliveryAddress>& to) = 0;
    // Arguments, tray, hotkeys, single instance (platform_facilities.h); null: none.
    virtual PlatformFacilities* facilities() { return nullptr; }
    // Hands `url` (an absolute, serialized URL) to the system's default handler, no
    // application named.
    virtual Outcome<void> open_url(const std::string& url) = 0;
    // Any thread. Ends the loop as `request_exit(0)` does; after the exit clean-up the
    // program is started anew with `HARROWDECK_WAIT_FOR_PID` naming this process. Ignored
    // when an exit was already requested.
    virtual void request_restart() = 0;
    // HTTP for the facilities; null when the platform has none. Any thread.
    virtual std::shared_ptr<HttpClient> http_client() = 0;
};

}  // namespace harrowdeck::fw
