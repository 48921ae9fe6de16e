#include "framework/qt/process_exit.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "framework/core/process_launch.h"
#include "framework/core/standard_error.h"

namespace harrowdeck::fw {
namespace {

// How long the exit waits for the engine to shut down.
constexpr std::chrono::seconds kEngineShutdownLimit{10};

}  // namespace

void end_process(std::unique_ptr<QApplication> application, int code,
                 std::optional<std::vector<std::string>> relaunch_arguments, FailureWords words) {
    // The process ends once; a relaunch starts the new process first, which waits for this
    // one to end.
    auto finish = [code, relaunch_arguments = std::move(relaunch_arguments), words = std::move(words)] {
        static std::atomic<bool> finishing{false};
        if (finishing.exchange(true)) return;
        if (relaunch_arguments) {
            auto request = relaunch_request(*relaunch_arguments);
            auto started = request ? launch_detached(*request) : Outcome<void>(request.error());
            if (!started) write_standard_error_line(words(started.error()));
        }
        std::fflush(nullptr);
        std::_Exit(code);
    };
    std::thread([finish] {
        std::this_thread::sleep_for(kEngineShutdownLimit);
        finish();
    }).detach();
    application.reset();
    finish();
}

}  // namespace harrowdeck::fw
