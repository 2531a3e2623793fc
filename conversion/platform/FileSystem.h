// The few file-system services whose form differs per platform: the page data file opened
// unshared, the running executable's folder and file identity. One implementation per
// platform, posix/FileSystem.cpp and win32/FileSystem.cpp; what they share is FileSystem.cpp.
// (The page file replaced atomically is ReplacementFile.h.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "ByteSource.h"

namespace quimbalet {

// A file opened for reading only, with no other opener allowed while it is open
// (Linux: an exclusive, non-blocking flock and a record read lock taken at open; a flock or a
// record lock of another's fails it). Throws FileOpenError(path) when the file is missing, not a
// regular file, unreadable or already held; a FIFO or a device fails at once, never waited on.
class UnsharedInputFile final : public ByteSource {
public:
    explicit UnsharedInputFile(const std::filesystem::path& path);
    ~UnsharedInputFile() override;
    UnsharedInputFile(const UnsharedInputFile&) = delete;
    UnsharedInputFile& operator=(const UnsharedInputFile&) = delete;

    std::int64_t Size() const override { return size_; }
    std::size_t ReadAt(std::int64_t offset, char* buffer, std::size_t count) override;

private:
    std::filesystem::path path_;
    std::intptr_t handle_;
    std::int64_t size_ = 0;
};

// The full path of the running executable (empty when it cannot be found), and the folder that
// holds it; ExecutableFolder() throws ExecutableFolderError when it cannot be found.
std::filesystem::path ExecutablePath();
std::filesystem::path ExecutableFolder();

// Whether both paths name one existing file (links followed): the same device and inode, or on
// Windows the same volume and file index. False when either is missing.
bool IsSameFile(const std::filesystem::path& first, const std::filesystem::path& second);

}  // namespace quimbalet
