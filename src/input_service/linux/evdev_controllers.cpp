#include "input_service/linux/evdev_controllers.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace harrowdeck::input_service::linux_input {
namespace {

constexpr unsigned kFirstJoystickButton = 0x120;  // BTN_JOYSTICK
constexpr unsigned kEndGamepadButtons = 0x140;    // BTN_DIGI
constexpr unsigned kFirstMiscButton = 0x100;      // BTN_MISC
constexpr unsigned kLastTypingKey = 88;           // KEY_F12

std::uint64_t fnv1a(std::uint64_t hash, std::string_view bytes) {
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Decodes one UTF-8 sequence at `i`; U+FFFD for a malformed one (consuming one byte).
char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    int length = byte < 0x80 ? 1 : (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : (byte & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 1) {
        ++i;
        return byte;
    }
    if (length == 0 || i + length > text.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t c = byte & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (next & 0x3F);
    }
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMinimum[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += length;
    return c;
}

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int release() { return std::exchange(fd, -1); }
};


std::string read_text(int fd, unsigned long request) {
    char buffer[256] = {};
    if (ioctl(fd, request, buffer) < 0) return {};
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

// The controller behind an open device node, or none for any other device.
std::optional<EvdevController> probe(int fd, const std::string& path) {
    unsigned long types = 0;
    if (ioctl(fd, EVIOCGBIT(0, sizeof types), &types) < 0 || !((types >> EV_KEY) & 1UL)) return std::nullopt;
    KeyBits capabilities{};
    if (ioctl(fd, EVIOCGBIT(EV_KEY, sizeof capabilities), capabilities.data()) < 0) return std::nullopt;
    if (!is_game_controller(capabilities)) return std::nullopt;
    input_id id{};
    if (ioctl(fd, EVIOCGID, &id) < 0) return std::nullopt;
    EvdevIdentity identity;
    identity.bus = id.bustype;
    identity.vendor = id.vendor;
    identity.product = id.product;
    identity.version = id.version;
    identity.name = read_text(fd, EVIOCGNAME(256));
    identity.phys = read_text(fd, EVIOCGPHYS(256));
    identity.uniq = read_text(fd, EVIOCGUNIQ(256));
    identity.path = path;
    EvdevController controller;
    controller.path = path;
    controller.guid = evdev_instance_guid(identity);
    controller.name = identity.name;
    controller.buttons = controller_buttons(capabilities);
    return controller;
}

int open_node(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }

class EvdevControllerDevice final : public InputDevice {
public:
    EvdevControllerDevice(std::shared_ptr<EvdevScanner> scanner, InstanceGuid guid, int fd,
                          std::vector<std::uint16_t> buttons)
        : scanner_(std::move(scanner)), guid_(guid), fd_(fd), buttons_(std::move(buttons)) {}
    ~EvdevControllerDevice() override { close(); }

    bool read_state(std::span<std::uint8_t> state) override {
        if (fd_ < 0) return false;
        KeyBits pressed{};
        if (ioctl(fd_, EVIOCGKEY(sizeof pressed), pressed.data()) < 0) {
            if (errno == ENODEV) close();  // unplugged: opened again once it is back
            return false;
        }
        key_state_to_controller_state(pressed, buttons_, state);
        return true;
    }

    void acquire() override {
        if (fd_ >= 0) return;
        const EvdevController* found = scanner_->find(guid_);
        if (!found) return;
        Fd fd(open_node(found->path));
        if (fd.fd < 0) return;
        auto again = probe(fd.fd, found->path);
        if (!again || !(again->guid == guid_)) return;
        buttons_ = again->buttons;
        fd_ = fd.release();
    }

    void poll() override {}

private:
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    std::shared_ptr<EvdevScanner> scanner_;
    InstanceGuid guid_;
    int fd_ = -1;
    std::vector<std::uint16_t> buttons_;
};

}  // namespace

bool is_game_controller(const KeyBits& capabilities) {
    bool buttons = false;
    for (unsigned code = kFirstJoystickButton; code < kEndGamepadButtons && !buttons; ++code)
        buttons = key_bit(capabilities, code);
    if (!buttons) return false;
    for (unsigned code = 1; code <= kLastTypingKey; ++code)
        if (key_bit(capabilities, code)) return false;
    return true;
}

std::optional<KeyBits> parse_key_capabilities(std::string_view text) {
    std::vector<unsigned long> words;  // most significant first
    std::size_t at = 0;
    while (true) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n')) ++at;
        if (at == text.size()) break;
        unsigned long word = 0;
        std::size_t digits = 0;
        for (; at < text.size() && text[at] != ' ' && text[at] != '\n'; ++at, ++digits) {
            const char c = text[at];
            const int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (value < 0 || digits == kLongBits / 4) return std::nullopt;
            word = (word << 4) | unsigned(value);
        }
        words.push_back(word);
    }
    KeyBits bits{};
    if (words.empty() || words.size() > bits.size()) return std::nullopt;
    for (std::size_t i = 0; i < words.size(); ++i) bits[words.size() - 1 - i] = words[i];
    return bits;
}

std::vector<std::uint16_t> controller_buttons(const KeyBits& capabilities) {
    std::vector<std::uint16_t> buttons;
    auto add_range = [&](unsigned first, unsigned end) {
        for (unsigned code = first; code < end && buttons.size() < kControllerStateSize; ++code)
            if (key_bit(capabilities, code)) buttons.push_back(static_cast<std::uint16_t>(code));
    };
    add_range(kFirstJoystickButton, kKeyCount);
    add_range(kFirstMiscButton, kFirstJoystickButton);
    return buttons;
}

void key_state_to_controller_state(const KeyBits& pressed, std::span<const std::uint16_t> buttons,
                                   std::span<std::uint8_t> state) {
    for (std::size_t i = 0; i < buttons.size() && i < state.size(); ++i)
        if (key_bit(pressed, buttons[i])) state[i] = 0x80;
}

InstanceGuid evdev_instance_guid(const EvdevIdentity& identity) {
    std::string key;
    for (std::uint16_t value : {identity.bus, identity.vendor, identity.product, identity.version}) {
        key.push_back(static_cast<char>(value & 0xFF));
        key.push_back(static_cast<char>(value >> 8));
    }
    for (const std::string* text : {&identity.name, &identity.phys, &identity.uniq}) {
        key.append(*text);
        key.push_back('\0');
    }
    if (identity.phys.empty() && identity.uniq.empty()) key.append(identity.path);
    const std::uint64_t high = fnv1a(0xcbf29ce484222325ULL, key);
    const std::uint64_t low = fnv1a(high ^ 0x9e3779b97f4a7c15ULL, key);
    InstanceGuid guid;
    guid.data1 = static_cast<std::uint32_t>(high >> 32);
    guid.data2 = static_cast<std::uint16_t>(high >> 16);
    guid.data3 = static_cast<std::uint16_t>(high);
    for (int i = 0; i < 8; ++i) guid.data4[i] = static_cast<std::uint8_t>(low >> (56 - 8 * i));
    return guid;
}

NameField name_field_from_utf8(std::string_view text) {
    NameField field{};
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t c = next_code_point(text, i);
        const std::size_t needed = c >= 0x10000 ? 2 : 1;
        if (units + needed > kNameFieldUnits - 1) break;
        if (needed == 2) {
            field[units++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            field[units++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            field[units++] = static_cast<char16_t>(c);
        }
    }
    return field;
}

EvdevScan EvdevScanner::scan() {
    EvdevScan result;
    DIR* directory = ::opendir(directory_.c_str());
    if (!directory) {
        if (errno != ENOENT && errno != ENOTDIR) result.unreadable = directory_ + ": " + std::strerror(errno);
        nodes_.clear();
        last_.clear();
        return result;
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(directory)) {
        if (std::strncmp(entry->d_name, "event", 5) == 0) names.emplace_back(entry->d_name);
    }
    ::closedir(directory);
    // Node numbers in numeric order, as the kernel made them.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });

    std::map<std::string, Node> seen;
    int unreadable = 0, last_error = 0;
    for (const auto& name : names) {
        const std::string path = directory_ + "/" + name;
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) continue;
        const std::int64_t changed = std::int64_t(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
        Node node;
        auto known = nodes_.find(path);
        if (known != nodes_.end() && known->second.device == info.st_rdev && known->second.inode == info.st_ino &&
            known->second.changed_ns == changed && known->second.open_error == 0) {
            node = known->second;
        } else {
            node.device = info.st_rdev;
            node.inode = info.st_ino;
            node.changed_ns = changed;
            Fd fd(open_node(path));
            if (fd.fd < 0) {
                node.open_error = errno;
                node.maybe_controller = may_be_controller(name);
            } else {
                node.controller = probe(fd.fd, path);
            }
        }
        if (node.open_error && node.maybe_controller) {
            ++unreadable;
            last_error = node.open_error;
        }
        if (node.controller) result.controllers.push_back(*node.controller);
        seen.emplace(path, std::move(node));
    }
    nodes_ = std::move(seen);
    last_ = result.controllers;
    if (result.controllers.empty() && unreadable)
        result.unreadable = std::to_string(unreadable) + " input devices in " + directory_ + " cannot be read (" +
                            std::strerror(last_error) + ")";
    return result;
}

bool EvdevScanner::may_be_controller(const std::string& name) const {
    std::ifstream file(device_classes_ + "/" + name + "/device/capabilities/key");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::optional<KeyBits> capabilities = file ? parse_key_capabilities(text) : std::nullopt;
    return !capabilities || is_game_controller(*capabilities);
}

const EvdevController* EvdevScanner::find(const InstanceGuid& guid) const {
    for (const auto& controller : last_)
        if (controller.guid == guid) return &controller;
    return nullptr;
}

Result<std::unique_ptr<InputDevice>> open_evdev_controller(std::shared_ptr<EvdevScanner> scanner,
                                                          const InstanceGuid& guid) {
    const EvdevController* found = scanner->find(guid);
    if (!found) return make_error("the controller is not attached");
    const std::string path = found->path;
    Fd fd(open_node(path));
    if (fd.fd < 0) return make_error(path + ": " + std::strerror(errno));
    auto again = probe(fd.fd, path);
    if (!again || !(again->guid == guid)) return make_error(path + ": another device");
    return std::unique_ptr<InputDevice>(
        std::make_unique<EvdevControllerDevice>(std::move(scanner), guid, fd.release(), again->buttons));
}

}  // namespace harrowdeck::input_service::linux_input
