/*
 * Turns the platform's raw, possibly repeated key presses into one pressed and one released report
 * per hold. The plugin's set-up creates the shared state and must come before register_shortcut,
 * which grabs a key and then records it. A press enters through on_press, is marked as held and
 * handled on the loop thread; a watcher thread then polls the key, reports the release and clears
 * the mark. At exit, stop ends the watchers before the source lets go of its grabs.
 */
#include "framework/core/global_shortcut.h"

#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "framework/core/app_core.h"

namespace harrowdeck::fw::global_shortcut {
namespace {

using namespace std::chrono_literals;

// Shared by all watchers together. An idle watcher wakes at once on exit, so only a handler or key
// query that is slow to return can use this up.
constexpr auto kExitJoinBound = 2s;

struct Watcher {
    std::thread thread;
    // Set under the mutex as the thread's last step, so joining a finished watcher waits for
    // almost nothing.
    bool done = false;
};

// The facility's state; lives as long as the application.
struct HotkeyState {
    Handler handler;
    HotkeySource* source = nullptr;
    // Guards the containers and `stopping`. It is not held while the handler runs, so a handler
    // may register shortcuts.
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::uint32_t, Shortcut> registered;
    std::set<std::uint32_t> held;  // pressed, release not yet reported
    std::list<std::shared_ptr<Watcher>> watchers;
    bool stopping = false;
};

HotkeyState* find_state(const AppHandle& app) {
    return detail::FacilityAccess::core(app).facility_state.try_get<HotkeyState>();
}

// Joins the watchers that have finished. Caller holds the mutex.
void reap(HotkeyState& s) {
    for (auto it = s.watchers.begin(); it != s.watchers.end();) {
        if ((*it)->done) {
            (*it)->thread.join();
            it = s.watchers.erase(it);
        } else {
            ++it;
        }
    }
}

// Watches the key of `shortcut` until it is up, then reports the released edge.
void watch_release(const AppHandle& app, const std::shared_ptr<HotkeyState>& s, const Shortcut& shortcut) {
    // Held while the thread is created, so the watcher cannot mark itself done before its `thread`
    // member is assigned.
    std::lock_guard guard(s->mutex);
    if (s->stopping) return;
    reap(*s);
    auto self = s->watchers.emplace_back(std::make_shared<Watcher>());
    // The thread shares its record, so a watcher left running at exit outlives the list.
    self->thread = std::thread([app, s, shortcut, self] {
        while (true) {
            {
                std::unique_lock lock(s->mutex);
                // Sleeps one poll interval but wakes at once when the exit begins. In that case
                // the loop ends without a released report.
                if (s->changed.wait_for(lock, std::chrono::milliseconds(kReleasePollMilliseconds),
                                        [&] { return s->stopping; }))
                    break;
            }
            Result<bool> down = s->source->is_down(shortcut);
            if (down && *down) continue;
            // Up, or no longer observable: the hold is over.
            if (s->handler) s->handler(app, shortcut, ShortcutEvent{ShortcutState::Released});
            break;
        }
        std::lock_guard lock(s->mutex);
        // Cleared only after the released handler has returned. A new press during that handler
        // still counts as a repeat and is dropped, so the reports of two holds cannot overlap.
        s->held.erase(shortcut.id);
        self->done = true;
        s->changed.notify_all();
    });
}

void on_press(const AppHandle& app, const std::shared_ptr<HotkeyState>& s, std::uint32_t id) {
    Shortcut shortcut;
    {
        std::lock_guard guard(s->mutex);
        if (s->stopping) return;
        auto it = s->registered.find(id);
        // Also drops a press that arrives after the grab but before register_shortcut has recorded
        // the id.
        if (it == s->registered.end()) return;
        if (!s->held.insert(id).second) return;  // the key is still held: a repeat
        shortcut = it->second;
    }
    // Captures copies because the posted call may run after this function has returned.
    auto pressed = [app, s, shortcut] {
        if (s->handler) s->handler(app, shortcut, ShortcutEvent{ShortcutState::Pressed});
        watch_release(app, s, shortcut);
    };
    auto& core = detail::FacilityAccess::core(app);
    if (core.backend->on_loop_thread()) pressed();
    else core.backend->post(pressed);
}

// Exit clean-up: no more presses, the watchers end (bounded), the grabs are let go.
void stop(HotkeyState& s) {
    std::unique_lock lock(s.mutex);
    s.stopping = true;
    s.changed.notify_all();
    // Waiting releases the mutex, which the watchers need to mark themselves done.
    s.changed.wait_for(lock, kExitJoinBound, [&] {
        for (const auto& w : s.watchers)
            if (!w->done) return false;
        return true;
    });
    for (auto& w : s.watchers) {
        if (w->done) w->thread.join();
        else w->thread.detach();  // a handler that does not return must not hold the exit
    }
    s.watchers.clear();
    // Unlocked first, so that a press still waiting for the mutex can get through and see
    // `stopping`.
    lock.unlock();
    if (s.source) s.source->stop();
}

}  // namespace

Shortcut make_shortcut(std::uint32_t modifier_set, HotkeyKey key) {
    modifier_set &= modifiers::kAll;
    // The modifiers sit above the key's 16 bits: Ctrl+Shift is 3 and F8 is 8, so the id is 3 *
    // 65536 + 8 = 196616.
    return Shortcut{(modifier_set << 16) | static_cast<std::uint32_t>(key), modifier_set, key};
}

Plugin plugin(Handler handler) {
    return Plugin{"global-shortcut", [handler = std::move(handler)](const AppHandle& app) -> Status {
                      auto& core = detail::FacilityAccess::core(app);
                      auto s = std::make_shared<HotkeyState>();
                      s->handler = handler;
                      // Without a hotkey source the set-up still succeeds; only register_shortcut
                      // reports the lack.
                      if (auto* facilities = core.backend->facilities()) s->source = facilities->hotkeys();
                      if (Status m = core.facility_state.manage(s); !m) return m;
                      if (s->source) {
                          // The sink holds the state weakly, so the source does not keep it alive
                          // and a press after its end does nothing.
                          std::weak_ptr<HotkeyState> weak = s;
                          s->source->set_press_sink([app, weak](std::uint32_t id) {
                              if (auto locked = weak.lock()) on_press(app, locked, id);
                          });
                      }
                      app.on_exit([s] { stop(*s); });
                      return {};
                  },
                  {},
                  {}};
}

Status register_shortcut(const AppHandle& app, const Shortcut& shortcut) {
    HotkeyState* s = find_state(app);
    if (!s) return make_error("the global-shortcut facility is not set up");
    if (!s->source) return make_error("this platform has no global hotkeys");
    // Presses and holds are tracked by id alone, so an id that does not fit its key would mix up
    // shortcuts.
    if (shortcut.id != make_shortcut(shortcut.modifiers, shortcut.key).id)
        return make_error("the shortcut's id does not match its modifiers and key");
    {
        std::lock_guard guard(s->mutex);
        if (s->registered.count(shortcut.id)) return make_error("the shortcut is registered already");
    }
    // Grabbed without the mutex, which the press sink also takes. Nothing is recorded when the
    // grab fails. The gap between the two locked sections relies on registration staying on the
    // event-loop thread.
    if (Status grabbed = s->source->grab(shortcut); !grabbed) return grabbed;
    std::lock_guard guard(s->mutex);
    s->registered.emplace(shortcut.id, shortcut);
    return {};
}

}  // namespace harrowdeck::fw::global_shortcut
