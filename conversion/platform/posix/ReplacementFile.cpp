// POSIX implementation of ReplacementFile (see FileSystem.h): the previous file locked for the
// run, a temporary file beside it, the backup, and the rename that puts the new file in place.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ConversionErrors.h"
#include "platform/FileSystem.h"
#include "platform/ReplacementFileParts.h"
#include "platform/posix/SignalCleanup.h"

namespace quimbalet {

namespace {

constexpr int MaxLinkHops = 40;
constexpr int MaxAttempts = 8;

void CloseQuietly(int fd) {
    if (fd >= 0) ::close(fd);
}

bool SameInode(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The path with every symbolic link at its end followed: the file a write through the path
// reaches, which need not exist yet. Nullopt when the links go round or too deep.
std::optional<std::filesystem::path> FollowLinks(std::filesystem::path path) {
    for (int hop = 0; hop <= MaxLinkHops; ++hop) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
        std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
        if (length < 0 || static_cast<std::size_t>(length) >= link.size()) return std::nullopt;
        link.resize(static_cast<std::size_t>(length));
        const std::filesystem::path next(link);
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return std::nullopt;
}

// Takes the run's locks on an open file: an exclusive flock, and an OFD write lock over the
// whole file, which also meets the fcntl locks other programs take.
bool LockWhole(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &whole) == 0;
}

// Removes from the folder the temporary files of runs that are gone: a live run holds an
// exclusive flock on each of its own, so only a file whose lock we can take is deleted, and
// only while its name still names the file we locked.
void RemoveLeftovers(int folder) {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(entries)) {
        if (IsTemporaryName(entry->d_name)) names.emplace_back(entry->d_name);
    }
    ::closedir(entries);
    for (const auto& name : names) {
        const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat locked {}, named {};
        if (::fstat(fd, &locked) == 0 && S_ISREG(locked.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(locked, named)) {
            ::unlinkat(folder, name.c_str(), 0);
        }
        ::close(fd);
    }
}

// A temporary file of ours in the folder, locked from the moment it can be seen as ours, and
// removed by a signal that ends the process.
struct Temporary {
    std::string name;
    int fd = -1;
    std::optional<SignalCleanup> cleanup;
};

// Has the file `name` in the folder removed by a signal that ends the process; false when no
// more files can be registered.
bool RemoveOnSignal(Temporary& temporary, int folder, const std::string& name) {
    try {
        temporary.cleanup.emplace(folder, name.c_str());
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// Creates a temporary file with `mode` (before the umask). Another run's RemoveLeftovers() may
// delete it between its creation and our lock: we lock it, then make sure its name is still
// there, and otherwise start again under a new name.
bool CreateTemporary(int folder, mode_t mode, Temporary& temporary) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = NewTemporaryName();
        const int fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        if (!RemoveOnSignal(temporary, folder, name)) {
            ::unlinkat(folder, name.c_str(), 0);
            ::close(fd);
            return false;
        }
        struct stat locked {}, named {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &locked) == 0 &&
            ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(locked, named)) {
            temporary.name = std::move(name);
            temporary.fd = fd;
            return true;
        }
        // Whoever took it removes it.
        temporary.cleanup.reset();
        ::close(fd);
    }
    return false;
}

void RemoveTemporary(int folder, Temporary& temporary) noexcept {
    CloseQuietly(temporary.fd);
    temporary.fd = -1;
    if (!temporary.name.empty()) ::unlinkat(folder, temporary.name.c_str(), 0);
    temporary.name.clear();
    temporary.cleanup.reset();
}

// Gives a new file the previous file's owner, group and mode. Where the user may not give the
// owner or the group, the new file is the user's: the permissions the previous group had are
// then dropped rather than granted to the user's group.
void TakeOwnerAndMode(int fd, const struct stat& previous) {
    mode_t mode = previous.st_mode & 07777;
    struct stat now {};
    if (::fstat(fd, &now) == 0 && (now.st_uid != previous.st_uid || now.st_gid != previous.st_gid) &&
        ::fchown(fd, previous.st_uid, previous.st_gid) != 0 &&
        ::fchown(fd, static_cast<uid_t>(-1), previous.st_gid) != 0) {
        mode &= ~static_cast<mode_t>(S_ISGID | S_IRWXG);
    }
    ::fchmod(fd, mode);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

struct ReplacementFile::Parts {
    int folder = -1;      // the folder of the file replaced
    std::string name;     // that file's name in it
    int previous = -1;    // the previous file, locked; -1 when there was none
    struct stat previousInfo {};
    Temporary temporary;

    ~Parts() {
        temporary.cleanup.reset();  // while the folder it names is still open
        CloseQuietly(previous);
        CloseQuietly(folder);
    }

    // Opens and locks the file at the target, links followed. False when something changed
    // under us and it is worth another try.
    bool OpenPrevious(const std::filesystem::path& target);
    // Puts "<name>.bak" in place: the file now at the name, as it is.
    void KeepBackup(const std::filesystem::path& target);
    bool CopyPrevious(Temporary& copy);
};

bool ReplacementFile::Parts::OpenPrevious(const std::filesystem::path& target) {
    CloseQuietly(previous);
    CloseQuietly(folder);
    previous = folder = -1;
    const auto real = FollowLinks(target);
    if (!real) throw FileWriteError(target);
    name = real->filename().string();
    if (name.empty() || name == "." || name == "..") throw FileWriteError(target);
    const auto parent = real->parent_path();
    folder = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) throw FileWriteError(target);

    struct stat named {};
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;  // a new file
        throw FileWriteError(target);
    }
    if (S_ISLNK(named.st_mode)) return false;
    // A device, a FIFO, a socket or a folder is never replaced, nor opened.
    if (!S_ISREG(named.st_mode)) throw FileWriteError(target);
    // Opening for writing applies the system's rules: a file without write permission for us
    // fails, except for root, who may write it anyway.
    previous = ::openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (previous < 0) {
        if (errno == ENOENT || errno == ELOOP) return false;
        throw FileWriteError(target);
    }
    if (::fstat(previous, &previousInfo) != 0) throw FileWriteError(target);
    if (!SameInode(previousInfo, named)) return false;
    if (!LockWhole(previous)) throw FileWriteError(target);
    // The lock holds this file; the name must still be it (another run may have replaced it
    // just before we locked).
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameInode(previousInfo, named)) {
        return false;
    }
    return true;
}

bool ReplacementFile::Parts::CopyPrevious(Temporary& copy) {
    if (!CreateTemporary(folder, 0600, copy)) return false;
    TakeOwnerAndMode(copy.fd, previousInfo);
    std::vector<char> block(1 << 16);
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(previous, block.data(), block.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        if (!WriteAll(copy.fd, block.data(), static_cast<std::size_t>(n))) return false;
        offset += n;
    }
    return ::fsync(copy.fd) == 0;
}

void ReplacementFile::Parts::KeepBackup(const std::filesystem::path& target) {
    const std::string backup = name + ".bak";
    struct stat named {};
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return;  // removed meanwhile: nothing is replaced
        throw FileWriteError(target);
    }
    if (!S_ISREG(named.st_mode)) throw FileWriteError(target);
    if (backup.size() > NAME_MAX) return;  // a name at the limit has no room for ".bak"

    // The file itself under a second name: its bytes, mode and owner, at no cost. A file with
    // other names too is copied, so that a change through them leaves the backup as it is.
    Temporary kept;
    const bool shared = SameInode(named, previousInfo) && named.st_nlink > 1;
    bool linked = false;
    for (int attempt = 0; !shared && attempt < 100; ++attempt) {
        kept.name = NewTemporaryName();
        if (!RemoveOnSignal(kept, folder, kept.name)) break;
        if (::linkat(folder, name.c_str(), folder, kept.name.c_str(), 0) == 0) {
            linked = true;
            break;
        }
        kept.cleanup.reset();
        if (errno != EEXIST) break;
    }
    if (!linked) {
        kept.name.clear();
        if (!SameInode(named, previousInfo) || !CopyPrevious(kept)) {
            RemoveTemporary(folder, kept);
            throw FileWriteError(target);
        }
    }
    if (::renameat(folder, kept.name.c_str(), folder, backup.c_str()) != 0) {
        RemoveTemporary(folder, kept);
        throw FileWriteError(target);
    }
    CloseQuietly(kept.fd);
}

ReplacementFile::ReplacementFile(const std::filesystem::path& target)
    : target_(target), parts_(std::make_unique<Parts>()) {
    Parts& parts = *parts_;
    bool opened = false;
    for (int attempt = 0; attempt < MaxAttempts && !opened; ++attempt) opened = parts.OpenPrevious(target_);
    if (!opened) throw FileWriteError(target_);

    RemoveLeftovers(parts.folder);
    // The new version is made private, then given the previous file's owner and mode; a new
    // file gets the usual permissions.
    const bool hasPrevious = parts.previous >= 0;
    if (!CreateTemporary(parts.folder, hasPrevious ? 0600 : 0666, parts.temporary)) throw FileWriteError(target_);
    if (hasPrevious) TakeOwnerAndMode(parts.temporary.fd, parts.previousInfo);
}

ReplacementFile::~ReplacementFile() {
    if (!committed_) Discard();
}

bool ReplacementFile::HasPrevious() const { return parts_->previous >= 0; }

std::int64_t ReplacementFile::PreviousSize() const { return HasPrevious() ? parts_->previousInfo.st_size : 0; }

std::size_t ReplacementFile::ReadPrevious(std::int64_t offset, char* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(parts_->previous, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw FileWriteError(target_);
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void ReplacementFile::Discard() noexcept { RemoveTemporary(parts_->folder, parts_->temporary); }

void ReplacementFile::WriteOut(const char* data, std::size_t size) {
    // Past the file size limit a write fails with EFBIG (SIGXFSZ is ignored meanwhile).
    if (!WriteAll(parts_->temporary.fd, data, size)) throw FileWriteError(target_);
}

void ReplacementFile::PutInPlace() {
    Parts& parts = *parts_;
    if (::fsync(parts.temporary.fd) != 0) throw FileWriteError(target_);
    const char* temporary = parts.temporary.name.c_str();
    if (HasPrevious()) {
        parts.KeepBackup(target_);
        if (::renameat(parts.folder, temporary, parts.folder, parts.name.c_str()) != 0) throw FileWriteError(target_);
    } else if (::renameat2(parts.folder, temporary, parts.folder, parts.name.c_str(), RENAME_NOREPLACE) != 0) {
        // A file that appeared meanwhile is never replaced. Where the file system cannot rename
        // that way, a hard link can: it fails if the name is taken.
        if (errno != EINVAL && errno != ENOSYS) throw FileWriteError(target_);
        if (::linkat(parts.folder, temporary, parts.folder, parts.name.c_str(), 0) != 0) throw FileWriteError(target_);
        ::unlinkat(parts.folder, temporary, 0);
    }
    committed_ = true;
    parts.temporary.name.clear();
    parts.temporary.cleanup.reset();
    // Make the rename itself durable; the temporary file's lock lasts until here.
    ::fsync(parts.folder);
    CloseQuietly(parts.temporary.fd);
    parts.temporary.fd = -1;
}

}  // namespace quimbalet
