// Windows implementation of the platform file services (see FileSystem.h), on the wide (UTF-16)
// file functions so that any folder name works whatever the system's code page.
#include "platform/FileSystem.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <system_error>

#include "ConversionErrors.h"
#include "platform/ReplacementFileParts.h"

namespace quimbalet {

namespace {

HANDLE Handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t Stored(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

void CloseQuietly(std::intptr_t handle) {
    if (Handle(handle) != INVALID_HANDLE_VALUE) ::CloseHandle(Handle(handle));
}

// A name for the new version beside the target that no other run of ours picks at the same time.
std::wstring TemporaryName(const std::filesystem::path& target, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    return L"~" + target.filename().wstring() + L"." + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::to_wstring(counter++) + L"-" + std::to_wstring(attempt) + L".tmp";
}

}  // namespace

UnsharedInputFile::UnsharedInputFile(const std::filesystem::path& path)
    : path_(path), handle_(Stored(INVALID_HANDLE_VALUE)) {
    // Share mode 0: nobody else may open the file while we hold it, and our open fails while
    // someone else holds it. A folder cannot be opened without FILE_FLAG_BACKUP_SEMANTICS.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw FileOpenError(path);
    LARGE_INTEGER size{};
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileSizeEx(file, &size)) {
        ::CloseHandle(file);
        throw FileOpenError(path);
    }
    handle_ = Stored(file);
    size_ = size.QuadPart;
}

UnsharedInputFile::~UnsharedInputFile() { CloseQuietly(handle_); }

std::size_t UnsharedInputFile::ReadAt(std::int64_t offset, char* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        OVERLAPPED at{};
        const auto position = static_cast<std::uint64_t>(offset) + done;
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(Handle(handle_), buffer + done, want, &got, &at) || got == 0) break;
        done += got;
    }
    return done;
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

std::filesystem::path ExecutableFolder() {
    auto executable = ExecutablePath();
    // Never the current folder instead: the page file would land wherever the user happened to be.
    if (executable.empty() || !executable.has_parent_path()) throw ExecutableFolderError();
    return executable.parent_path();
}

ReplacementFile::ReplacementFile(const std::filesystem::path& target)
    : target_(target), handle_(Stored(INVALID_HANDLE_VALUE)) {
    std::error_code error;
    if (std::filesystem::is_directory(target, error)) throw FileWriteError(target);
    const auto folder = target.parent_path();
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const auto candidate = folder / TemporaryName(target, attempt);
        HANDLE file = ::CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            handle_ = Stored(file);
            temporary_ = candidate;
            return;
        }
        if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw FileWriteError(target);
}

ReplacementFile::~ReplacementFile() {
    if (!committed_) Discard();
}

void ReplacementFile::Discard() noexcept {
    CloseQuietly(handle_);
    handle_ = Stored(INVALID_HANDLE_VALUE);
    if (!temporary_.empty()) ::DeleteFileW(temporary_.c_str());
}

void ReplacementFile::FlushBuffer() {
    const char* data = buffer_;
    std::size_t left = buffered_;
    while (left > 0) {
        if (WriteFaultStrikes(left)) throw FileWriteError(target_);
        DWORD written = 0;
        if (!::WriteFile(Handle(handle_), data, static_cast<DWORD>(left), &written, nullptr) || written == 0) {
            throw FileWriteError(target_);
        }
        data += written;
        left -= written;
    }
    buffered_ = 0;
}

void ReplacementFile::Commit() {
    FlushBuffer();
    if (!::FlushFileBuffers(Handle(handle_))) throw FileWriteError(target_);
    HANDLE file = Handle(handle_);
    handle_ = Stored(INVALID_HANDLE_VALUE);
    if (!::CloseHandle(file)) throw FileWriteError(target_);
    // A rename within one folder: the target is the old file or the whole new one, never a
    // mix. It fails, leaving the target as it was, while another program holds the target
    // open without sharing it for deletion, or when the target is read-only.
    if (!::MoveFileExW(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        throw FileWriteError(target_);
    }
    committed_ = true;
}

}  // namespace quimbalet
