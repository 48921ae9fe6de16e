#include "input_service/input_service.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "framework/core/standard_error.h"
#include "input_service/input_thread.h"
#include "input_service/system_devices.h"
#include "shared/main_page.h"

namespace harrowdeck::input_service {
namespace {

// Shared by the thread and its exit hook.
struct ThreadControl {
    StopSignal stop;
    std::mutex mutex;
    std::condition_variable ended_signal;
    bool ended = false;

    void mark_ended() {
        {
            std::lock_guard guard(mutex);
            ended = true;
        }
        ended_signal.notify_all();
    }
    void wait_ended(Clock::duration bound) {
        std::unique_lock lock(mutex);
        ended_signal.wait_for(lock, bound, [this] { return ended; });
    }
};

}  // namespace

void write_standard_error_line(const std::string& line) { fw::write_standard_error_line(line); }

void dispatch_radio_input(const fw::AppHandle& app, const RadioInputEvent& event) {
    const std::string json = radio_input_event_json(event);
    (void)shared::push_to_main_page(app, "tqh://radio-input", "tqh-desktop-radio-input", json);
}

void input_thread_main(const fw::AppHandle& app, const DeviceOpener& open_devices, StopSignal& stop,
                       const LineWriter& write_line) {
    auto system = open_devices(write_line);
    if (!system) {
        write_line("Nativer Eingabedienst konnte nicht gestartet werden: " + system.error());
        return;
    }
    DeviceSystem* devices = system->get();
    InputService service = InputService::open(
        std::move(*system), [app](const RadioInputEvent& event) { dispatch_radio_input(app, event); }, write_line,
        Clock::now());
    // A stop ends the loop's wait for input at once, not at the next controller scan.
    stop.set_waker([devices] { devices->wake(); });
    run_input_loop(service, stop);
    stop.set_waker({});
}

void spawn_input_thread_with(fw::AppHandle app, DeviceOpener open_devices, LineWriter write_line) {
    auto control = std::make_shared<ThreadControl>();
    try {
        std::thread thread([app = std::optional<fw::AppHandle>(app), open_devices = std::move(open_devices),
                            write_line = std::move(write_line), control]() mutable {
            name_current_thread("harrowdeck-input");
            input_thread_main(*app, open_devices, control->stop, write_line);
            // The handle goes before the end is announced, so the exit clean-up never waits
            // for a thread that still holds the application.
            app.reset();
            control->mark_ended();
        });
        thread.detach();
    } catch (const std::system_error&) {
        return;  // the run goes on without the input service
    }
    app.on_exit([control] {
        control->stop.request_stop();
        control->wait_ended(kInputThreadExitWait);
    });
}

void spawn_input_thread(fw::AppHandle app, fw::NativeHandle main_window) {
    const WindowHandleKind kind =
        main_window.kind == fw::NativeHandle::Kind::Win32 ? WindowHandleKind::Win32 : WindowHandleKind::X11;
    spawn_input_thread_with(
        std::move(app),
        [kind, window = main_window.value](const LineWriter& write_line) {
            return open_system_devices(kind, window, write_line);
        },
        write_standard_error_line);
}

}  // namespace harrowdeck::input_service
