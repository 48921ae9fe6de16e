/*
 * Registers system-wide shortcuts and reports their presses to a sink. One thread does all the
 * registering, because Windows ties a hotkey without a window to the thread that registered it and
 * posts its presses to that thread's queue. A grab posts a request to this thread and waits for
 * the answer on the shared mutex and condition variable. Stopping posts another message, which
 * ends the loop and releases the registrations; later grabs are refused.
 */
#include "framework/win32/hotkeys_win32.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "framework/win32/system_error.h"

namespace harrowdeck::fw::win32 {
namespace {

constexpr UINT kRegisterMessage = WM_APP + 1;
constexpr UINT kStopMessage = WM_APP + 2;
// Longest wait for the hotkey thread, both for an answer to a grab and for its end in stop.
constexpr auto kAnswerBound = std::chrono::seconds(5);
#ifndef MOD_NOREPEAT
constexpr UINT MOD_NOREPEAT = 0x4000;
#endif

// MOD_NOREPEAT is in every registration, so holding the keys down gives one press and not a stream
// of them.
UINT windows_modifiers(std::uint32_t m) {
    UINT out = MOD_NOREPEAT;
    if (m & modifiers::kShift) out |= MOD_SHIFT;
    if (m & modifiers::kControl) out |= MOD_CONTROL;
    if (m & modifiers::kAlt) out |= MOD_ALT;
    if (m & modifiers::kSuper) out |= MOD_WIN;
    return out;
}

// Key values count from 1: 1 gives VK_F1, 2 gives VK_F2, and so on.
UINT virtual_key(HotkeyKey key) { return VK_F1 + static_cast<UINT>(key) - 1; }

class Win32Hotkeys final : public HotkeySource {
public:
    // Returns only once the thread has published its id, since grab needs that id to post to.
    Win32Hotkeys() {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return thread_id_ != 0 || failed_; });
    }

    ~Win32Hotkeys() override { stop(); }

    void set_press_sink(PressSink sink) override {
        std::lock_guard guard(mutex_);
        sink_ = std::move(sink);
    }

    Status grab(const Shortcut& shortcut) override {
        auto request = std::make_shared<Request>();
        request->shortcut = shortcut;
        {
            std::lock_guard guard(mutex_);
            if (stopped_ || !thread_id_) return make_error("global hotkeys are stopped");
        }
        // The hotkey thread shares the request, so an answer that comes too late finds it.
        auto* shared = new std::shared_ptr<Request>(request);
        // A successful post hands the heap-held pointer to the hotkey thread, which deletes it;
        // after a failed post it is still ours to delete.
        if (!PostThreadMessageW(thread_id_, kRegisterMessage, 0, reinterpret_cast<LPARAM>(shared))) {
            delete shared;
            return make_error(system_error_text(GetLastError()));
        }
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, kAnswerBound, [&] { return request->answered; })) {
            // Set under the same lock as the thread's answer, so the thread either answered in
            // time or sees this mark and undoes the registration.
            request->abandoned = true;
            return make_error("the hotkey thread did not answer");
        }
        if (request->error) return make_error(describe(shortcut) + " cannot be registered: " + *request->error);
        return {};
    }

    // The top bit of the 16-bit state says that the key is down now; the shortcut's modifiers are
    // not looked at.
    Result<bool> is_down(const Shortcut& shortcut) override {
        return (GetAsyncKeyState(int(virtual_key(shortcut.key))) & 0x8000) != 0;
    }

    void stop() override {
        {
            std::lock_guard guard(mutex_);
            if (stopped_) return;
            // Set before the stop message is posted, so presses still in the queue are dropped and
            // a second call returns at once.
            stopped_ = true;
        }
        if (thread_.joinable()) {
            if (thread_id_) PostThreadMessageW(thread_id_, kStopMessage, 0, 0);
            std::unique_lock lock(mutex_);
            if (changed_.wait_for(lock, kAnswerBound, [&] { return finished_; })) {
                lock.unlock();
                thread_.join();
            } else {
                lock.unlock();
                thread_.detach();  // never hold the exit
            }
        }
    }

private:
    struct Request {
        Shortcut shortcut;
        bool answered = false;
        bool abandoned = false;
        std::optional<std::string> error;
    };

    // The hotkey thread: registrations and WM_HOTKEY arrive in its message queue.
    void run() {
        MSG msg;
        // Must come before the id is published: posting to a thread that has no message queue
        // fails.
        PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // makes the queue
        {
            std::lock_guard guard(mutex_);
            thread_id_ = GetCurrentThreadId();
        }
        changed_.notify_all();
        std::map<int, std::uint32_t> registered;  // system id -> shortcut id
        int next_id = 1;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == kStopMessage) break;
            if (msg.message == kRegisterMessage) {
                std::unique_ptr<std::shared_ptr<Request>> owned(reinterpret_cast<std::shared_ptr<Request>*>(msg.lParam));
                Request* request = owned->get();
                // The id advances only after a success, so one that was refused is tried again for
                // the next request.
                const int id = next_id;
                std::optional<std::string> error;
                if (RegisterHotKey(nullptr, id, windows_modifiers(request->shortcut.modifiers),
                                   virtual_key(request->shortcut.key))) {
                    registered[id] = request->shortcut.id;
                    ++next_id;
                } else {
                    error = system_error_text(GetLastError());
                }
                std::lock_guard guard(mutex_);
                if (request->abandoned) {
                    if (!error) {
                        // The caller has already been told that the grab failed, so a late success
                        // must not stay registered.
                        UnregisterHotKey(nullptr, id);
                        registered.erase(id);
                    }
                } else {
                    request->error = std::move(error);
                    request->answered = true;
                }
                changed_.notify_all();
            } else if (msg.message == WM_HOTKEY) {
                auto it = registered.find(int(msg.wParam));
                PressSink sink;
                {
                    std::lock_guard guard(mutex_);
                    if (stopped_) continue;
                    // The sink is copied under the lock but called without it, so it may itself
                    // call set_press_sink. It runs on this thread, so no registration is answered
                    // until it returns.
                    sink = sink_;
                }
                if (it != registered.end() && sink) sink(it->second);
            }
        }
        // Has to happen here, as only the thread that registered a hotkey can release it.
        for (const auto& [id, unused] : registered) UnregisterHotKey(nullptr, id);
        std::lock_guard guard(mutex_);
        // Tells stop that the loop is over and that joining will not block for long.
        finished_ = true;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
    DWORD thread_id_ = 0;
    PressSink sink_;
    bool stopped_ = false;
    bool finished_ = false;
    bool failed_ = false;
};

}  // namespace

std::unique_ptr<HotkeySource> make_win32_hotkeys() { return std::make_unique<Win32Hotkeys>(); }

}  // namespace harrowdeck::fw::win32
