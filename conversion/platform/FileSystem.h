// The few file-system services whose form differs per platform: the page data file opened
// unshared, what stands at a path, a small file read whole, the running executable's folder
// and file identity. One implementation per
// platform, posix/FileSystem.cpp and win32/FileSystem.cpp; what they share is FileSystem.cpp.
// (The page file replaced atomically is ReplacementFile.h.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "ByteSource.h"

namespace quimbalet {

// The times by which a change of a file's bytes shows: its modification time, which a program may
// set back (`touch -r`, `cp -p`), and its change time, which none can. In the system's units.
struct FileStamp {
    std::int64_t modified = 0;
    std::int64_t modifiedFraction = 0;
    std::int64_t changed = 0;
    std::int64_t changedFraction = 0;
    bool operator==(const FileStamp&) const = default;
};

// A file opened for reading only, with no other opener allowed while it is open
// (Linux: an exclusive, non-blocking flock and a record read lock taken at open; a flock or a
// record lock of another's fails it). Throws FileOpenError(path) when the file is missing, not a
// regular file, unreadable or already held; a FIFO or a device fails at once, never waited on.
// A read that fails throws FileReadError(path): an I/O error is never taken for the file's end.
class UnsharedInputFile final : public ByteSource {
public:
    explicit UnsharedInputFile(const std::filesystem::path& path);
    ~UnsharedInputFile() override;
    UnsharedInputFile(const UnsharedInputFile&) = delete;
    UnsharedInputFile& operator=(const UnsharedInputFile&) = delete;

    std::int64_t Size() const override { return size_; }
    std::size_t ReadAt(std::int64_t offset, char* buffer, std::size_t count) override;

    // Whether the file is still as it was opened: its size, its modification time and its change
    // time, which no program can set back (Windows: the change time of its basic information).
    // A program that takes no lock may have written into it meanwhile. False when it cannot tell.
    bool Unchanged() const;

private:
    std::filesystem::path path_;
    std::intptr_t handle_;
    std::int64_t size_ = 0;
    FileStamp stamp_{};  // the file's times when it was opened
};

// What stands at a path, links followed: nothing (a link to nothing included), a regular file,
// or another kind of entry (a folder, a device, a pipe: none is opened to tell); Unknown when
// the system cannot say, as for a folder on the way that may not be looked into.
enum class EntryType { None, File, Other, Unknown };
EntryType TypeAt(const std::filesystem::path& path);

// The whole of a regular file at `path`, read through an open that lets other programs go on
// reading and writing it. Nullopt when there is none (nothing there, or a folder, a device or
// a pipe, which are never opened); throws FileOpenError(path) when one is there but cannot be
// opened or read (no permission; on Windows, held by a program that shares no reading), or
// when TypeAt() cannot tell.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

// On Windows every path of these functions, and of ReplacementFile, reaches the system in the
// form win32::SystemPath() gives it, so paths over MAX_PATH work whatever the system's setting.

// The full path of the running executable (empty when it cannot be found), and the folder that
// holds it; ExecutableFolder() throws ExecutableFolderError when it cannot be found.
std::filesystem::path ExecutablePath();
std::filesystem::path ExecutableFolder();

// Whether both paths name one existing file (links followed): the same device and inode, or on
// Windows the same volume and file index. False when either is missing.
bool IsSameFile(const std::filesystem::path& first, const std::filesystem::path& second);

}  // namespace quimbalet
