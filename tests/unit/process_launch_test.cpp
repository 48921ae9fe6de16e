// Starting other programs on Linux: the environment they get, the program found on the path,
// and no ended program left behind as a zombie.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "framework/core/process_launch.h"
#include "lib/bridge/failure_texts.h"
#include "eventually.h"

// Starts real /bin/sh children through launch_detached and checks what they receive: their
// environment, their output descriptors, and that they are collected once they end. A started
// shell reports by writing a file into the fixture's temporary directory, and the test polls for
// that file with eventually. The process environment and the copy taken by keep_start_environment
// outlive a single test, so the fixture saves the variables before each one and puts both back
// afterwards.
extern char** environ;

namespace harrowdeck::fw {
namespace {

using namespace std::chrono_literals;
using Environment = std::map<std::string, std::string>;

using testing_support::eventually;

// Copies the environment into a map, so that later setenv calls cannot change it. Each entry is
// split at its first '=': "A=b=c" gives the name A and the value "b=c". An entry without '='
// becomes a name with an empty value, and a null environ gives an empty map.
Environment current_environment() {
    Environment environment;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        const std::size_t eq = entry.find('=');
        environment[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    return environment;
}

class StartedPrograms : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/harrowdeck-launch-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        saved = current_environment();
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        // The loop runs over a copy, so removing variables does not disturb it. Names the test
        // added go first, then the saved values are written over whatever it changed or removed.
        for (const auto& [name, value] : current_environment())
            if (!saved.count(name)) ::unsetenv(name.c_str());
        for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
        // Comes last because it has to keep the restored variables; called earlier, it would hand
        // this test's values to programs started by the next one.
        keep_start_environment();
    }

    // Starts a shell that writes the environment it was started with (as the kernel keeps
    // it) into a file, and reads that back.
    std::optional<Environment> environment_of_started_program(std::vector<std::pair<std::string, std::string>> own) {
        const std::string out = dir + "/environ";
        // The path goes in as $0, so the script text need not contain it. The shell writes a .part
        // file and renames it, so once the final name exists the content is complete. /proc/$$ is
        // the shell itself, whereas /proc/self would be the cat process.
        auto started = launch_detached(
            {"/bin/sh", {"-c", "cat /proc/$$/environ > \"$0.part\" && mv \"$0.part\" \"$0\"", out}, std::move(own)});
        EXPECT_TRUE(started.ok()) << (started.ok() ? "" : bridge::failure_text(started.error()));
        if (!started.ok() || !eventually([&] { return std::filesystem::exists(out); })) return std::nullopt;
        std::ifstream file(out, std::ios::binary);
        Environment environment;
        std::string entry;
        // Entries end with a zero byte, since a value may itself contain line breaks.
        while (std::getline(file, entry, '\0')) {
            const std::size_t eq = entry.find('=');
            environment[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        // A second call in the same test would otherwise find this file at once and read the
        // earlier program's environment.
        std::filesystem::remove(out);
        return environment;
    }

    std::string dir;
    Environment saved;
};

TEST_F(StartedPrograms, GetTheEnvironmentTheClientWasStartedWith) {
    ::setenv("HARROWDECK_TEST_KEPT", "as started", 1);
    ::setenv("HARROWDECK_TEST_UNSET_LATER", "there", 1);
    ::setenv("HARROWDECK_TEST_REPLACED", "as started", 1);
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--the-users-own", 1);
    ::setenv(kWaitForPidVariable, "4711", 1);  // meant for this start alone
    Environment expected = current_environment();
    // The variable is set while the environment is kept, yet it must not reach programs started
    // later unless a request names it.
    expected.erase(kWaitForPidVariable);
    keep_start_environment();

    // What the client sets for itself and its engine afterwards.
    ::setenv("HARROWDECK_TEST_KEPT", "changed later", 1);
    ::unsetenv("HARROWDECK_TEST_UNSET_LATER");
    ::setenv("HARROWDECK_TEST_ADDED", "later", 1);
    // The addition is joined to the user's flags with a space for this process alone; the programs
    // started below must still see the value without it.
    extend_own_variable("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox");
    EXPECT_STREQ(std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"), "--the-users-own --no-sandbox");
    ::setenv("PULSE_PROP_OVERRIDE_application.name", "TQH VODUVIZ", 1);
    ::unsetenv(kWaitForPidVariable);

    const std::optional<Environment> plain = environment_of_started_program({});
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, expected);

    // A request's own variables replace or join the kept ones, the hand-over note included.
    const std::optional<Environment> own =
        environment_of_started_program({{"HARROWDECK_TEST_REPLACED", "the request's"}, {kWaitForPidVariable, "815"}});
    ASSERT_TRUE(own);
    Environment with_own = expected;
    with_own["HARROWDECK_TEST_REPLACED"] = "the request's";
    with_own[kWaitForPidVariable] = "815";
    EXPECT_EQ(*own, with_own);

    struct Row {
        const char* name;
        std::optional<std::string> value;
    };
    for (const Row& row : std::vector<Row>{{"HARROWDECK_TEST_KEPT", "as started"},
                                           {"HARROWDECK_TEST_UNSET_LATER", "there"},
                                           {"HARROWDECK_TEST_ADDED", std::nullopt},
                                           {"QTWEBENGINE_CHROMIUM_FLAGS", "--the-users-own"},
                                           {"PULSE_PROP_OVERRIDE_application.name", std::nullopt},
                                           {kWaitForPidVariable, std::nullopt}}) {
        auto found = plain->find(row.name);
        EXPECT_EQ(found == plain->end() ? std::nullopt : std::optional<std::string>(found->second), row.value)
            << row.name;
    }
}

// plain-file holds the tool without the execute bit and a-directory holds a directory of that
// name, so the search has to pass over both before it reaches executable. The folder later joins
// PATH only after the environment was kept; finding the tool there would mean that the current
// PATH was used.
TEST_F(StartedPrograms, ProgramsAreFoundOnThePathTheClientWasStartedWith) {
    const std::string tool = "harrowdeck-test-tool";
    for (const char* sub : {"plain-file", "a-directory", "executable", "later"})
        std::filesystem::create_directories(dir + "/" + sub);
    std::ofstream(dir + "/plain-file/" + tool) << "#!/bin/sh\n";
    std::filesystem::create_directories(dir + "/a-directory/" + tool);
    for (const char* sub : {"executable", "later"}) {
        std::ofstream(dir + "/" + sub + "/" + tool) << "#!/bin/sh\n";
        ::chmod((dir + "/" + sub + "/" + tool).c_str(), 0755);
    }
    // Relative and empty entries would depend on the working directory: they are passed over.
    ::setenv("PATH", (":executable:" + dir + "/plain-file:" + dir + "/a-directory:" + dir + "/executable").c_str(), 1);
    keep_start_environment();
    ::setenv("PATH", (dir + "/later").c_str(), 1);

    struct Row {
        std::string name;
        std::optional<std::string> found;
    };
    for (const Row& row : std::vector<Row>{{tool, dir + "/executable/" + tool},
                                           {"harrowdeck-no-such-tool", std::nullopt},
                                           {"executable/" + tool, std::nullopt},
                                           {"", std::nullopt}})
        EXPECT_EQ(program_on_path(row.name), row.found) << row.name;
}

// An ended child stays in /proc (as a zombie) until its parent collects it.
TEST_F(StartedPrograms, EndedProgramsAreCollected) {
    std::vector<std::string> pids;
    for (int i = 0; i < 3; ++i) {
        const std::string out = dir + "/pid" + std::to_string(i);
        ASSERT_TRUE(launch_detached({"/bin/sh", {"-c", "echo $$ > \"$0.part\" && mv \"$0.part\" \"$0\"", out}, {}}).ok());
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(out); }));
        std::string pid;
        std::ifstream(out) >> pid;
        pids.push_back(pid);
    }
    // The entry in /proc is there while a child runs and while it is a zombie, so it goes only
    // when the child is collected. The file may appear shortly before the shell ends, hence the
    // polling.
    const auto collected = [&] {
        for (const auto& pid : pids)
            if (std::filesystem::exists("/proc/" + pid)) return false;
        return true;
    };
    EXPECT_TRUE(eventually(collected)) << "an ended program was left as a zombie";
}

// What a started program writes goes where the request says: where this process writes, or
// to the null device.
TEST_F(StartedPrograms, OutputIsPassedOnOrDiscarded) {
    // Each link names what the descriptor is open on, such as a terminal, a file or a pipe, so
    // equal texts mean the child writes to the same place.
    const std::vector<std::string> own{std::filesystem::read_symlink("/proc/self/fd/1").string(),
                                       std::filesystem::read_symlink("/proc/self/fd/2").string()};
    for (const bool discard : {false, true}) {
        const std::string out = dir + "/fds";
        // Inside $( ) the $$ is still the main shell's number, so readlink looks at the shell's
        // own descriptors. Through /proc/self it would see the pipe that collects its output.
        LaunchRequest request{"/bin/sh",
                              {"-c",
                               "o=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2); "
                               "printf '%s\\n%s\\n' \"$o\" \"$e\" > \"$0.part\"; mv \"$0.part\" \"$0\"",
                               out},
                              {}};
        request.discard_output = discard;
        ASSERT_TRUE(launch_detached(request).ok());
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(out); }));
        std::ifstream file(out);
        std::vector<std::string> targets(2);
        std::getline(file, targets[0]);
        std::getline(file, targets[1]);
        // The next round must wait for its own report, not find this one.
        std::filesystem::remove(out);
        const std::vector<std::string> expected = discard ? std::vector<std::string>(2, "/dev/null") : own;
        EXPECT_EQ(targets, expected) << discard;
    }
}

TEST_F(StartedPrograms, OnlyAbsolutePathsStart) {
    auto relative = launch_detached({"bin/true", {}, {}});
    ASSERT_FALSE(relative.ok());
    EXPECT_EQ(bridge::failure_text(relative.error()), "Das Programm hat keinen absoluten Pfad.");
    // An absolute path passes the first check and fails only when the program is to be run; the
    // system's reason still reaches the caller through the result.
    auto missing = launch_detached({dir + "/missing", {}, {}});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(bridge::failure_text(missing.error()),
              "Das Programm konnte nicht gestartet werden: No such file or directory");
}

}  // namespace
}  // namespace harrowdeck::fw
