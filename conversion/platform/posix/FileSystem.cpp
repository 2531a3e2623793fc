// POSIX implementation of the platform file services (see FileSystem.h) but ReplacementFile,
// which posix/ReplacementFile.cpp implements, and of the file locks both take (KernelCalls.h).
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "ConversionErrors.h"
#include "platform/posix/KernelCalls.h"
#include "platform/posix/SystemCalls.h"
#include "platform/posix/UniqueFd.h"

namespace quimbalet {

namespace {

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

std::atomic<bool> oldKernel{false};

// fcntl() with the OFD form of a record lock command, or with the classic form where the kernel
// has no OFD locks (it rejects the unknown command with EINVAL).
int RecordLockCommand(int fd, int ofdCommand, int classicCommand, struct flock& lock) {
    if (!oldKernel.load(std::memory_order_relaxed)) {
        const struct flock asked = lock;
        const int result = sys::fcntl(fd, ofdCommand, &lock);
        if (result == 0 || errno != EINVAL) return result;
        lock = asked;
    }
    return sys::fcntl(fd, classicCommand, &lock);
}

struct flock WholeFile(short type) {
    struct flock whole {};
    whole.l_type = type;
    whole.l_whence = SEEK_SET;
    return whole;
}

}  // namespace

bool LockWhole(int fd, short type) {
    if (sys::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
    struct flock whole = WholeFile(type);
    return RecordLockCommand(fd, F_OFD_SETLK, F_SETLK, whole) == 0;
}

bool OthersHoldRecordLock(int fd) {
    // A write lock conflicts with every lock another holds; the kernel names the first one.
    struct flock probe = WholeFile(F_WRLCK);
    if (RecordLockCommand(fd, F_OFD_GETLK, F_GETLK, probe) != 0) return true;
    return probe.l_type != F_UNLCK;
}

int RenameWithFlags(int folder, const char* from, const char* to, unsigned flags) {
    if (oldKernel.load(std::memory_order_relaxed)) {
        errno = ENOSYS;
        return -1;
    }
    return sys::renameat2(folder, from, folder, to, flags);
}

void SetOldKernelForTesting(bool old) { oldKernel.store(old, std::memory_order_relaxed); }

namespace {

FileStamp StampOf(const struct stat& info) {
    return {info.st_mtim.tv_sec, info.st_mtim.tv_nsec, info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
}

}  // namespace

UnsharedInputFile::UnsharedInputFile(const std::filesystem::path& path) : path_(path), handle_(-1) {
    // Only a regular file is opened at all; non-blocking, as a FIFO put in its place meanwhile
    // would otherwise wait for a writer.
    struct stat before {};
    if (sys::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) throw FileOpenError(path);
    UniqueFd fd(sys::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) throw FileOpenError(path);
    struct stat info {};
    // Another opener that locks the file, by flock or by a record lock, shuts us out, and our
    // locks shut it out for the run: a read lock, as the file is open for reading only.
    if (sys::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || !LockWhole(fd.get(), F_RDLCK) ||
        OthersHoldRecordLock(fd.get())) {
        throw FileOpenError(path);
    }
    size_ = info.st_size;
    stamp_ = StampOf(info);
    handle_ = fd.release();
}

// The descriptor goes back to an owner, which closes it (and so ends the locks).
UnsharedInputFile::~UnsharedInputFile() { UniqueFd(Fd(handle_)).reset(); }

std::size_t UnsharedInputFile::ReadAt(std::int64_t offset, char* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = sys::pread(Fd(handle_), buffer + done, count - done, static_cast<off_t>(offset) + done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw FileReadError(path_);
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

bool UnsharedInputFile::Unchanged() const {
    struct stat info {};
    return sys::fstat(Fd(handle_), &info) == 0 && info.st_size == size_ && StampOf(info) == stamp_;
}

EntryType TypeAt(const std::filesystem::path& path) {
    struct stat info {};
    if (sys::stat(path.c_str(), &info) != 0) {
        // A name that is not there, or a file on the way where a folder should be.
        return errno == ENOENT || errno == ENOTDIR ? EntryType::None : EntryType::Unknown;
    }
    return S_ISREG(info.st_mode) ? EntryType::File : EntryType::Other;
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
    const EntryType type = TypeAt(path);
    if (type == EntryType::Unknown) throw FileOpenError(path);
    if (type != EntryType::File) return std::nullopt;
    // Non-blocking: a FIFO put in its place meanwhile would otherwise wait for a writer.
    const UniqueFd fd(sys::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return std::nullopt;  // gone meanwhile
        throw FileOpenError(path);
    }
    struct stat info {};
    if (sys::fstat(fd.get(), &info) != 0) throw FileOpenError(path);
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    std::string content;
    char block[1 << 16];
    for (;;) {
        const ssize_t n = sys::read(fd.get(), block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw FileOpenError(path);
        if (n == 0) return content;
        content.append(block, static_cast<std::size_t>(n));
    }
}

std::filesystem::path ExecutablePath() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return executable;
}

bool IsSameFile(const std::filesystem::path& first, const std::filesystem::path& second) {
    struct stat one {};
    struct stat other {};
    if (sys::stat(first.c_str(), &one) != 0 || sys::stat(second.c_str(), &other) != 0) return false;
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

}  // namespace quimbalet
