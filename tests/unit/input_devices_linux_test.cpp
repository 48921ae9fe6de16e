// The Linux device backend's translations: X key codes and pointer buttons into the state
// layout, and the recognition, button order, identity and names of evdev controllers.

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "input_service/device_names.h"
#include "input_service/linux/evdev_controllers.h"
#include "input_service/linux/x11_codes.h"
#include "input_service/linux/x11_session.h"
#include "input_service/radio_input_event.h"

namespace harrowdeck::input_service::linux_input {
namespace {

// Checks how X11 and evdev input becomes the fixed-size state arrays the input service compares
// between passes, and how controllers are recognised, ordered, identified, named and found on
// disk. Key codes are followed through the scan code into the key table. Capability bits are
// turned into a button list, and that list is then the index map for the state bytes. The scanner
// tests build their own directory and skip when device nodes cannot be made. The last test changes
// the process's DISPLAY and SIGPIPE handling, and puts DISPLAY back once its threads are joined.
TEST(X11Keys, KernelKeyCodesNameTheSameKeysAsTheScanCodes) {
    struct Row {
        unsigned key_code;
        const char* code;  // none: the key has no entry in the key table
    };
    const Row rows[] = {
        {KEY_ESC, "Escape"},          {KEY_A, "KeyA"},
        {KEY_Z, "KeyZ"},              {KEY_GRAVE, "Backquote"},
        {KEY_BACKSLASH, "Backslash"}, {KEY_KPASTERISK, "NumpadMultiply"},
        {KEY_KPDOT, "NumpadDecimal"}, {KEY_F11, "F11"},
        {KEY_F12, "F12"},             {KEY_KPENTER, "NumpadEnter"},
        {KEY_RIGHTCTRL, "ControlRight"}, {KEY_KPSLASH, "NumpadDivide"},
        {KEY_RIGHTALT, "AltRight"},   {KEY_HOME, "Home"},
        {KEY_UP, "ArrowUp"},          {KEY_PAGEUP, "PageUp"},
        {KEY_LEFT, "ArrowLeft"},      {KEY_RIGHT, "ArrowRight"},
        {KEY_END, "End"},             {KEY_DOWN, "ArrowDown"},
        {KEY_PAGEDOWN, "PageDown"},   {KEY_INSERT, "Insert"},
        {KEY_DELETE, "Delete"},       {KEY_102ND, nullptr},
        {KEY_SYSRQ, nullptr},         {KEY_PAUSE, nullptr},
        {KEY_LEFTMETA, nullptr},      {KEY_RIGHTMETA, nullptr},
        {KEY_COMPOSE, nullptr},       {KEY_BOOKMARKS, nullptr},  // 156 is not the keypad Enter
        {KEY_DASHBOARD, nullptr},     {KEY_LINEFEED, nullptr},
        {KEY_RESERVED, nullptr},      {KEY_MICMUTE, nullptr},
    };
    for (const auto& row : rows) {
        // Two lookups in a row, either of which may come back empty: kernel code to scan code,
        // then scan code to table entry. KEY_RIGHTCTRL is 97 in the kernel's header but has to
        // arrive at 157, the table's ControlRight, so passing the number through unchanged would
        // not do.
        auto scan = scan_code_for_key_code(row.key_code);
        auto key = scan ? key_for_scan_code(*scan) : std::nullopt;
        ASSERT_EQ(key.has_value(), row.code != nullptr) << row.key_code;
        if (key) {
            EXPECT_EQ(key->code, row.code) << row.key_code;
        }
    }
    // The keys without an entry still land on their own scan codes.
    EXPECT_EQ(scan_code_for_key_code(KEY_SYSRQ), 183);
    // 197 is 128 + 69, and 69 is NumLock in the key table. Dropping the 128 would make Pause look
    // like NumLock, just as 183 without it (55) would make Print Screen look like the keypad's
    // asterisk.
    EXPECT_EQ(scan_code_for_key_code(KEY_PAUSE), 197);
    EXPECT_EQ(scan_code_for_key_code(KEY_LEFTMETA), 219);
    EXPECT_EQ(scan_code_for_key_code(KEY_102ND), 86);
}

TEST(X11Keys, KeymapBitsBecomeStateBytes) {
    // One bit per X keycode: 32 bytes of 8 bits cover 0 to 255.
    std::array<std::uint8_t, 32> keymap{};
    // X keycodes are the kernel's codes plus 8, hence the additions below. KEY_A is 30, so its X
    // keycode is 38 and its bit is number 6 of byte 4.
    auto set = [&](unsigned x_keycode) { keymap[x_keycode / 8] |= 1u << (x_keycode % 8); };
    set(KEY_A + 8);
    set(KEY_RIGHT + 8);
    set(KEY_BOOKMARKS + 8);  // no scan code: ignored
    set(255);
    std::vector<std::uint8_t> state(256);
    keymap_to_keyboard_state(keymap, state);
    std::vector<std::uint8_t> expected(256);
    // The state is indexed by scan code, not by X keycode: 30 is A and 205 is the right arrow. The
    // other two bits set above must leave no trace, which the comparison of the whole array
    // checks.
    expected[30] = 0x80;
    expected[205] = 0x80;
    EXPECT_EQ(state, expected);
}

TEST(X11Pointer, ButtonsMapOntoTheMouseState) {
    // X counts left, middle, right as 1, 2, 3, while the state array holds left, right, middle at
    // 0, 1, 2, so buttons 2 and 3 swap places. Buttons 4 to 7 are dropped, and from 8 to 12 the
    // index is the button number minus 5.
    const std::pair<unsigned, std::optional<std::size_t>> rows[] = {
        {1, 0}, {2, 2}, {3, 1}, {4, std::nullopt}, {5, std::nullopt}, {6, std::nullopt}, {7, std::nullopt},
        {8, 3}, {9, 4}, {10, 5}, {11, 6}, {12, 7}, {13, std::nullopt}, {0, std::nullopt},
    };
    for (const auto& [button, index] : rows) EXPECT_EQ(mouse_index_for_x_button(button), index) << button;

    // Bit n of the mask stands for X button n, so bit 0 belongs to no button.
    const std::vector<std::uint32_t> mask{(1u << 1) | (1u << 3) | (1u << 4) | (1u << 8)};  // left, right, scroll, back
    std::vector<std::uint8_t> state(8);
    button_mask_to_mouse_state(mask, state);
    // Traced: button 1 sets index 0, button 3 sets index 1, button 8 sets index 3, and button 4
    // has no index and sets nothing.
    EXPECT_EQ(state, (std::vector<std::uint8_t>{0x80, 0x80, 0, 0x80, 0, 0, 0, 0}));
    // The right button read this way is the one the events call "Maus 3".
    EXPECT_EQ(mouse_event(*mouse_index_for_x_button(3), true)->label, "Maus 3");
}

// Builds a bitmap from a list of codes. The tests use it both for what a device can do and for
// what is held down at the moment, as the two share one type. The order of the list is lost.
KeyBits bits(std::initializer_list<unsigned> codes) {
    KeyBits b{};
    for (unsigned code : codes) set_key_bit(b, code);
    return b;
}

TEST(EvdevControllers, GamepadsAndJoysticksButNoKeyboardsOrMice) {
    struct Row {
        const char* name;
        KeyBits capabilities;
        bool controller;
    };
    // One gamepad or joystick button is not enough, since a keyboard with BTN_SOUTH is still a
    // keyboard. An extra key does not rule a device out by itself either: KEY_RECORD beside
    // BTN_SOUTH remains a controller, whereas a typing key such as KEY_A tips the decision.
    const Row rows[] = {
        {"gamepad", bits({BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST, BTN_TL, BTN_TR, BTN_START, BTN_MODE}), true},
        {"joystick", bits({BTN_TRIGGER, BTN_THUMB, BTN_BASE}), true},
        {"gamepad with a record key", bits({BTN_SOUTH, KEY_RECORD}), true},
        {"keyboard", bits({KEY_ESC, KEY_A, KEY_ENTER, KEY_SPACE}), false},
        {"keyboard that also has a gamepad button", bits({KEY_A, BTN_SOUTH}), false},
        {"mouse", bits({BTN_LEFT, BTN_RIGHT, BTN_MIDDLE}), false},
        {"touchpad", bits({BTN_TOUCH, BTN_TOOL_FINGER, BTN_LEFT}), false},
        {"pen", bits({BTN_TOOL_PEN, BTN_STYLUS}), false},
        {"nothing", bits({}), false},
    };
    for (const auto& row : rows) EXPECT_EQ(is_game_controller(row.capabilities), row.controller) << row.name;
}

TEST(EvdevControllers, ButtonOrderAndState) {
    const KeyBits caps = bits({BTN_0, BTN_SOUTH, BTN_EAST, BTN_TL, BTN_DPAD_UP, BTN_TRIGGER_HAPPY1, BTN_TRIGGER});
    // Codes from BTN_TRIGGER (0x120) upwards come first in ascending order, and the lower BTN_0
    // (0x100) goes to the end. A button's position in this list is the number the rest of the
    // service sees, so a change of order renumbers users' buttons.
    const std::vector<std::uint16_t> expected{BTN_TRIGGER, BTN_SOUTH, BTN_EAST, BTN_TL, BTN_DPAD_UP, BTN_TRIGGER_HAPPY1, BTN_0};
    const auto buttons = controller_buttons(caps);
    EXPECT_EQ(buttons, expected);

    std::vector<std::uint8_t> state(128);
    // The list from above serves as the index map, so it has to be the one made from the same
    // device's capabilities. KEY_A is held too but is not in the list and sets no byte.
    key_state_to_controller_state(bits({BTN_EAST, BTN_0, KEY_A}), buttons, state);
    std::vector<std::uint8_t> down(128);
    // BTN_EAST is the third entry of the list and BTN_0 the seventh, hence indices 2 and 6.
    down[2] = 0x80;
    down[6] = 0x80;
    EXPECT_EQ(state, down);

    KeyBits many{};
    // Sets far more buttons than fit. The list must stop at 128 because the controller state has
    // 128 bytes, and a longer list would index past its end.
    for (unsigned code = BTN_JOYSTICK; code < kKeyCount; ++code) set_key_bit(many, code);
    EXPECT_EQ(controller_buttons(many).size(), 128u) << "at most 128 buttons";
}

TEST(EvdevControllers, IdentityIsStableAndTellsDevicesApart) {
    EvdevIdentity pad{3, 0x045e, 0x028e, 0x0110, "Pad", "usb-0000:00:14.0-2/input0", "", "/dev/input/event7"};
    const InstanceGuid guid = evdev_instance_guid(pad);
    auto moved = pad;
    // The event number can change when a device is plugged in again, so the path must not enter
    // the identity while a physical path is known.
    moved.path = "/dev/input/event9";
    EXPECT_EQ(evdev_instance_guid(moved), guid) << "a new node of the same device on the same port";
    auto other_port = pad;
    // Two pads of the same model differ in nothing but the port, and without this field they would
    // share one id.
    other_port.phys = "usb-0000:00:14.0-3/input0";
    EXPECT_NE(evdev_instance_guid(other_port), guid);
    auto other_node = pad;
    // Nodes that agree in port and model numbers can still differ in name, so the name counts too.
    other_node.name = "Pad Motion Sensors";
    EXPECT_NE(evdev_instance_guid(other_node), guid);
    // The price of falling back to the path is that such a device gets another id when its node
    // number changes.
    EvdevIdentity virtual_pad{6, 1, 1, 1, "Virtual", "", "", "/dev/input/event3"};
    auto virtual_other = virtual_pad;
    virtual_other.path = "/dev/input/event4";
    EXPECT_NE(evdev_instance_guid(virtual_pad), evdev_instance_guid(virtual_other))
        << "without a physical path or unique id, the node tells them apart";
    // 32 hexadecimal digits and 4 dashes.
    EXPECT_EQ(controller_id(guid).size(), 36u);
}

TEST(EvdevControllers, NamesBecomeTerminatedUtf16Fields) {
    struct Row {
        const char* name;
        std::string utf8;
        std::optional<std::string> read_back;
    };
    // Each malformed byte turns into one U+FFFD, so the two bytes of the overlong form give two.
    // The limit counts UTF-16 units, not characters: 258 letters plus a surrogate pair would need
    // 260, so the pair is dropped whole instead of leaving half of it behind. The literals are
    // split after \xFF because the b that follows would otherwise be read as another hexadecimal
    // digit.
    const Row rows[] = {
        {"ASCII", "Pad", "Pad"},
        {"umlaut", "Gerät", "Gerät"},
        {"beyond the BMP", "Pad \xF0\x9F\x8E\xAE", "Pad \xF0\x9F\x8E\xAE"},
        {"malformed bytes", "a\xFF" "b\xC3", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
        {"overlong form", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"empty", "", std::nullopt},
        {"259 units fit", std::string(259, 'x'), std::string(259, 'x')},
        {"longer is cut to 259", std::string(300, 'y'), std::string(259, 'y')},
        {"a pair that does not fit is left out", std::string(258, 'z') + "\xF0\x9F\x8E\xAE", std::string(258, 'z')},
    };
    for (const auto& row : rows) {
        const NameField field = name_field_from_utf8(row.utf8);
        // The last unit stays NUL even for the cut names. The decoder used on the next line finds
        // no name in a field without a terminator.
        EXPECT_EQ(field.back(), u'\0') << row.name;
        EXPECT_EQ(device_name_from_wide(field), row.read_back) << row.name;
    }
}

// Gives each test its own temporary directory to scan in place of the real device directory, and
// deletes it with all its contents afterwards.
class ScannerDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, since mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/harrowdeck-evdev-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

TEST_F(ScannerDirectory, AMachineWithoutControllersIsNothingToSayAbout) {
    std::ofstream(dir + "/plain") << "a file";
    std::ofstream(dir + "/event0") << "not a device";
    // Three kinds of nothing: a directory that does not exist, a path that is a file, and a
    // directory whose event0 is no device. None may yield a controller or a complaint.
    for (const std::string& directory : {dir + "/missing", dir + "/plain", dir}) {
        EvdevScanner scanner(directory);
        const auto scan = scanner.scan();
        EXPECT_TRUE(scan.controllers.empty()) << directory;
        EXPECT_EQ(scan.unreadable, "") << directory;
    }
    // Asking for an id that no scan has found gives an error result the caller can handle.
    EXPECT_FALSE(open_evdev_controller(std::make_shared<EvdevScanner>(dir), InstanceGuid{}).ok());
}

TEST_F(ScannerDirectory, CharacterDevicesThatAreNoInputDevicesAreSkipped) {
    // Making device nodes usually takes elevated rights, so an ordinary test run skips here
    // instead of failing.
    if (mknod((dir + "/event3").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) GTEST_SKIP() << "cannot make device nodes here";
    const auto scan = EvdevScanner(dir).scan();
    EXPECT_TRUE(scan.controllers.empty());
    // The node is left out without being counted as unreadable. That text is kept for devices that
    // may be controllers.
    EXPECT_EQ(scan.unreadable, "");
}

TEST(KeyCapabilities, AsTheKernelWritesThemToSysfs) {
    struct Row {
        std::string text;
        std::optional<bool> controller;  // nothing: not a capability text
    };
    // The words are written most significant first, 64 bits each. With four words after it, the
    // first one starts at code 256, so 7fff000000000000 with its bits 48 to 62 means 304 to 318,
    // which is 0x130 to 0x13e.
    const std::string zeros4 = " 0 0 0 0";
    const std::vector<Row> rows{
        {"7fff000000000000" + zeros4 + "\n", true},      // gamepad buttons 0x130 to 0x13e
        {"ffff00000000 0 0 0 0\n", true},                // joystick buttons 0x120 to 0x12f
        {"7fff000000000000" + zeros4.substr(0, 6) + " fffffffffffffffe\n", false},  // and typing keys
        {"fffffffffffffffe\n", false},                   // a keyboard
        {"0\n", false},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"7FFF", std::nullopt},
        {"12345678901234567", std::nullopt},             // longer than a word
        {"1 0 0 0 0 0 0 0 0 0 0 0 0", std::nullopt},     // more words than key codes
        {"1 -2", std::nullopt},
    };
    for (const Row& row : rows) {
        const std::optional<KeyBits> bits = parse_key_capabilities(row.text);
        // Also separates a valid text without any key ("0") from a text that cannot be parsed.
        // Once it holds, both optionals are filled or both are empty, which the dereferences below
        // rely on.
        ASSERT_EQ(bits.has_value(), row.controller.has_value()) << row.text;
        if (bits) {
            EXPECT_EQ(is_game_controller(*bits), *row.controller) << row.text;
        }
    }
    const std::optional<KeyBits> gamepad = parse_key_capabilities("7fff000000000000 0 0 0 0");
    ASSERT_TRUE(gamepad);
    EXPECT_TRUE(key_bit(*gamepad, 0x130));
    EXPECT_TRUE(key_bit(*gamepad, 0x13e));
    // The leading hexadecimal digit is 7, so bit 63 of that word is clear and the range ends one
    // code earlier. The text here also lacks the newline, which the parser accepts.
    EXPECT_FALSE(key_bit(*gamepad, 0x13f));
}

// A device that cannot be opened and may be a controller is worth a line: the kernel's device
// classes tell what it is.
TEST_F(ScannerDirectory, DevicesThatCannotBeReadAndMayBeControllersAreNamed) {
    // Lies inside the scanned directory so that the fixture removes it as well.
    const std::string classes = dir + "/classes";
    // Writes the text where the scanner looks for it: <classes>/<node>/device/capabilities/key.
    auto capabilities = [&](const std::string& name, const std::string& text) {
        std::filesystem::create_directories(classes + "/" + name + "/device/capabilities");
        std::ofstream(classes + "/" + name + "/device/capabilities/key") << text;
    };
    capabilities("event7", "7fff000000000000 0 0 0 0\n");  // a gamepad
    capabilities("event8", "fffffffffffffffe\n");           // a keyboard
    capabilities("event9", "not a capability text\n");     // unknown
    // Character devices of a major number without a driver: opening them fails (ENXIO).
    for (const char* name : {"event7", "event8", "event9"}) {
        if (mknod((dir + "/" + name).c_str(), S_IFCHR | 0600, makedev(234, 7)) != 0)
            GTEST_SKIP() << "cannot make device nodes here";
    }
    std::ofstream(dir + "/event10") << "not a device";

    EvdevScanner scanner(dir, classes);
    auto scan = scanner.scan();
    EXPECT_TRUE(scan.controllers.empty());
    // The two are event7, a gamepad, and event9, whose text says nothing and which therefore may
    // be one. The keyboard event8 and the plain file event10 are not counted.
    EXPECT_EQ(scan.unreadable, "2 input devices in " + dir + " cannot be read (No such device or address)");

    // Only the nodes go, their class entries stay. The same scanner must then forget its earlier
    // finding, so the text describes the current scan alone.
    std::filesystem::remove(dir + "/event7");
    std::filesystem::remove(dir + "/event9");
    scan = scanner.scan();
    EXPECT_EQ(scan.unreadable, "") << "a keyboard that cannot be read is nothing to report";
}

// A local X display that takes connections and closes them at once: a client gets as far as
// reading its authority file and sending its greeting, then loses the connection.
class ClosingDisplay {
public:
    ClosingDisplay() {
        // Starts at a number taken from the process id, so that test programs running side by side
        // seldom try the same one first: process 12345 begins at 4345. If everything up to 5999 is
        // taken, the display name stays empty.
        for (int number = 4000 + ::getpid() % 1000; number < 6000 && listener_ < 0; ++number) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // The abstract name the X libraries try first for display ":<number>".
            const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
            // The zeroed first byte of sun_path marks an abstract name, so the text starts one
            // byte later.
            std::memcpy(address.sun_path + 1, name.data(), name.size());
            // An abstract name has no terminator, and every byte within the length belongs to it.
            // Passing the size of the whole structure would bind a different name that no client
            // asks for.
            const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 64) == 0) {
                listener_ = fd;
                display_ = ":" + std::to_string(number);
            } else {
                ::close(fd);
            }
        }
        // The thread gets a copy of the descriptor and so never touches the object.
        if (listener_ >= 0)
            server_ = std::thread([fd = listener_] {
                for (int client; (client = ::accept(fd, nullptr, nullptr)) >= 0;) ::close(client);
            });
    }
    ~ClosingDisplay() {
        // Without a listener no thread was started, and joining it would throw.
        if (listener_ < 0) return;
        ::shutdown(listener_, SHUT_RDWR);  // ends the accept
        // Joined before the close, since a closed descriptor number could be handed out again
        // while the thread still accepts on it.
        server_.join();
        ::close(listener_);
    }
    const std::string& display() const { return display_; }

private:
    int listener_ = -1;
    std::string display_;
    std::thread server_;
};

TEST(X11SessionOpen, SessionsOpenedAtOnceEachFailAloneOnAClosingDisplay) {
    // The display hangs up while the connections still write their greeting: that write must
    // fail as an error the test reads, not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    ClosingDisplay server;
    // Stops here before DISPLAY is touched, so there is nothing to restore.
    ASSERT_FALSE(server.display().empty()) << "no free display number";
    const char* previous = std::getenv("DISPLAY");
    // Copied, because the setenv below may invalidate the pointer that getenv returned.
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("DISPLAY", server.display().c_str(), 1);

    // Several input threads (one per application of a process) connect at the same moment.
    constexpr int kThreads = 6;
    // Sized in advance, with one element per thread: the vector never moves and no two threads
    // write the same string, so no lock is needed.
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&errors, i] {
            auto session = X11Session::open(0x1000);
            errors[i] = session ? "connected" : session.error();
        });
    // Every thread must be done before DISPLAY changes again, as reading the environment while
    // another thread sets it is a data race.
    for (auto& t : threads) t.join();

    if (saved)
        ::setenv("DISPLAY", saved->c_str(), 1);
    else
        ::unsetenv("DISPLAY");
    // The exact text is compared, so a thread that connected or picked up another failure's
    // message shows up.
    for (const auto& error : errors) EXPECT_EQ(error, "cannot connect to the X display \"" + server.display() + "\"");
}

}  // namespace
}  // namespace harrowdeck::input_service::linux_input
