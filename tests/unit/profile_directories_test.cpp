// The profile's directories: where they are found, that they are made private, and that a
// directory that cannot be used is named in the error.

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "framework/core/profile_directories.h"

namespace harrowdeck::fw {
namespace {

namespace fs = std::filesystem;
// Runs prepare_profile_directories against directory trees built in a temporary folder and
// compares the returned paths, the resulting modes and the error texts. Variables come from a map
// through prepare, so the process environment is left unchanged. Each test owns a Scratch, which
// deletes its tree when the test ends. The test that needs file permissions to take effect does
// its work on a thread with reduced capabilities.
constexpr const char* kIdentifier = "example.test.app";

class Scratch {
public:
    Scratch() {
        // mkdtemp writes the final name into the string's own buffer, so it needs the writable
        // pointer.
        std::string pattern = (fs::temp_directory_path() / "profile-test-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
    }
    ~Scratch() { fs::remove_all(root_); }
    std::string path(const std::string& relative = "") const { return relative.empty() ? root_ : root_ + "/" + relative; }

private:
    std::string root_;
};

// Looks at a link itself, not at its target. The mask drops the file type and keeps the permission
// bits, so 040700 becomes 0700. A path that cannot be looked up gives 0, which matches none of the
// modes expected here.
unsigned mode_of(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Answers a missing variable with a null pointer, as getenv does. The pointers lead into the
// caller's map, so they hold only while that map lives.
Result<ProfileDirectories> prepare(const std::map<std::string, std::string>& variables) {
    return prepare_profile_directories(kIdentifier, [&](const char* name) -> const char* {
        auto it = variables.find(name);
        return it == variables.end() ? nullptr : it->second.c_str();
    });
}

TEST(ProfileDirectories, WhereTheyAreFound) {
    Scratch s;
    fs::create_directory(s.path("home"));
    fs::create_directory(s.path("private-run"));
    ::chmod(s.path("private-run").c_str(), 0700);
    fs::create_directory(s.path("open-run"));
    ::chmod(s.path("open-run").c_str(), 0755);
    // The target itself is accepted in the "XDG folders" case, so a refusal of this path is due to
    // the link.
    fs::create_directory_symlink(s.path("private-run"), s.path("linked-run"));
    fs::create_directory_symlink(s.path("home"), s.path("home-link"));
    const std::string home_data = s.path("home/.local/share/") + kIdentifier;
    const std::string home_cache = s.path("home/.cache/") + kIdentifier;
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        std::string data, cache, runtime;  // runtime "" = the profile's own meeting place
    };
    const Case cases[] = {
        {"only HOME", {{"HOME", s.path("home")}}, home_data, home_cache, ""},
        {"XDG folders", {{"HOME", s.path("home")}, {"XDG_DATA_HOME", s.path("d")}, {"XDG_CACHE_HOME", s.path("c")},
                         {"XDG_RUNTIME_DIR", s.path("private-run")}},
         s.path("d/") + kIdentifier, s.path("c/") + kIdentifier, s.path("private-run")},
        {"relative XDG folders are ignored",
         {{"HOME", s.path("home")}, {"XDG_DATA_HOME", "d"}, {"XDG_CACHE_HOME", "c"}, {"XDG_RUNTIME_DIR", "r"}},
         home_data, home_cache, ""},
        {"a runtime folder others may enter is not used",
         {{"HOME", s.path("home")}, {"XDG_RUNTIME_DIR", s.path("open-run")}}, home_data, home_cache, ""},
        {"a runtime folder that is a link is not used",
         {{"HOME", s.path("home")}, {"XDG_RUNTIME_DIR", s.path("linked-run")}}, home_data, home_cache, ""},
        {"a missing runtime folder is not made",
         {{"HOME", s.path("home")}, {"XDG_RUNTIME_DIR", s.path("no-run")}}, home_data, home_cache, ""},
        {"the profile's canonical path", {{"HOME", s.path("home-link")}}, home_data,
         s.path("home-link/.cache/") + kIdentifier, ""},
    };
    // The cases share one tree, so later ones meet directories that earlier ones made; a new case
    // must not count on an empty home.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = prepare(c.env);
        ASSERT_TRUE(got) << got.error();
        // canonical fails on a path that does not exist, so it can be called only after prepare
        // has made the directory. The data path comes back with links resolved, while the cache
        // path stays as given, which the home-link case shows.
        EXPECT_EQ(got->data, fs::canonical(c.data).string());
        EXPECT_EQ(got->cache, c.cache);
        EXPECT_EQ(got->meeting, got->data + "/run");
        EXPECT_EQ(got->runtime, c.runtime.empty() ? got->meeting : c.runtime);
        EXPECT_EQ(mode_of(got->meeting), 0700u);
        EXPECT_FALSE(fs::exists(s.path("no-run")));
    }
    EXPECT_EQ(mode_of(s.path("home/.local")), 0700u) << "folders it makes are private";
    EXPECT_EQ(mode_of(home_data), 0700u);
    EXPECT_EQ(mode_of(home_cache), 0700u);
    EXPECT_EQ(mode_of(s.path("open-run")), 0755u) << "a folder that is not its own is left as it is";
    // Searching backwards from position 0 can match only at the start of the name, so this finds
    // any probe file left behind.
    for (const auto& entry : fs::recursive_directory_iterator(s.path("home")))
        EXPECT_EQ(entry.path().filename().string().rfind(".write-probe", 0), std::string::npos) << entry.path();
}

TEST(ProfileDirectories, TheMeetingPlaceIsMadePrivateAgain) {
    Scratch s;
    const std::string meeting = s.path("d/") + kIdentifier + "/run";
    // The directory is there beforehand with mode 0777, so prepare has to narrow it rather than
    // take it as found.
    fs::create_directories(meeting);
    ::chmod(meeting.c_str(), 0777);
    auto got = prepare({{"HOME", s.path()}, {"XDG_DATA_HOME", s.path("d")}});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->meeting, fs::canonical(meeting).string());
    EXPECT_EQ(mode_of(meeting), 0700u);
}

TEST(ProfileDirectories, AFolderThatCannotBeUsedIsNamed) {
    Scratch s;
    std::ofstream(s.path("file")) << "x";
    fs::create_directories(s.path("d/") + kIdentifier);
    // The target is never created, so the link leads nowhere; prepare has to refuse it instead of
    // following it.
    fs::create_directory_symlink(s.path("elsewhere"), s.path("d/") + kIdentifier + "/run");
    const std::string id = kIdentifier;
    struct Case {
        std::map<std::string, std::string> env;
        std::string error;
    };
    // With HOME a plain file, neither the data nor the cache directory can be made, and the data
    // directory is the one named.
    const Case cases[] = {
        {{{"HOME", s.path("file")}},
         "the profile directory " + s.path("file") + "/.local/share/" + id + " cannot be created: Not a directory"},
        {{{"HOME", s.path()}, {"XDG_DATA_HOME", s.path("file/x")}},
         "the profile directory " + s.path("file/x/") + id + " cannot be created: Not a directory"},
        {{{"HOME", s.path()}, {"XDG_CACHE_HOME", s.path("file")}},
         "the cache directory " + s.path("file/") + id + " cannot be created: Not a directory"},
        {{{"HOME", s.path()}, {"XDG_DATA_HOME", s.path("d")}},
         "the runtime directory " + fs::canonical(s.path("d/") + id).string() + "/run cannot be created: Not a directory"},
    };
    for (const auto& c : cases) {
        auto got = prepare(c.env);
        ASSERT_FALSE(got) << c.error;
        EXPECT_EQ(got.error(), c.error);
    }
}

// Runs `body` on a thread of its own whose capabilities no longer pass over file permissions
// (root has them; capabilities belong to a thread), so it meets them as any user does.
template <class Body>
void with_file_permissions_enforced(Body body) {
    // The thread is joined before the function returns, so body can be captured by reference, and
    // the reduced capabilities go away with the thread. A failed ASSERT leaves the lambda, so body
    // does not run with the capabilities still in force.
    std::thread([&body] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 splits the capabilities over two 32-bit sets, hence two elements. Number n is
        // bit n % 32 of element n / 32: CAP_DAC_OVERRIDE is 1, so it is bit 1 of the first.
        __user_cap_data_struct data[2]{};
        ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
        for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            data[capability / 32].effective &= ~(1u << (capability % 32));
        ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
        body();
    }).join();
}

TEST(ProfileDirectories, AFolderThatCannotBeWrittenIsNamed) {
    Scratch s;
    // Mode 0500 will let the owner read and enter this directory but not write to it. prepare has
    // to report that instead of widening the mode.
    const std::string data = s.path("d/") + kIdentifier;
    fs::create_directories(data);
    ::chmod(data.c_str(), 0500);
    with_file_permissions_enforced([&] {
        auto got = prepare({{"HOME", s.path()}, {"XDG_DATA_HOME", s.path("d")}});
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), "the profile directory " + data + " cannot be written: Permission denied");
    });
    ::chmod(data.c_str(), 0700);
}

}  // namespace
}  // namespace harrowdeck::fw
