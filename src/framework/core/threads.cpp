/*
 * Runs a function on a new thread with a chosen stack size and blocks until it ends. The
 * ThreadStart lives on the caller's stack, which works only because the caller waits for the
 * thread before returning.
 */
#include "framework/core/threads.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <cstring>

namespace harrowdeck::fw {
namespace {

struct ThreadStart {
    std::function<void()> body;
    std::string name;
};

#ifdef _WIN32
DWORD WINAPI thread_main(LPVOID arg) {
    static_cast<ThreadStart*>(arg)->body();
    return 0;
}
#else
void* thread_main(void* arg) {
    auto* start = static_cast<ThreadStart*>(arg);
    // Linux allows 15 characters plus the terminator and refuses longer names, hence the cut.
    pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
    start->body();
    return nullptr;
}
#endif

}  // namespace

Status run_joined_with_stack(std::size_t stack_size, const std::string& name, std::function<void()> body) {
    ThreadStart start{std::move(body), name};
    std::string failure = "failed to spawn thread `" + name + "` with a stack of " + std::to_string(stack_size) +
                          " bytes";
#ifdef _WIN32
    // The flag makes stack_size the reserved size; without it the value would set the initially
    // committed size.
    HANDLE thread = CreateThread(nullptr, stack_size, thread_main, &start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) return make_error(failure);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
#else
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return make_error(failure);
    int rc = pthread_attr_setstacksize(&attr, stack_size);
    pthread_t thread;
    // pthread calls return their error code instead of setting errno, so rc is kept past the
    // attribute's destruction for strerror.
    if (rc == 0) rc = pthread_create(&thread, &attr, thread_main, &start);
    pthread_attr_destroy(&attr);
    if (rc != 0) return make_error(failure + ": " + std::strerror(rc));
    pthread_join(thread, nullptr);
#endif
    return {};
}

}  // namespace harrowdeck::fw
