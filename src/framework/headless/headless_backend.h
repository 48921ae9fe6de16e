#pragma once
// An in-memory backend for tests: windows are records, every operation is logged, and any
// operation can be made to fail. The loop runs the ready step, then the posted tasks until
// an exit is requested or nothing is left to do.

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/backend.h"
#include "framework/headless/headless_facilities.h"

namespace harrowdeck::fw {

struct HeadlessWindow {
    WindowDefinition definition;
    bool visible = false;
    bool focused = false;
    bool minimized = false;
    bool maximized = false;
    LogicalSize size;
    PhysicalPosition position;
    bool resizable = true;
    std::string url;
    bool url_unstored = false;  // the last navigation kept its answers out of the disk cache
    std::vector<std::string> scripts;
};

struct HeadlessEmit {
    std::string label;
    std::string event;
    nlohmann::json payload;  // parsed from the text
    std::string text;        // as emitted
    bool delivered = false;  // the page listened to it
    std::optional<DeliveryAddress> to;
};

class HeadlessBackend final : public Backend {
public:
    // Shared view of what happened; stays valid after the backend moved into an application.
    struct Record {
        mutable std::mutex mutex;
        std::vector<std::string> log;  // "show_inactive overlay", "set_size overlay 460x132", ...
        std::map<std::string, HeadlessWindow> windows;
        std::vector<std::string> window_order;
        std::vector<HeadlessEmit> emits;
        std::map<std::string, std::string> failures;  // "op label" or "op *" -> error text
        std::optional<int> exit_code;
        bool restart_requested = false;    // the exit was a restart
        std::vector<std::string> opened;   // URLs handed to the default handler, in order
        std::shared_ptr<HttpClient> http;  // what `http_client` answers; none by default
        // What `prepare_profile` answers: these directories, or this error.
        ProfileDirectories profile{"/headless/data", "/headless/cache", "/headless/run", "/headless/data/run"};
        std::optional<std::string> profile_error;
        // What `open_display` answers: fine, or this error.
        std::optional<std::string> display_error;
        bool display_opened = false;
        const AppContext* context = nullptr;
        BackendEvents* events = nullptr;
        // One 1920 x 1080 monitor with a 40-pixel panel at the bottom.
        std::vector<Monitor> monitors{{"headless-0", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0}};
    };

    HeadlessBackend();
    std::shared_ptr<Record> record() const { return record_; }

    // Makes operation `op` ("create_window", "show", "hide", "set_size", "emit", ...) on
    // `label` ("*" for every label) fail with `text` until cleared. `open_url` has the
    // label "*" and fails with `text` as the platform's own words.
    void fail(const std::string& op, const std::string& label, const std::string& text);
    // Arguments, tray, hotkeys and single instance; stays valid after the move, like `record`.
    std::shared_ptr<HeadlessFacilities> headless_facilities() const { return facilities_; }
    PlatformFacilities* facilities() override { return facilities_.get(); }
    // When the loop runs out of work without an exit request, `run` returns without the
    // exit clean-up: the application stays usable, as a real one between events.
    void keep_running_when_idle() { keep_running_when_idle_ = true; }

    void configure(const AppContext& context, BackendEvents& events) override;
    Result<ProfileDirectories> prepare_profile() override;
    Status open_display(const std::function<void(const std::string&)>& fatal) override;
    int run() override;
    void request_exit(int code) override;
    void post(std::function<void()> task) override;
    bool on_loop_thread() const override { return true; }

    Status create_window(const WindowDefinition& definition) override;
    Status show(const std::string& label, bool activate) override;
    Status hide(const std::string& label) override;
    Status unminimize(const std::string& label) override;
    Status set_focus(const std::string& label) override;
    Status set_size(const std::string& label, LogicalSize size) override;
    Status set_position(const std::string& label, PhysicalPosition position) override;
    Status set_resizable(const std::string& label, bool resizable) override;
    Status start_dragging(const std::string& label) override;
    Result<WindowGeometry> geometry(const std::string& label) override;
    std::vector<Monitor> monitors() override;
    Result<bool> is_visible(const std::string& label) override;
    Result<NativeHandle> native_handle(const std::string& label) override;
    Result<std::string> url(const std::string& label) override;
    Status eval(const std::string& label, const std::string& script) override;
    Status navigate(const std::string& label, const std::string& url, NavigationStorage storage) override;
    Status deliver_event(const std::string& label, const std::string& event, const std::string& payload,
                         const std::optional<DeliveryAddress>& to) override;
    Outcome<void> open_url(const std::string& url) override;
    void request_restart() override;
    std::shared_ptr<HttpClient> http_client() override;

private:
    // Logs the operation; answers the injected failure or the missing window, if any.
    Status check(const std::string& op, const std::string& label, const std::string& detail = {});

    std::shared_ptr<Record> record_;
    std::shared_ptr<HeadlessFacilities> facilities_ = std::make_shared<HeadlessFacilities>();
    bool keep_running_when_idle_ = false;
    std::mutex queue_mutex_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace harrowdeck::fw
