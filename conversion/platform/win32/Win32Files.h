// Windows-only file services beside those of FileSystem.h: paths of any length for the system's
// file functions, the removal of this process's temporary files when the console ends it, and
// a stand-in for the system's replace in tests.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/win32/FolderNames.h"

namespace quimbalet::win32 {

// The form of `path` to hand to the system's file functions. A path that is, made full, at
// least 248 characters long (the limit of a folder name without the prefix) is given as that
// full path, normalised by the system (no "." or "..", backslashes), in the extended-length
// form: "\\?\C:\..." or "\\?\UNC\server\share\...". Shorter paths, and paths already in the
// "\\?\" or "\\.\" form, are returned as they are.
std::wstring SystemPath(const std::filesystem::path& path);

// Reads up to `count` bytes of `file` at `offset` into `buffer`, in as many reads as it takes,
// and sets `done` to how many came: fewer only at the file's end. False on any error but the
// end (GetLastError() tells which); `done` then says how many came before it.
bool ReadAt(HANDLE file, std::int64_t offset, char* buffer, std::size_t count, std::size_t& done);

// For a console control handler that is about to end the process: removes every temporary file
// of a ReplacementFile of this process that still exists (the bytes of one still open are
// freed when the process ends) and keeps any Commit() from starting or finishing afterwards.
// One that is already putting its file in place is let finish first, so the page file is
// either the previous one or the new one. Never returns control to a Commit(): the process
// must end right after (TerminateProcess), from the thread that called this.
void RemoveTemporaryFilesForExit() noexcept;

// What Commit() calls instead of ReplaceFileW while set (tests of its failures); nullptr
// restores the system's.
using ReplaceFunction = BOOL(WINAPI*)(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags,
                                      LPVOID exclude, LPVOID reserved);
void SetReplaceFunctionForTesting(ReplaceFunction replace);

}  // namespace quimbalet::win32
