// POSIX implementation of the platform file services (see FileSystem.h) but ReplacementFile,
// which posix/ReplacementFile.cpp implements.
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

namespace quimbalet {

namespace {

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

void CloseQuietly(int fd) {
    if (fd >= 0) ::close(fd);
}

}  // namespace

UnsharedInputFile::UnsharedInputFile(const std::filesystem::path& path) : path_(path), handle_(-1) {
    // Only a regular file is opened at all; non-blocking, as a FIFO put in its place meanwhile
    // would otherwise wait for a writer.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) throw FileOpenError(path);
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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

bool IsSameFile(const std::filesystem::path& first, const std::filesystem::path& second) {
    struct stat one {}, other {};
    if (::stat(first.c_str(), &one) != 0 || ::stat(second.c_str(), &other) != 0) return false;
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

}  // namespace quimbalet
