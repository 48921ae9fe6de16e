// Audio-session branding: the portable round on a fake system, the thread's start and stop,
// and the Linux streams' branding.

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>

#include "audio_session/branding.h"
#include "audio_session/session_round.h"

namespace harrowdeck::audio_session {
namespace {

using namespace std::chrono_literals;

// The process id the fake system reports as its own, and the root from which descendants are
// looked for.
constexpr std::uint32_t kOwn = 1000;
const std::string kBrowser = "qtwebengineprocess";
const std::u16string kExe = u"C:\\Programme\\Torvane Harrowdeck\\Torvane Harrowdeck.exe";

// --- a scripted system ---------------------------------------------------------------------

enum class Fault { none, unavailable, pid_fails, name_refused };

// The constructor is not explicit, so a test can write {1020} for a session of process 1020. The
// round's results land here and not in the interface objects, which are gone by the time a test
// looks.
struct FakeSession {
    FakeSession(std::uint32_t pid, Fault fault = Fault::none) : pid(pid), fault(fault) {}
    std::uint32_t pid;
    // unavailable: the session or its extended control cannot be had
    Fault fault;
    // Stays nullopt until a setter succeeds, which tells "never set" from "set to an empty text".
    std::optional<std::u16string> name;  // set by the round
    std::optional<std::u16string> icon;
};

struct FakeEndpoint {
    bool unavailable = false;     // the endpoint cannot be had
    bool sessions_fail = false;   // its session manager, enumerator or count fails
    std::vector<FakeSession> sessions;
};

// Everything the fakes answer from and record into, shared by the test and the branding thread.
// The mutex guards only the log; the tests fill in the other fields before the thread starts,
// because the fakes read them without a lock.
struct World {
    std::mutex mutex;
    std::vector<std::string> log;  // "open", "snapshot", "endpoints", "close"
    bool open_fails = false;
    // nullopt is a snapshot that cannot be taken, an empty vector one that lists no process.
    std::optional<std::vector<ProcessEntry>> processes = std::vector<ProcessEntry>{};
    std::map<std::uint32_t, std::uint64_t> created;  // missing: unreadable
    std::optional<std::u16string> exe = kExe;
    bool enumeration_fails = false;
    std::vector<FakeEndpoint> endpoints;
    std::function<void()> on_snapshot;  // runs on the branding thread
    std::string thread_name;            // as seen in the first snapshot

    void note(std::string what) {
        std::lock_guard guard(mutex);
        log.push_back(std::move(what));
    }
    // Returns a copy made under the lock, so a test can inspect it while the thread goes on
    // logging.
    std::vector<std::string> entries() {
        std::lock_guard guard(mutex);
        return log;
    }
    long count(const std::string& what) {
        auto l = entries();
        return std::count(l.begin(), l.end(), what);
    }
};

// Holds a reference to an element of the world's vectors, so those must not grow or shrink while a
// round is using them.
class FakeAudioSession final : public AudioSession {
public:
    explicit FakeAudioSession(FakeSession& s) : s_(s) {}
    std::optional<std::uint32_t> process_id() override {
        // The session exists but its owner cannot be read, which is a different failure from the
        // null session of Fault::unavailable.
        if (s_.fault == Fault::pid_fails) return std::nullopt;
        return s_.pid;
    }
    bool set_display_name(const std::u16string& name) override {
        // A refusal leaves the name at nullopt. The icon setter ignores this fault, so a test can
        // see whether the round still tried it.
        if (s_.fault == Fault::name_refused) return false;
        s_.name = name;
        return true;
    }
    bool set_icon_path(const std::u16string& path) override {
        s_.icon = path;
        return true;
    }

private:
    FakeSession& s_;
};

class FakeSessionList final : public AudioSessionList {
public:
    explicit FakeSessionList(FakeEndpoint& e) : e_(e) {}
    // Counts unavailable sessions too: their index is valid, but session() returns null for it,
    // and the round has to step over the gap.
    std::size_t count() const override { return e_.sessions.size(); }
    std::unique_ptr<AudioSession> session(std::size_t i) override {
        if (e_.sessions.at(i).fault == Fault::unavailable) return nullptr;
        return std::make_unique<FakeAudioSession>(e_.sessions.at(i));
    }

private:
    FakeEndpoint& e_;
};

class FakeAudioEndpoint final : public AudioEndpoint {
public:
    explicit FakeAudioEndpoint(FakeEndpoint& e) : e_(e) {}
    std::unique_ptr<AudioSessionList> sessions() override {
        if (e_.sessions_fail) return nullptr;
        return std::make_unique<FakeSessionList>(e_);
    }

private:
    FakeEndpoint& e_;
};

class FakeEndpointList final : public AudioEndpointList {
public:
    explicit FakeEndpointList(World& w) : w_(w) {}
    std::size_t count() const override { return w_.endpoints.size(); }
    std::unique_ptr<AudioEndpoint> endpoint(std::size_t i) override {
        if (w_.endpoints.at(i).unavailable) return nullptr;
        return std::make_unique<FakeAudioEndpoint>(w_.endpoints.at(i));
    }

private:
    World& w_;
};

class FakeAudioSystem final : public AudioSystem {
public:
    explicit FakeAudioSystem(std::shared_ptr<World> w) : w_(std::move(w)) {}
    // Logs the moment the audio system is destroyed, which lets tests check that this comes after
    // the last round.
    ~FakeAudioSystem() override { w_->note("close"); }
    std::unique_ptr<AudioEndpointList> active_playback_endpoints() override {
        // Logged before the failure is decided, so a failed enumeration still leaves a trace of
        // the attempt.
        w_->note("endpoints");
        if (w_->enumeration_fails) return nullptr;
        return std::make_unique<FakeEndpointList>(*w_);
    }

private:
    // A share and not a reference: a thread that is not joined may still use the world after the
    // handle is gone.
    std::shared_ptr<World> w_;
};

class FakeSystem final : public BrandingSystem {
public:
    explicit FakeSystem(std::shared_ptr<World> w) : w_(std::move(w)) {}
    std::string browser_process_name() const override { return kBrowser; }
    std::unique_ptr<AudioSystem> open_audio() override {
        // With open_fails set, the log gets "open" but never "close", since no FakeAudioSystem is
        // created.
        w_->note("open");
        if (w_->open_fails) return nullptr;
        return std::make_unique<FakeAudioSystem>(w_);
    }
    std::uint32_t own_process_id() override { return kOwn; }
    std::optional<std::vector<ProcessEntry>> process_snapshot() override {
        w_->note("snapshot");
        // The name is stored once, and before on_snapshot runs. A test that waits for that hook
        // can therefore read thread_name without a lock.
        if (w_->thread_name.empty()) {
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            w_->thread_name = name;
        }
        if (w_->on_snapshot) w_->on_snapshot();
        return w_->processes;
    }
    // A process missing from the map counts as one whose creation time cannot be read.
    std::optional<std::uint64_t> creation_time(std::uint32_t pid) override {
        auto it = w_->created.find(pid);
        if (it == w_->created.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::u16string> executable_path() override { return w_->exe; }

private:
    std::shared_ptr<World> w_;
};

// A client (1000) with an intermediate process (1010), engine helpers (1020, 1030) and
// another application's helper (2020); every process created after its parent.
std::shared_ptr<World> client_world() {
    auto w = std::make_shared<World>();
    // Each entry is name, process id, parent id. Helper 1030 hangs below 1010, so it is found only
    // by following two levels, while 2020 has the right name but the wrong ancestor.
    w->processes = std::vector<ProcessEntry>{
        {"explorer.exe", 500, 4},          {"torvane harrowdeck.exe", kOwn, 500},
        {"qtwebengineprocess", 1020, kOwn}, {"zygote", 1010, kOwn},
        {"qtwebengineprocess", 1030, 1010}, {"other.exe", 2000, 500},
        {"qtwebengineprocess", 2020, 2000},
    };
    w->created = {{4, 1}, {500, 10}, {kOwn, 100}, {1010, 110}, {1020, 120}, {1030, 130}, {2000, 50}, {2020, 60}};
    return w;
}

// Runs a single round on the calling thread. The audio system is built directly, so the log has no
// "open", but it always ends in "close" when the local goes out of scope.
void run_round(const std::shared_ptr<World>& w) {
    FakeSystem system(w);
    FakeAudioSystem audio(w);
    run_branding_round(system, audio);
}

const std::u16string kName = u"TQH VODUVIZ";
// The executable's path followed by the icon index 0.
const std::u16string kIcon = kExe + u",0";

// --- process tree --------------------------------------------------------------------------

TEST(ProcessTree, DescendantsOfAnyDepthWhateverTheOrder) {
    struct Case {
        const char* what;
        std::vector<ProcessEntry> processes;
        std::map<std::uint32_t, std::uint64_t> created;
        std::set<std::uint32_t> expected;
    };
    // The client itself is always in the result. A child counts only if both creation times are
    // readable and it is not older than its parent: 5 and 5 pass, 3 under 5 does not. A rejected
    // process cuts off its whole branch, so process 11, created at 4, is left out although it is
    // newer than its parent created at 3. The cycle rows, with 32 as its own parent, are never
    // reached from the client.
    const std::vector<Case> cases{
        {"alone", {{"c", kOwn, 1}}, {{1, 1}, {kOwn, 5}}, {kOwn}},
        {"child and grandchild",
         {{"c", kOwn, 1}, {"a", 10, kOwn}, {"b", 11, 10}},
         {{kOwn, 5}, {10, 6}, {11, 7}},
         {kOwn, 10, 11}},
        {"great-grandchild listed before its ancestors",
         {{"d", 12, 11}, {"b", 11, 10}, {"a", 10, kOwn}, {"c", kOwn, 1}},
         {{kOwn, 5}, {10, 6}, {11, 7}, {12, 8}},
         {kOwn, 10, 11, 12}},
        {"the parent and siblings are not descendants",
         {{"p", 1, 0}, {"c", kOwn, 1}, {"s", 20, 1}, {"n", 21, 20}},
         {{0, 0}, {1, 1}, {kOwn, 5}, {20, 6}, {21, 7}},
         {kOwn}},
        {"created in the same tick as its parent", {{"a", 10, kOwn}}, {{kOwn, 5}, {10, 5}}, {kOwn, 10}},
        // The id of the parent was reused by the client: the process is older than the client.
        {"older than the holder of its parent id", {{"a", 10, kOwn}, {"b", 11, 10}}, {{kOwn, 5}, {10, 3}, {11, 4}},
         {kOwn}},
        {"creation time unreadable", {{"a", 10, kOwn}, {"b", 11, 10}}, {{kOwn, 5}, {11, 7}}, {kOwn}},
        {"own creation time unreadable", {{"a", 10, kOwn}}, {{10, 6}}, {kOwn}},
        {"a cycle away from the client", {{"x", 30, 31}, {"y", 31, 30}, {"z", 32, 32}},
         {{kOwn, 5}, {30, 6}, {31, 7}, {32, 8}}, {kOwn}},
    };
    for (const auto& c : cases) {
        // The return type is spelled out because the two returns have different types, nullopt and
        // the mapped integer, and could not be deduced.
        auto reader = [&](std::uint32_t pid) -> std::optional<std::uint64_t> {
            auto it = c.created.find(pid);
            if (it == c.created.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(descendant_pids(c.processes, kOwn, reader), c.expected) << c.what;
    }
}

// The name must match as a whole: ".exe" at the end or one missing letter is enough to differ.
// Process 13 has the right name but is not in the descendant set, and process 14 is in the set
// with another name.
TEST(ProcessTree, TargetsAreTheDescendantsWithTheBrowserName) {
    const std::vector<ProcessEntry> processes{{"qtwebengineprocess", 10, kOwn},
                                              {"qtwebengineprocess.exe", 11, kOwn},
                                              {"qtwebengineproces", 12, kOwn},
                                              {"qtwebengineprocess", 13, 1},
                                              {"sh", 14, kOwn}};
    EXPECT_EQ(webview_descendant_pids(processes, {kOwn, 10, 11, 12, 14}, "qtwebengineprocess"),
              (std::set<std::uint32_t>{10}));
    EXPECT_EQ(webview_descendant_pids(processes, {kOwn, 10, 11, 12, 14}, "qtwebengineprocess.exe"),
              (std::set<std::uint32_t>{11}));
    EXPECT_EQ(webview_descendant_pids(processes, {kOwn}, "qtwebengineprocess"), (std::set<std::uint32_t>{}));
}

TEST(ProcessTree, NamesFromTheSnapshotFieldAreLowerCasedAsciiUpToTheFirstNul) {
    struct Case {
        const char* what;
        std::u16string field;
        std::string expected;
    };
    // The lengths are given because a string built from the bare literal would end at its first
    // NUL and lose what follows. The literal with the unpaired surrogate is split in two, since
    // the B would otherwise be read as another hex digit of the escape.
    const std::vector<Case> cases{
        {"upper case", std::u16string(u"MSEdgeWebView2.EXE\0garbage", 26), "msedgewebview2.exe"},
        {"mixed case of the engine helper", std::u16string(u"QtWebEngineProcess.exe\0", 23), "qtwebengineprocess.exe"},
        {"no NUL: the whole field", u"ABCDE", "abcde"},
        {"only ASCII letters are lowered", std::u16string(u"\u00C4RGER.EXE\0", 10), "\u00C4rger.exe"},
        {"a pair is one character", std::u16string(u"A\U0001F50A.exe\0", 8), "a\U0001F50A.exe"},
        {"an unpaired surrogate is replaced", std::u16string(u"A\xD800" u"B.exe\0", 7), "a\uFFFDb.exe"},
        {"a lone low surrogate is replaced", std::u16string(u"\xDC00.exe\0", 6), "\uFFFD.exe"},
        {"empty", std::u16string(u"\0ABC", 4), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(process_name_from_field(c.field.data(), c.field.size()), c.expected) << c.what;
}

// --- one round -----------------------------------------------------------------------------

TEST(BrandingRound, BrandsTheSessionsOfTheClientsBrowserProcessesOnly) {
    auto w = client_world();
    // The braces give unavailable, sessions_fail and the sessions. The five sessions are a child,
    // a grandchild, another application's helper, the client's parent and the client.
    w->endpoints = {{false, false, {{1020}, {1030}, {2020}, {500}, {kOwn}}}};
    run_round(w);
    const auto& s = w->endpoints[0].sessions;
    EXPECT_EQ(s[0].name, kName);
    EXPECT_EQ(s[0].icon, kIcon);
    EXPECT_EQ(s[1].name, kName) << "a grandchild through an intermediate process";
    EXPECT_EQ(s[1].icon, kIcon);
    EXPECT_EQ(s[2].name, std::nullopt) << "another application's browser process keeps its name";
    EXPECT_EQ(s[2].icon, std::nullopt);
    EXPECT_EQ(s[3].name, std::nullopt);
    EXPECT_EQ(s[4].name, std::nullopt) << "the client itself is no browser process";
}

TEST(BrandingRound, AGrandchildListedBeforeItsParentIsBranded) {
    auto w = client_world();
    // Process 1030 comes before 1010, the link to the client, so a single pass in list order would
    // miss it.
    w->processes = std::vector<ProcessEntry>{{"qtwebengineprocess", 1030, 1010},
                                             {"zygote", 1010, kOwn},
                                             {"torvane harrowdeck.exe", kOwn, 500}};
    w->endpoints = {{false, false, {{1030}}}};
    run_round(w);
    EXPECT_EQ(w->endpoints[0].sessions[0].name, kName);
}

TEST(BrandingRound, SessionsOnEveryActiveEndpoint) {
    auto w = client_world();
    // Process 1020 has a session on two endpoints and both must be branded, so the work is per
    // session and not once per process. The last endpoint has no sessions at all.
    w->endpoints = {{false, false, {{2020}, {1020}}}, {false, false, {{1030}, {1020}}}, {false, false, {}}};
    run_round(w);
    EXPECT_EQ(w->endpoints[0].sessions[1].name, kName);
    EXPECT_EQ(w->endpoints[1].sessions[0].name, kName);
    EXPECT_EQ(w->endpoints[1].sessions[1].name, kName);
    EXPECT_EQ(w->endpoints[1].sessions[1].icon, kIcon);
    EXPECT_EQ(w->endpoints[0].sessions[0].name, std::nullopt);
}

TEST(BrandingRound, NoTargetTouchesNoAudioInterface) {
    struct Case {
        const char* what;
        std::function<void(World&)> change;
    };
    // In the row with reused ids, 1020 and 1010 are created at 90, before the client at 100.
    // Process 1030 drops out with its parent 1010, although its own time of 130 is late enough.
    const std::vector<Case> cases{
        {"no browser process at all",
         [](World& w) {
             std::erase_if(*w.processes, [](const ProcessEntry& p) { return p.name == "qtwebengineprocess"; });
         }},
        {"only another application's", [](World& w) { std::erase_if(*w.processes, [](const ProcessEntry& p) {
                                              // Leaves 2020 in the list, so the browser name is
                                              // still present but belongs to no descendant.
                                              return p.pid == 1020 || p.pid == 1030;
                                          }); }},
        {"the helpers older than the client (a reused id)", [](World& w) { w.created[1020] = 90, w.created[1010] = 90; }},
        {"the snapshot cannot be taken", [](World& w) { w.processes.reset(); }},
        {"the snapshot is empty", [](World& w) { w.processes->clear(); }},
    };
    for (const auto& c : cases) {
        auto w = client_world();
        w->endpoints = {{false, false, {{1020}, {1030}}}};
        c.change(*w);
        run_round(w);
        // No "endpoints" entry means the round ended before it asked for any audio interface. The
        // "close" comes from run_round's own local.
        EXPECT_EQ(w->entries(), (std::vector<std::string>{"snapshot", "close"})) << c.what;
        EXPECT_EQ(w->endpoints[0].sessions[0].name, std::nullopt) << c.what;
    }
}

TEST(BrandingRound, WithoutAnExecutablePathOnlyTheDisplayNameIsSet) {
    auto w = client_world();
    // The icon must then stay unset, and not become a bare ",0".
    w->exe.reset();
    w->endpoints = {{false, false, {{1020}}}};
    run_round(w);
    EXPECT_EQ(w->endpoints[0].sessions[0].name, kName);
    EXPECT_EQ(w->endpoints[0].sessions[0].icon, std::nullopt);
}

// Every broken endpoint or session stands before a working one, so the branding of 1030 at the
// very end shows that the round went on after each failure.
TEST(BrandingRound, AFailureSkipsOnlyWhatFailed) {
    auto w = client_world();
    w->endpoints = {
        {true, false, {{1020}}},   // the endpoint cannot be had
        {false, true, {{1020}}},   // its sessions cannot be listed
        {false, false,
         {{1020, Fault::unavailable}, {1020, Fault::pid_fails}, {1020, Fault::name_refused}, {1030}}},
    };
    run_round(w);
    EXPECT_EQ(w->endpoints[0].sessions[0].name, std::nullopt);
    EXPECT_EQ(w->endpoints[1].sessions[0].name, std::nullopt);
    const auto& s = w->endpoints[2].sessions;
    EXPECT_EQ(s[0].name, std::nullopt);
    // With no process id the session cannot be matched to a target, so neither its name nor its
    // icon is touched.
    EXPECT_EQ(s[1].name, std::nullopt);
    EXPECT_EQ(s[1].icon, std::nullopt);
    EXPECT_EQ(s[2].name, std::nullopt);
    EXPECT_EQ(s[2].icon, kIcon) << "a refused display name does not stop the icon";
    EXPECT_EQ(s[3].name, kName);
    EXPECT_EQ(s[3].icon, kIcon);
}

TEST(BrandingRound, AFailingEnumerationBrandsNothing) {
    auto w = client_world();
    w->enumeration_fails = true;
    w->endpoints = {{false, false, {{1020}}}};
    run_round(w);
    // The enumeration was tried once and not repeated within the round.
    EXPECT_EQ(w->entries(), (std::vector<std::string>{"snapshot", "endpoints", "close"}));
    EXPECT_EQ(w->endpoints[0].sessions[0].name, std::nullopt);
}

// --- the worker and the thread ---------------------------------------------------------------

TEST(BrandingWorker, RoundsRunUntilTheStopFlagIsSeenThenTheAudioSystemIsClosed) {
    auto w = client_world();
    w->endpoints = {{false, false, {{1020}}}};
    std::atomic<bool> stop{false};
    BrandingSignals signals;
    int rounds = 0;
    // The worker is called directly below, so this hook runs on the test's own thread and the
    // plain counter needs no lock. The stop is set in the middle of round three, which still
    // completes: its "endpoints" entry is in the expected log.
    w->on_snapshot = [&] {
        if (++rounds == 3) {
            stop = true;
            signals.wake();
        }
    };
    FakeSystem system(w);
    // Rounds one and two wait out a short interval; the wake ends the third round's wait.
    audio_session_worker(stop, signals, system, 1ms);
    EXPECT_EQ(w->entries(), (std::vector<std::string>{"open", "snapshot", "endpoints", "snapshot", "endpoints",
                                                      "snapshot", "endpoints", "close"}));
}

TEST(BrandingWorker, AStopFlagSetBeforeTheFirstCycleRunsNoRound) {
    auto w = client_world();
    std::atomic<bool> stop{true};
    BrandingSignals signals;
    FakeSystem system(w);
    // The hour makes a mistaken wait obvious. The log shows that the audio system is opened before
    // the flag is first looked at, and is closed all the same.
    audio_session_worker(stop, signals, system, 1h);
    EXPECT_EQ(w->entries(), (std::vector<std::string>{"open", "close"}));
}

// Starts the thread on `w` with hour-long waits and returns once its first round has begun.
std::shared_ptr<AudioSessionBranding> start_and_await_first_round(const std::shared_ptr<World>& w) {
    // Promise and flag are held by shared pointers, because the hook stays in the world and may
    // run after this function has returned.
    auto first = std::make_shared<std::promise<void>>();
    auto once = std::make_shared<std::once_flag>();
    // Set before the thread starts, since the fake reads the hook without a lock. call_once is
    // needed because a second set_value on the same promise throws.
    w->on_snapshot = [first, once] { std::call_once(*once, [&] { first->set_value(); }); };
    auto future = first->get_future();
    auto branding = start_audio_session_branding(std::make_unique<FakeSystem>(w), 1h);
    // Not fatal: after a timeout the caller still gets the handle and can stop the thread.
    EXPECT_EQ(future.wait_for(30s), std::future_status::ready) << "the thread ran no round";
    return branding;
}

// Tells whether the handle still holds a thread. The answer stays false if the callback is not
// run.
bool thread_in_slot(AudioSessionBranding& b) {
    bool present = false;
    (void)b.worker.with([&](BrandingThread& t) { present = t.present(); });
    return present;
}

TEST(BrandingThread, AStopDuringTheWaitEndsTheWaitAndJoinsTheThread) {
    auto w = client_world();
    w->endpoints = {{false, false, {{1020}}}};
    auto branding = start_and_await_first_round(w);
    // Linux keeps 15 characters of a thread name plus the NUL, and this text is exactly 15 long.
    EXPECT_EQ(w->thread_name, "voduviz-audio-s") << "the thread's name, as Linux keeps it";
    // A share of its own, so that the finished state can be asked for after the stop.
    auto signals = branding->signals;

    const auto began = std::chrono::steady_clock::now();
    // The wait is an hour: only the wake ends it before the stop's bound runs out.
    stop_audio_session_branding(*branding, 30s);
    const auto took = std::chrono::steady_clock::now() - began;
    std::printf("stop during the wait returned after %.1f ms\n",
                std::chrono::duration<double, std::milli>(took).count());

    // A timeout of zero only asks: the thread must already have finished when the stop returned.
    EXPECT_TRUE(signals->wait_finished(0ms)) << "the thread ended and was joined";
    EXPECT_TRUE(branding->stop->load());
    EXPECT_FALSE(thread_in_slot(*branding));
    // The wake must not start another round; the flag is looked at first.
    EXPECT_EQ(w->count("snapshot"), 1);
    EXPECT_EQ(w->entries().back(), "close") << "the audio system is closed after the loop";
    EXPECT_EQ(w->endpoints[0].sessions[0].name, kName);
}

// The inner block drops the handle without an explicit stop, so the destructor has to set the
// flag, wake the thread and join it. The signals are copied out first because the handle cannot be
// asked afterwards.
TEST(BrandingThread, DestroyingTheHandleStopsAndJoinsTheThread) {
    auto w = client_world();
    std::shared_ptr<BrandingSignals> signals;
    {
        auto branding = start_and_await_first_round(w);
        signals = branding->signals;
    }
    EXPECT_TRUE(signals->wait_finished(0ms));
    EXPECT_EQ(w->count("close"), 1);
}

TEST(BrandingThread, AStopWithoutAThreadReturnsAndSetsTheFlag) {
    AudioSessionBranding branding;
    // With no thread to wait for, the bound must not be used up: a stop that waited for it would
    // hold the test for an hour.
    stop_audio_session_branding(branding, 1h);
    EXPECT_TRUE(branding.stop->load());
    EXPECT_FALSE(thread_in_slot(branding));
    stop_audio_session_branding(branding, 1h);  // a second stop has nothing to do either
    EXPECT_TRUE(branding.stop->load());
}

TEST(BrandingThread, AStopThatFindsTheLockPoisonedSetsTheFlagAndDoesNotJoin) {
    auto w = client_world();
    auto branding = start_and_await_first_round(w);
    auto signals = branding->signals;
    // From here on the stop cannot get at the thread's slot. It can still set the flag, but the
    // thread sleeps on in its hour-long wait, which is why the finished check with zero timeout is
    // false.
    branding->worker.poison_for_test();
    stop_audio_session_branding(*branding, 30s);
    EXPECT_TRUE(branding->stop->load());
    EXPECT_FALSE(signals->wait_finished(0ms)) << "nobody woke the thread";
    // The thread outlives the handle here, so it must not depend on it. The test's own share of
    // the signals is what can still wake it.
    branding.reset();  // the handle lets the unjoined thread run on
    signals->wake();
    EXPECT_TRUE(signals->wait_finished(30s)) << "woken, the thread sees the flag and ends";
    // The late wake ends the wait, and the flag set earlier keeps a second round from running.
    EXPECT_EQ(w->count("snapshot"), 1);
}

TEST(BrandingThread, AnAudioSystemThatCannotBeOpenedEndsTheThreadSilently) {
    auto w = client_world();
    w->open_fails = true;
    // Both captures begin before the thread starts and are read only after it has finished, so
    // nothing it prints can slip past.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    auto branding = start_audio_session_branding(std::make_unique<FakeSystem>(w), 1h);
    auto signals = branding->signals;
    // No stop has been asked for yet; the failed open alone has to end the thread.
    EXPECT_TRUE(signals->wait_finished(30s)) << "the thread ends on its own";
    stop_audio_session_branding(*branding, 30s);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(w->entries(), (std::vector<std::string>{"open"})) << "no round and nothing to close";
}

// --- Linux: streams branded at their creation -------------------------------------------------

// The engine's audio process inherits the variables and its streams carry them; no round runs.
TEST(StreamBranding, TheEnvironmentNamesEveryStreamAndItsIconAndNoThreadRuns) {
    ::unsetenv("PULSE_PROP_OVERRIDE_application.name");
    ::unsetenv("PULSE_PROP_OVERRIDE_application.icon_name");
    // Both variables were cleared just before, so values found afterwards come from this call and
    // not from the surroundings. They are cleared again below, so that later tests in this process
    // do not inherit them.
    brand_streams_at_creation("example.torvane.harrowdeck");
    const char* name = std::getenv("PULSE_PROP_OVERRIDE_application.name");
    const char* icon = std::getenv("PULSE_PROP_OVERRIDE_application.icon_name");
    ASSERT_NE(name, nullptr);
    ASSERT_NE(icon, nullptr);
    EXPECT_STREQ(name, "TQH VODUVIZ");
    EXPECT_STREQ(icon, "example.torvane.harrowdeck");
    ::unsetenv("PULSE_PROP_OVERRIDE_application.name");
    ::unsetenv("PULSE_PROP_OVERRIDE_application.icon_name");

    // There is no platform system on Linux, yet the start still returns a usable handle with an
    // empty slot. Callers can stop it in the same way, and a bound of 0ms is enough because there
    // is nothing to join.
    EXPECT_EQ(make_platform_branding_system(), nullptr);
    auto branding = start_audio_session_branding();
    EXPECT_FALSE(thread_in_slot(*branding)) << "no renaming round on Linux";
    stop_audio_session_branding(*branding, 0ms);
    EXPECT_TRUE(branding->stop->load());
}

}  // namespace
}  // namespace harrowdeck::audio_session
