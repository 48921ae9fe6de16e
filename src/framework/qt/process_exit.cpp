#include "framework/qt/process_exit.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

#include "framework/core/process_launch.h"
#include "framework/core/profile_directories.h"
#include "framework/core/standard_error.h"

namespace harrowdeck::fw {
namespace {

// How long the exit waits for the engine to shut down.
constexpr std::chrono::seconds kEngineShutdownLimit{10};

}  // namespace

void end_process(std::unique_ptr<QApplication> application, int code, const std::string& storage_directory,
                 std::optional<std::vector<std::string>> relaunch_arguments, FailureWords words) {
    // The process ends once; a relaunch starts the new process first, which waits for this
    // one to end.
    auto finish = [code, storage_directory, relaunch_arguments = std::move(relaunch_arguments),
                   words = std::move(words)] {
        static std::atomic<bool> finishing{false};
        if (finishing.exchange(true)) return;
        // A filesystem that cannot take a block now could not take the storage either.
        if (!storage_directory.empty()) {
            if (Status room = has_room_to_write(storage_directory); !room)
                write_standard_error_line(
                    words({FailureKind::PageStorageNotSaved, storage_directory + ": " + room.error()}));
        }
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
