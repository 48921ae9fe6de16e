/*
 * Builds a text key that separates users and their logon sessions, and waits for another process
 * to end; the two functions share no state.
 */
#include "framework/core/process_identity.h"

#include <windows.h>
#include <sddl.h>

namespace harrowdeck::fw {

// Gives the user's SID plus the session, such as "-s1" for session 1; if the SID cannot be read,
// "user" takes its place.
std::string user_instance_key() {
    std::string key = "user";
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::string buffer(size, '\0');
        if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
            char* sid = nullptr;
            if (ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
                key = sid;
                LocalFree(sid);
            }
        }
        CloseHandle(token);
    }
    DWORD session = 0;
    if (ProcessIdToSessionId(GetCurrentProcessId(), &session)) key += "-s" + std::to_string(session);
    return key;
}

bool wait_for_process_end(std::uint64_t pid, int seconds) {
    // Zero, ids beyond 32 bits and this process itself count as ended, since waiting for oneself
    // could only time out.
    if (pid == 0 || pid > 0xFFFFFFFFull || pid == GetCurrentProcessId()) return true;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    // Other errors, such as denied access, return false.
    if (!process) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    const DWORD waited = WaitForSingleObject(process, static_cast<DWORD>(seconds) * 1000);
    CloseHandle(process);
    return waited == WAIT_OBJECT_0;
}

}  // namespace harrowdeck::fw
