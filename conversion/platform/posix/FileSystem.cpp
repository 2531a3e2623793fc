// POSIX implementation of the platform file services (see FileSystem.h).
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "ConversionErrors.h"
#include "platform/ReplacementFileParts.h"

namespace quimbalet {

namespace {

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

void CloseQuietly(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace

UnsharedInputFile::UnsharedInputFile(const std::filesystem::path& path) : path_(path), handle_(-1) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileOpenError(path);
    struct stat info {};
    // Another opener that locks the file shuts us out, and our lock shuts it out for the run.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        CloseQuietly(fd);
        throw FileOpenError(path);
    }
    handle_ = fd;
    size_ = info.st_size;
}

UnsharedInputFile::~UnsharedInputFile() { CloseQuietly(Fd(handle_)); }

std::size_t UnsharedInputFile::ReadAt(std::int64_t offset, char* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(Fd(handle_), buffer + done, count - done, static_cast<off_t>(offset) + done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::filesystem::path ExecutablePath() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return executable;
}

std::filesystem::path ExecutableFolder() {
    auto executable = ExecutablePath();
    // Never the current folder instead: the page file would land wherever the user happened to be.
    if (executable.empty() || !executable.has_parent_path()) throw ExecutableFolderError();
    return executable.parent_path();
}

ReplacementFile::ReplacementFile(const std::filesystem::path& target) : target_(target), handle_(-1) {
    std::error_code error;
    if (std::filesystem::is_directory(target, error)) throw FileWriteError(target);
    auto pattern = target.parent_path() / ("." + target.filename().string() + ".XXXXXX");
    std::string name = pattern.string();
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) throw FileWriteError(target);
    handle_ = fd;
    temporary_ = name;
    // The new version keeps the old file's permissions; a new file gets the usual ones.
    struct stat info {};
    mode_t mode = 0666;
    if (::stat(target.c_str(), &info) == 0) {
        mode = info.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode &= ~mask;
    }
    ::fchmod(fd, mode);
}

ReplacementFile::~ReplacementFile() {
    if (!committed_) Discard();
}

void ReplacementFile::Discard() noexcept {
    CloseQuietly(Fd(handle_));
    handle_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void ReplacementFile::FlushBuffer() {
    const char* data = buffer_;
    std::size_t left = buffered_;
    while (left > 0) {
        if (WriteFaultStrikes(left)) throw FileWriteError(target_);
        ssize_t n = ::write(Fd(handle_), data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw FileWriteError(target_);
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    buffered_ = 0;
}

void ReplacementFile::Commit() {
    FlushBuffer();
    if (::fsync(Fd(handle_)) != 0) throw FileWriteError(target_);
    int fd = Fd(handle_);
    handle_ = -1;
    if (::close(fd) != 0) throw FileWriteError(target_);
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) throw FileWriteError(target_);
    committed_ = true;
    // Make the rename itself durable.
    auto folder = target_.parent_path();
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace quimbalet
