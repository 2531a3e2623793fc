// Windows implementation of ReplacementFile (see FileSystem.h): the previous file held for the
// run, a temporary file beside it, the backup, and the move that puts the new file in place.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ConversionErrors.h"
#include "platform/FileSystem.h"
#include "platform/ReplacementFileParts.h"

namespace quimbalet {

namespace {

// Attributes the new file and the backup take over from the previous file.
constexpr DWORD KeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                 FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// How long a move may wait for another program (a virus scanner, an indexer) to let go of a file.
constexpr DWORD MoveRetryMilliseconds = 2000;
constexpr DWORD MoveRetryStep = 50;

void CloseQuietly(HANDLE& handle) {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
}

bool WriteAll(HANDLE file, const char* data, std::size_t size) {
    while (size > 0) {
        DWORD written = 0;
        const DWORD part = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!::WriteFile(file, data, part, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

// Moves `from` to `to` within one folder; while another program holds one of them for a moment
// the move is tried again, for about two seconds.
bool MoveWithRetries(const std::filesystem::path& from, const std::filesystem::path& to, bool replace) {
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    for (DWORD waited = 0;; waited += MoveRetryStep) {
        if (::MoveFileExW(from.c_str(), to.c_str(), flags)) return true;
        const DWORD error = ::GetLastError();
        const bool held =
            error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
        if (!held || waited >= MoveRetryMilliseconds) return false;
        ::Sleep(MoveRetryStep);
    }
}

// Removes from the folder the temporary files of runs that are gone. A live run holds its
// own open without sharing deletion, so deleting it fails.
void RemoveLeftovers(const std::filesystem::path& folder) {
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW((folder / L".quimbalet-*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::wstring name = found.cFileName;
        if (std::any_of(name.begin(), name.end(), [](wchar_t c) { return c > 0x7f; })) continue;
        if (!IsTemporaryName(std::string(name.begin(), name.end()))) continue;
        ::DeleteFileW((folder / name).c_str());
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

// A new temporary file in the folder, open for writing and shared with nobody.
HANDLE CreateTemporary(const std::filesystem::path& folder, std::filesystem::path& path) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const auto candidate = folder / NewTemporaryName();
        HANDLE file =
            ::CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            path = candidate;
            return file;
        }
        if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    return INVALID_HANDLE_VALUE;
}

// Gives a closed new file the previous file's attributes, exactly (a new file would otherwise
// also be marked for archiving).
bool SetAttributes(const std::filesystem::path& path, DWORD attributes) {
    attributes &= KeptAttributes;
    return ::SetFileAttributesW(path.c_str(), attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL) != 0;
}

}  // namespace

struct ReplacementFile::Parts {
    std::filesystem::path folder;
    HANDLE previous = INVALID_HANDLE_VALUE;  // the previous file, held; none when there was none
    std::int64_t previousSize = 0;
    DWORD previousAttributes = 0;
    HANDLE temporary = INVALID_HANDLE_VALUE;
    std::filesystem::path temporaryPath;

    ~Parts() { CloseQuietly(previous); }

    // Copies the previous file to "<name>.bak" beside it, through a temporary file of its own.
    bool KeepBackup(ReplacementFile& owner, const std::filesystem::path& target);
};

bool ReplacementFile::Parts::KeepBackup(ReplacementFile& owner, const std::filesystem::path& target) {
    std::filesystem::path copyPath;
    HANDLE copy = CreateTemporary(folder, copyPath);
    if (copy == INVALID_HANDLE_VALUE) return false;
    bool copied = true;
    std::vector<char> block(1 << 16);
    for (std::int64_t offset = 0; copied;) {
        const std::size_t got = owner.ReadPrevious(offset, block.data(), block.size());
        if (got == 0) break;
        copied = WriteAll(copy, block.data(), got);
        offset += static_cast<std::int64_t>(got);
    }
    copied = copied && ::FlushFileBuffers(copy);
    copied = ::CloseHandle(copy) && copied;
    copied = copied && SetAttributes(copyPath, previousAttributes);
    auto backup = target;
    backup += L".bak";
    if (copied && MoveWithRetries(copyPath, backup, true)) return true;
    ::DeleteFileW(copyPath.c_str());
    return false;
}

ReplacementFile::ReplacementFile(const std::filesystem::path& target)
    : target_(target), parts_(std::make_unique<Parts>()) {
    Parts& parts = *parts_;
    parts.folder = target.parent_path();
    if (parts.folder.empty()) parts.folder = L".";
    // Held for the run: no other program may read or write it meanwhile (and our open fails if
    // one holds it), and asking to write fails on a read-only file. A folder does not open.
    parts.previous = ::CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (parts.previous == INVALID_HANDLE_VALUE) {
        if (::GetLastError() != ERROR_FILE_NOT_FOUND) throw FileWriteError(target_);
    } else {
        BY_HANDLE_FILE_INFORMATION info{};
        LARGE_INTEGER size{};
        if (::GetFileType(parts.previous) != FILE_TYPE_DISK || !::GetFileInformationByHandle(parts.previous, &info) ||
            !::GetFileSizeEx(parts.previous, &size)) {
            throw FileWriteError(target_);
        }
        // Said explicitly: an administrator's open for writing would not fail on it everywhere.
        if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) throw FileWriteError(target_);
        parts.previousAttributes = info.dwFileAttributes;
        parts.previousSize = size.QuadPart;
    }
    RemoveLeftovers(parts.folder);
    parts.temporary = CreateTemporary(parts.folder, parts.temporaryPath);
    if (parts.temporary == INVALID_HANDLE_VALUE) throw FileWriteError(target_);
}

ReplacementFile::~ReplacementFile() {
    if (!committed_) Discard();
}

bool ReplacementFile::HasPrevious() const { return parts_->previous != INVALID_HANDLE_VALUE; }

std::int64_t ReplacementFile::PreviousSize() const { return parts_->previousSize; }

std::size_t ReplacementFile::ReadPrevious(std::int64_t offset, char* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        OVERLAPPED at{};
        const auto position = static_cast<std::uint64_t>(offset) + done;
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(parts_->previous, buffer + done, want, &got, &at)) {
            if (::GetLastError() == ERROR_HANDLE_EOF) break;
            throw FileWriteError(target_);
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

void ReplacementFile::Discard() noexcept {
    Parts& parts = *parts_;
    CloseQuietly(parts.temporary);
    if (!parts.temporaryPath.empty()) ::DeleteFileW(parts.temporaryPath.c_str());
    parts.temporaryPath.clear();
}

void ReplacementFile::WriteOut(const char* data, std::size_t size) {
    if (!WriteAll(parts_->temporary, data, size)) throw FileWriteError(target_);
}

void ReplacementFile::PutInPlace() {
    Parts& parts = *parts_;
    if (!::FlushFileBuffers(parts.temporary)) throw FileWriteError(target_);
    HANDLE file = parts.temporary;
    parts.temporary = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(file)) throw FileWriteError(target_);
    if (HasPrevious() && !SetAttributes(parts.temporaryPath, parts.previousAttributes)) throw FileWriteError(target_);
    if (HasPrevious() && !parts.KeepBackup(*this, target_)) throw FileWriteError(target_);
    // A file cannot be replaced while it is open, even by us: the hold ends here. A program
    // that opens it in the moment before the move makes the move wait for it.
    const bool replace = HasPrevious();
    CloseQuietly(parts.previous);
    // Without replacing, the move fails if a file appeared at the target meanwhile.
    if (!MoveWithRetries(parts.temporaryPath, target_, replace)) throw FileWriteError(target_);
    parts.temporaryPath.clear();
    committed_ = true;
}

}  // namespace quimbalet
