// The folders the window's start compares; see ProgramFolders.h.
#include "ProgramFolders.h"

#include <windows.h>

#include <exception>
#include <string>

#include "platform/FileSystem.h"

namespace quimbalet::ui::win32 {

namespace {

// Calls `get(buffer, size)`, which returns the length it wrote or, when the buffer is too small,
// the size it needs; an empty text when it fails.
template <typename Get>
std::wstring Grown(Get get) {
    std::wstring text(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD length = get(text.data(), static_cast<DWORD>(text.size()));
        if (length == 0) return {};
        if (length < text.size()) {
            text.resize(length);
            return text;
        }
        text.resize(length);
    }
    return {};
}

// The full path with its long names; the full path alone where the folder is not there.
std::filesystem::path FullLongPath(const std::wstring& path) {
    if (path.empty()) return {};
    const std::wstring full =
        Grown([&](wchar_t* buffer, DWORD size) { return ::GetFullPathNameW(path.c_str(), size, buffer, nullptr); });
    if (full.empty()) return {};
    const std::wstring longName =
        Grown([&](wchar_t* buffer, DWORD size) { return ::GetLongPathNameW(full.c_str(), buffer, size); });
    return longName.empty() ? full : longName;
}

}  // namespace

ProgramFolders FoldersOfThisProgram() {
    ProgramFolders folders;
    try {
        folders.program = FullLongPath(ExecutableFolder().wstring());
    } catch (const std::exception&) {
        // Without its own folder the program cannot convert anyway, and says so then.
    }
    folders.temporary = FullLongPath(Grown([](wchar_t* buffer, DWORD size) { return ::GetTempPathW(size, buffer); }));
    return folders;
}

}  // namespace quimbalet::ui::win32
