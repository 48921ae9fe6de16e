/*
 * Keeps in memory what the application asks of the tray, the hotkeys and the instance channel, and
 * lets a test play the system's side. Hotkeys and tray each guard their records with their own
 * mutex; their callbacks are copied under the lock and called after its release, so a callback may
 * call back into the same object. The channel takes no lock, so its calls must not overlap across
 * threads.
 */
#include "framework/headless/headless_facilities.h"

namespace harrowdeck::fw {

void HeadlessHotkeys::set_press_sink(PressSink sink) {
    std::lock_guard guard(mutex_);
    sink_ = std::move(sink);
}

Status HeadlessHotkeys::grab(const Shortcut& shortcut) {
    std::lock_guard guard(mutex_);
    if (auto it = failures_.find(shortcut.id); it != failures_.end()) return make_error(it->second);
    grabs_.push_back(shortcut);
    return {};
}

Result<bool> HeadlessHotkeys::is_down(const Shortcut& shortcut) {
    std::lock_guard guard(mutex_);
    ++queries_[shortcut.id];
    return down_.count(shortcut.id) > 0;
}

void HeadlessHotkeys::stop() {
    std::lock_guard guard(mutex_);
    stopped_ = true;
}

// The failure holds for every later grab of this id; an empty text is stored like any other and
// does not clear it.
void HeadlessHotkeys::fail_grab(std::uint32_t shortcut_id, std::string text) {
    std::lock_guard guard(mutex_);
    failures_[shortcut_id] = std::move(text);
}

void HeadlessHotkeys::press(std::uint32_t shortcut_id, bool key_down) {
    PressSink sink;
    {
        std::lock_guard guard(mutex_);
        if (stopped_) return;
        // With `key_down` false the sink still hears the press but `down_` stays as it was, as for
        // a key already let go when `is_down` asks.
        if (key_down) down_.insert(shortcut_id);
        sink = sink_;
    }
    if (sink) sink(shortcut_id);
}

void HeadlessHotkeys::set_down(std::uint32_t shortcut_id, bool down) {
    std::lock_guard guard(mutex_);
    if (down) down_.insert(shortcut_id);
    else down_.erase(shortcut_id);
}

std::vector<Shortcut> HeadlessHotkeys::grabs() const {
    std::lock_guard guard(mutex_);
    return grabs_;
}

bool HeadlessHotkeys::stopped() const {
    std::lock_guard guard(mutex_);
    return stopped_;
}

std::size_t HeadlessHotkeys::queries(std::uint32_t shortcut_id) const {
    std::lock_guard guard(mutex_);
    auto it = queries_.find(shortcut_id);
    return it == queries_.end() ? 0 : it->second;
}

Result<InstanceRole> HeadlessInstanceChannel::claim(const ProfileDirectories& profile, const std::string& name,
                                                    const SecondStart& own) {
    directory_ = profile.runtime;
    name_ = name;
    // Name and directory are kept whatever the answer, but the start's own data only when the role
    // is HandedOver; an error in `role_` must be ruled out before it is dereferenced.
    if (role_ && *role_ == InstanceRole::HandedOver) own_ = own;
    return role_;
}

void HeadlessInstanceChannel::serve(std::function<void(SecondStart)> deliver) { deliver_ = std::move(deliver); }

void HeadlessInstanceChannel::close() {
    closed_ = true;
    deliver_ = nullptr;
}

void HeadlessInstanceChannel::deliver(SecondStart start) {
    if (deliver_) deliver_(std::move(start));
}

Status HeadlessFacilities::check(const std::string& op, const std::string& detail) {
    std::lock_guard guard(mutex_);
    tray_log_.push_back(detail.empty() ? op : op + " " + detail);
    // The specific key comes first: for "menu_item" with detail "open", a failure set for
    // "menu_item open" wins over one set for "menu_item". The attempt is already logged by then,
    // even if it fails.
    for (const auto& key : {detail.empty() ? op : op + " " + detail, op})
        if (auto it = failures_.find(key); it != failures_.end()) return make_error(it->second);
    return {};
}

Status HeadlessFacilities::check_menu_entry(const TrayMenuEntry& entry) {
    if (entry.kind == TrayMenuEntry::Kind::Separator) return check("separator");
    return check("menu_item", entry.id);
}

Status HeadlessFacilities::check_menu(const std::vector<TrayMenuEntry>&) { return check("menu"); }

Status HeadlessFacilities::show_tray_icon(const TrayIconSpec& spec, TrayCallbacks callbacks) {
    // `check` locks the same non-recursive mutex, so it has to finish before the guard below is
    // taken.
    if (Status s = check("tray", spec.id); !s) return s;
    std::lock_guard guard(mutex_);
    icons_.push_back({spec, std::move(callbacks), false});
    return {};
}

void HeadlessFacilities::remove_tray_icons() {
    std::lock_guard guard(mutex_);
    tray_log_.push_back("remove");
    // Icons are flagged, not erased, so `tray_icons` still shows them after removal.
    for (auto& icon : icons_) icon.removed = true;
}

void HeadlessFacilities::fail(const std::string& op, const std::string& text) {
    std::lock_guard guard(mutex_);
    if (text.empty()) failures_.erase(op);
    else failures_[op] = text;
}

std::vector<HeadlessFacilities::ShownIcon> HeadlessFacilities::tray_icons() const {
    std::lock_guard guard(mutex_);
    return icons_;
}

std::vector<std::string> HeadlessFacilities::tray_log() const {
    std::lock_guard guard(mutex_);
    return tray_log_;
}

void HeadlessFacilities::click_menu(const std::string& item_id) {
    TrayCallbacks callbacks;
    {
        std::lock_guard guard(mutex_);
        // Only the icon shown last can be clicked, and not once it is removed.
        if (icons_.empty() || icons_.back().removed) return;
        callbacks = icons_.back().callbacks;
    }
    if (callbacks.menu) callbacks.menu(item_id);
}

void HeadlessFacilities::icon_event(const TrayIconEvent& event) {
    TrayCallbacks callbacks;
    {
        std::lock_guard guard(mutex_);
        if (icons_.empty() || icons_.back().removed) return;
        callbacks = icons_.back().callbacks;
    }
    if (callbacks.icon) callbacks.icon(event);
}

}  // namespace harrowdeck::fw
