// The system's file calls as a run makes them on Windows, each through the seam of
// SystemCallFaults.h first: a test may fail any one of them, with the error it names (the
// thread's last error), without it reaching the system. Same names, arguments and results as the
// calls themselves; the file services of win32/ call these rather than the system's, so that no
// call of a run escapes the tests that fail each in turn. (The console control handler's own
// calls are not among them: it runs as the process ends.)
#pragma once

#include <windows.h>

#include <string_view>

#include "platform/SystemCallFaults.h"

namespace quimbalet::win32::sys {

// Whether the test's hook fails the call; the thread's last error is then its error.
inline bool Failed(std::string_view call) {
    const int error = InjectedFault(call);
    if (error != 0) ::SetLastError(static_cast<DWORD>(error));
    return error != 0;
}

inline BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD got, LPOVERLAPPED at) {
    return Failed("ReadFile") ? FALSE : ::ReadFile(file, buffer, count, got, at);
}
inline DWORD GetFileType(HANDLE file) { return Failed("GetFileType") ? FILE_TYPE_UNKNOWN : ::GetFileType(file); }
inline BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
    return Failed("GetFileSizeEx") ? FALSE : ::GetFileSizeEx(file, size);
}
inline BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
    return Failed("GetFileInformationByHandle") ? FALSE : ::GetFileInformationByHandle(file, info);
}
inline BOOL GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size) {
    return Failed("GetFileInformationByHandleEx") ? FALSE : ::GetFileInformationByHandleEx(file, kind, info, size);
}

}  // namespace quimbalet::win32::sys
