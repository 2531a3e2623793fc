// The system's file calls as a run makes them on Windows, each through the seam of
// SystemCallFaults.h first: a test may fail any one of them, with the error it names (the
// thread's last error), without it reaching the system. Same names, arguments and results as the
// calls themselves; the file services of win32/ call these rather than the system's, so that no
// call of a run escapes the tests that fail each in turn. ReplaceFileW asks Failed() where it is
// called, since tests may stand in for it (win32::SetReplaceFunctionForTesting()). Not among them:
// the console control handler's own calls, made as the process ends, and GetFullPathNameW, which
// only spells a path (when it fails, the path goes to the system as it was given).
#pragma once

#include <windows.h>

#include <string_view>

#include "platform/SystemCallFaults.h"
#include "platform/win32/UniqueHandle.h"

namespace quimbalet::win32::sys {

// Whether the test's hook fails the call; the thread's last error is then its error.
inline bool Failed(std::string_view call) {
    const int error = InjectedFault(call);
    if (error != 0) ::SetLastError(static_cast<DWORD>(error));
    return error != 0;
}

inline HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                          DWORD flags, HANDLE templateFile) {
    return Failed("CreateFileW") ? INVALID_HANDLE_VALUE
                                 : ::CreateFileW(path, access, share, security, disposition, flags, templateFile);
}
// Closes the handle, as UniqueHandle::Close() does; failed by the hook, the handle is closed all
// the same, as the system's failed close leaves it.
inline bool Close(UniqueHandle& handle) {
    if (!Failed("CloseHandle")) return handle.Close();
    handle.reset();
    return false;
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

inline BOOL WriteFile(HANDLE file, LPCVOID data, DWORD count, LPDWORD written, LPOVERLAPPED at) {
    return Failed("WriteFile") ? FALSE : ::WriteFile(file, data, count, written, at);
}
inline BOOL FlushFileBuffers(HANDLE file) { return Failed("FlushFileBuffers") ? FALSE : ::FlushFileBuffers(file); }
inline BOOL SetFileTime(HANDLE file, const FILETIME* created, const FILETIME* accessed, const FILETIME* written) {
    return Failed("SetFileTime") ? FALSE : ::SetFileTime(file, created, accessed, written);
}
inline DWORD GetFileAttributesW(LPCWSTR path) {
    return Failed("GetFileAttributesW") ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(path);
}
inline BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
    return Failed("SetFileAttributesW") ? FALSE : ::SetFileAttributesW(path, attributes);
}
inline BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
    return Failed("MoveFileExW") ? FALSE : ::MoveFileExW(from, to, flags);
}
inline BOOL DeleteFileW(LPCWSTR path) { return Failed("DeleteFileW") ? FALSE : ::DeleteFileW(path); }
inline BOOL CreateHardLinkW(LPCWSTR link, LPCWSTR existing, LPSECURITY_ATTRIBUTES security) {
    return Failed("CreateHardLinkW") ? FALSE : ::CreateHardLinkW(link, existing, security);
}
inline HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW found) {
    return Failed("FindFirstFileW") ? INVALID_HANDLE_VALUE : ::FindFirstFileW(pattern, found);
}
inline BOOL FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW found) {
    return Failed("FindNextFileW") ? FALSE : ::FindNextFileW(search, found);
}

}  // namespace quimbalet::win32::sys
