// Windows implementation of the platform file services (see FileSystem.h) but ReplacementFile,
// which win32/ReplacementFile.cpp implements; on the wide (UTF-16) file functions so that any
// folder name works whatever the system's code page.
#include "platform/FileSystem.h"

#include "platform/win32/SystemCalls.h"
#include "platform/win32/UniqueHandle.h"
#include "platform/win32/Win32Files.h"

#include <algorithm>
#include <string>

#include "ConversionErrors.h"

namespace quimbalet {

namespace {

HANDLE Handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t Stored(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// Paths this long and longer take the extended-length form: from 248 characters on, a folder
// cannot be created without it, and a file name in it would pass MAX_PATH.
constexpr std::size_t LongPathLength = MAX_PATH - 12;

bool HasPrefix(const std::wstring& text, std::wstring_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// What GetFileType() says of an open file, or TypeNotTold when the question itself failed: the
// system gives FILE_TYPE_UNKNOWN for both, and tells them apart by the last error alone.
constexpr DWORD TypeNotTold = 0xFFFFFFFF;
DWORD TypeOf(HANDLE file) {
    ::SetLastError(NO_ERROR);
    const DWORD kind = win32::sys::GetFileType(file);
    return kind == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR ? TypeNotTold : kind;
}

// The file's times, in the system's units of 100 ns; the change time is the one no program can set.
bool StampOf(HANDLE file, FileStamp& stamp) {
    FILE_BASIC_INFO basic{};
    if (!win32::sys::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) return false;
    stamp = {basic.LastWriteTime.QuadPart, 0, basic.ChangeTime.QuadPart, 0};
    return true;
}

// Whether the name still leads to the file open at `file`: the same volume and file index.
// Opened for its attributes alone, which no share mode refuses, not even our own.
bool NamesFile(const std::filesystem::path& path, HANDLE file) {
    const win32::UniqueHandle named(win32::sys::CreateFileW(win32::SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                            nullptr, OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION one{}, other{};
    return named && win32::sys::GetFileInformationByHandle(named.get(), &one) &&
           win32::sys::GetFileInformationByHandle(file, &other) &&
           one.dwVolumeSerialNumber == other.dwVolumeSerialNumber && one.nFileIndexHigh == other.nFileIndexHigh &&
           one.nFileIndexLow == other.nFileIndexLow;
}

}  // namespace

std::wstring win32::SystemPath(const std::filesystem::path& path) {
    const std::wstring& given = path.native();
    if (HasPrefix(given, L"\\\\?\\") || HasPrefix(given, L"\\\\.\\")) return given;
    // Made full and normalised as the system would (a relative path joins the current folder).
    std::wstring full(std::max<std::size_t>(given.size() + MAX_PATH, 1), L'\0');
    for (;;) {
        const DWORD length = ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) return given;
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length);
    }
    if (full.size() < LongPathLength) return given;
    if (HasPrefix(full, L"\\\\?\\") || HasPrefix(full, L"\\\\.\\")) return full;
    if (HasPrefix(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
    return given;
}

std::vector<std::filesystem::path> win32::FolderNames(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> names;
    WIN32_FIND_DATAW found{};
    const UniqueSearchHandle search(win32::sys::FindFirstFileW(SystemPath(folder / L"*").c_str(), &found));
    if (!search) return names;
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") names.emplace_back(name);
    } while (win32::sys::FindNextFileW(search.get(), &found));
    return names;
}

UnsharedInputFile::UnsharedInputFile(const std::filesystem::path& path)
    : path_(path), handle_(Stored(INVALID_HANDLE_VALUE)) {
    // Share mode 0: nobody else may open the file while we hold it, and our open fails while
    // someone else holds it. A folder cannot be opened without FILE_FLAG_BACKUP_SEMANTICS.
    win32::UniqueHandle file(win32::sys::CreateFileW(win32::SystemPath(path).c_str(), GENERIC_READ, 0, nullptr,
                                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                                                     nullptr));
    if (!file) throw FileOpenError(path);
    LARGE_INTEGER size{};
    if (TypeOf(file.get()) != FILE_TYPE_DISK || !win32::sys::GetFileSizeEx(file.get(), &size) ||
        !StampOf(file.get(), stamp_)) {
        throw FileOpenError(path);
    }
    size_ = size.QuadPart;
    handle_ = Stored(file.release());
}

// The handle goes back to an owner, which closes it.
UnsharedInputFile::~UnsharedInputFile() { win32::UniqueHandle(Handle(handle_)).reset(); }

bool win32::ReadAt(HANDLE file, std::int64_t offset, char* buffer, std::size_t count, std::size_t& done) {
    done = 0;
    while (done < count) {
        OVERLAPPED at{};
        const auto position = static_cast<std::uint64_t>(offset) + done;
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
        DWORD got = 0;
        if (!sys::ReadFile(file, buffer + done, want, &got, &at)) {
            // Past the end a read of a file opened for synchronous use fails with this error:
            // the end, as a read of no bytes is. Any other error is no end at all.
            if (::GetLastError() == ERROR_HANDLE_EOF) return true;
            return false;
        }
        if (got == 0) return true;
        done += got;
    }
    return true;
}

std::size_t UnsharedInputFile::ReadAt(std::int64_t offset, char* buffer, std::size_t count) {
    std::size_t done = 0;
    if (!win32::ReadAt(Handle(handle_), offset, buffer, count, done)) throw FileReadError(path_);
    return done;
}

bool UnsharedInputFile::Unchanged() const {
    LARGE_INTEGER size{};
    FileStamp now{};
    HANDLE file = Handle(handle_);
    return win32::sys::GetFileSizeEx(file, &size) && size.QuadPart == size_ && StampOf(file, now) && now == stamp_ &&
           NamesFile(path_, file);
}

EntryType TypeAt(const std::filesystem::path& path) {
    const std::wstring system = win32::SystemPath(path);
    const DWORD attributes = win32::sys::GetFileAttributesW(system.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME
                   ? EntryType::None
                   : EntryType::Unknown;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryType::Other;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return EntryType::File;
    // A link: what it leads to, asked through an open for its attributes alone, which no other
    // program's share mode refuses.
    const win32::UniqueHandle file(win32::sys::CreateFileW(
        system.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? EntryType::None : EntryType::Unknown;
    }
    const DWORD kind = TypeOf(file.get());
    if (kind == TypeNotTold) return EntryType::Unknown;
    if (kind != FILE_TYPE_DISK) return EntryType::Other;
    if (!win32::sys::GetFileInformationByHandle(file.get(), &info)) return EntryType::Unknown;
    return info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? EntryType::Other : EntryType::File;
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
    const EntryType type = TypeAt(path);
    if (type == EntryType::Unknown) throw FileOpenError(path);
    if (type != EntryType::File) return std::nullopt;
    // Shared as a program that only reads shares a file: a program that holds it for writing
    // and lets others read does not stop us; one that shares no reading does.
    const win32::UniqueHandle file(win32::sys::CreateFileW(win32::SystemPath(path).c_str(), GENERIC_READ,
                                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;  // gone meanwhile
        throw FileOpenError(path);
    }
    // A device or a pipe put there meanwhile is no settings file; a file whose type the system
    // cannot tell is one we cannot read.
    const DWORD kind = TypeOf(file.get());
    if (kind == TypeNotTold) throw FileOpenError(path);
    if (kind != FILE_TYPE_DISK) return std::nullopt;
    std::string content;
    char block[1 << 16];
    for (;;) {
        DWORD got = 0;
        if (!win32::sys::ReadFile(file.get(), block, sizeof block, &got, nullptr)) throw FileOpenError(path);
        if (got == 0) return content;
        content.append(block, got);
    }
}

std::filesystem::path ExecutablePath() {
    // The path can be longer than MAX_PATH; a full buffer means it was cut.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}

bool IsSameFile(const std::filesystem::path& first, const std::filesystem::path& second) {
    // Asking only for attributes meets no share mode: a file another program holds is compared too.
    auto identify = [](const std::filesystem::path& path, BY_HANDLE_FILE_INFORMATION& info) {
        const win32::UniqueHandle file(win32::sys::CreateFileW(win32::SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                                               nullptr));
        return file && win32::sys::GetFileInformationByHandle(file.get(), &info) != 0;
    };
    BY_HANDLE_FILE_INFORMATION one{}, other{};
    return identify(first, one) && identify(second, other) && one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
           one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

}  // namespace quimbalet
