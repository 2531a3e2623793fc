// The few file-system services whose form differs per platform: the page data file opened
// unshared, the running executable's folder, and a file replaced atomically.
// One implementation per platform: posix/FileSystem.cpp, win32/FileSystem.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace quimbalet {

// Source of bytes by offset: the page data reader reads through it.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::int64_t Size() const = 0;
    // Reads up to `count` bytes at `offset` into `buffer`; returns how many were read
    // (fewer only at the end of the source).
    virtual std::size_t ReadAt(std::int64_t offset, char* buffer, std::size_t count) = 0;
};

// A file opened for reading only, with no other opener allowed while it is open
// (Linux: an exclusive, non-blocking flock taken at open). Throws FileOpenError(path)
// when the file is missing, not a regular file, unreadable or already held.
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

// A new version of `target`, written to a temporary file in the same folder and renamed over
// the target by Commit(), so the target is at every moment either the old file or the whole
// new one. Every failure throws FileWriteError(target); the temporary file is removed unless
// committed, and the target stays as it was.
//
// Tests of a full or failing disk install a write fault with SetWriteFaultForTesting(): it is
// asked before every write of a replacement file's bytes, with the size of the write, and
// returning true makes that write fail as a full disk would. An empty function removes it.
class ReplacementFile {
public:
    explicit ReplacementFile(const std::filesystem::path& target);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    void Write(const char* data, std::size_t size);
    // Flushes the data to the disk and puts the file in the target's place.
    void Commit();

private:
    void FlushBuffer();
    void Discard() noexcept;

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::intptr_t handle_;
    char buffer_[1 << 16];
    std::size_t buffered_ = 0;
    bool committed_ = false;
};

void SetWriteFaultForTesting(std::function<bool(std::size_t size)> fault);

}  // namespace quimbalet
