// POSIX implementation of ReplacementFile (see FileSystem.h): the previous file locked for the
// run, a temporary file beside it, the exchange that puts the new file in place, and the backup.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ConversionErrors.h"
#include "platform/FileSystem.h"
#include "platform/ReplacementFile.h"
#include "platform/TemporaryNames.h"
#include "platform/posix/KernelCalls.h"
#include "platform/posix/SignalCleanup.h"
#include "platform/posix/UniqueFd.h"

namespace quimbalet {

namespace {

constexpr int MaxLinkHops = 40;
constexpr int MaxAttempts = 8;

bool SameInode(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Whether the link `path`, as lstat describes it, may be followed: in a sticky folder that anyone
// may write to (the system's temporary folder), only a link of the caller's or of the folder's
// owner is, as the kernel's protected_symlinks rule has it, whatever the system's setting. Another
// user's link there could otherwise steer a run of root's to any file.
bool MayFollow(const std::filesystem::path& path, const struct stat& link) {
    const auto parent = path.parent_path();
    struct stat folder {};
    if (::stat(parent.empty() ? "." : parent.c_str(), &folder) != 0) return false;
    const bool open = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !open || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

// The path with every symbolic link in it followed, those of the folders on the way as well as
// one at its end: the file a write through the path reaches, which need not exist yet. Each
// link is checked by MayFollow() before it is followed, here rather than by the system, whose
// own rule depends on its setting. What follows a link stays as written; ".." goes up from the
// folder reached so far, as the system would. A path ending in a separator is left as it is.
// Nullopt when the links go round or too deep, or a link may not be followed.
std::optional<std::filesystem::path> FollowLinks(const std::filesystem::path& given) {
    if (!given.has_filename()) return given;
    std::filesystem::path reached = given.root_path();
    const std::filesystem::path relative = given.relative_path();
    std::vector<std::filesystem::path> rest(relative.begin(), relative.end());
    std::reverse(rest.begin(), rest.end());  // the next part at the back
    int hops = 0;
    while (!rest.empty()) {
        const std::filesystem::path part = std::move(rest.back());
        rest.pop_back();
        if (part.empty() || part == ".") continue;
        const std::filesystem::path next = reached / part;
        struct stat info {};
        // Nothing there, or not a link: taken as it is (".." among them); opening it says more.
        if (part == ".." || ::lstat(next.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            reached = next;
            continue;
        }
        if (++hops > MaxLinkHops || !MayFollow(next, info)) return std::nullopt;
        std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        const ssize_t length = ::readlink(next.c_str(), link.data(), link.size());
        if (length < 0 || static_cast<std::size_t>(length) >= link.size()) return std::nullopt;
        link.resize(static_cast<std::size_t>(length));
        const std::filesystem::path target(link);
        // The link's parts go first, then what came after the link; an absolute one starts over.
        const std::filesystem::path within = target.relative_path();
        std::vector<std::filesystem::path> parts(within.begin(), within.end());
        rest.insert(rest.end(), parts.rbegin(), parts.rend());
        if (target.is_absolute()) reached = target.root_path();
    }
    return reached;
}

struct CloseListing {
    void operator()(DIR* entries) const noexcept { ::closedir(entries); }
};

// The names in the folder that a run's temporary file may have; none when it cannot be listed.
std::vector<std::string> TemporaryNamesIn(int folder) {
    std::vector<std::string> names;
    UniqueFd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing) return names;
    // Once fdopendir() succeeds, the descriptor is the listing's, and closedir() closes it.
    const std::unique_ptr<DIR, CloseListing> entries(::fdopendir(listing.get()));
    if (!entries) return names;
    static_cast<void>(listing.release());
    while (const dirent* entry = ::readdir(entries.get())) {
        if (IsTemporaryName(entry->d_name)) names.emplace_back(entry->d_name);
    }
    return names;
}

// Removes from the folder the temporary files of runs that are gone. Only a regular file is
// opened at all (never a device or a FIFO of that name); a live run holds an exclusive flock on
// each of its own, and another program may hold a record lock: only a file no one holds a lock
// on is deleted, and only while its name still names the file we locked.
void RemoveLeftovers(int folder) {
    for (const auto& name : TemporaryNamesIn(folder)) {
        struct stat named {};
        struct stat locked {};
        if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) continue;
        const UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!fd) continue;
        if (::fstat(fd.get(), &locked) == 0 && S_ISREG(locked.st_mode) && SameInode(locked, named) &&
            ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && !OthersHoldRecordLock(fd.get()) &&
            ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(locked, named)) {
            ::unlinkat(folder, name.c_str(), 0);
        }
    }
}

// A temporary file of ours in the folder, locked from the moment it can be seen as ours, and
// removed by a signal that ends the process.
struct Temporary {
    std::string name;
    UniqueFd fd;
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

// Creates a temporary file with `mode` (before the umask). Its name is registered for removal
// by a signal before the file exists, and the ending signals wait meanwhile, so that no moment
// leaves an empty file a signal would not remove. Another run's RemoveLeftovers() may delete it
// between its creation and our lock: we lock it, then make sure its name is still there, and
// otherwise start again under a new name.
bool CreateTemporary(int folder, mode_t mode, Temporary& temporary) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = NewTemporaryName();
        UniqueFd fd;
        {
            BlockedSignals blocked;
            if (!RemoveOnSignal(temporary, folder, name)) return false;
            fd.reset(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
            const int error = errno;
            // The name is another's, or nothing was made: a signal must not remove it.
            if (!fd) temporary.cleanup.reset();
            errno = error;
        }
        if (!fd) {
            if (errno == EEXIST) continue;
            return false;
        }
        struct stat locked {};
        struct stat named {};
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && ::fstat(fd.get(), &locked) == 0 &&
            ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(locked, named)) {
            temporary.name = std::move(name);
            temporary.fd = std::move(fd);
            return true;
        }
        // Whoever took it removes it.
        temporary.cleanup.reset();
        fd.reset();
    }
    return false;
}

void RemoveTemporary(int folder, Temporary& temporary) noexcept {
    temporary.fd.reset();
    if (!temporary.name.empty()) ::unlinkat(folder, temporary.name.c_str(), 0);
    temporary.name.clear();
    temporary.cleanup.reset();
}

constexpr std::string_view AccessAcl = "system.posix_acl_access";

// The names of the file's extended attributes; empty when it has none or they cannot be listed.
std::vector<std::string> AttributeNames(int fd) {
    std::vector<char> list;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size <= 0) return {};
        list.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::flistxattr(fd, list.data(), list.size());
        if (got >= 0) {
            list.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) return {};
        list.clear();  // grown meanwhile
    }
    std::vector<std::string> names;
    for (std::size_t at = 0; at < list.size();) {
        const std::string name(list.data() + at);
        at += name.size() + 1;
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

std::optional<std::vector<char>> AttributeValue(int fd, const std::string& name) {
    std::vector<char> value;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) return std::nullopt;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return value;
        }
        if (errno != ERANGE) return std::nullopt;
    }
    return std::nullopt;
}

// Gives a new file the previous file's owner, group, mode and extended attributes (its access
// control list, the user's attributes, security labels), each as far as the user may set it;
// permissions are never widened:
// - Where the user may not give the owner or the group, the new file is the user's: the
//   permissions the previous group had are then dropped rather than granted to the user's group,
//   and so is the access control list, whose group entries would pass to that group too.
// - A file with an access control list shows the list's mask as its group permissions: where the
//   list cannot be set, those are dropped, or the file's group would get what named users had.
void TakeOwnerModeAndAttributes(int fd, int previousFd, const struct stat& previous) {
    mode_t mode = previous.st_mode & 07777;
    bool groupKept = true;
    struct stat now {};
    if (::fstat(fd, &now) == 0 && (now.st_uid != previous.st_uid || now.st_gid != previous.st_gid) &&
        ::fchown(fd, previous.st_uid, previous.st_gid) != 0 &&
        ::fchown(fd, static_cast<uid_t>(-1), previous.st_gid) != 0) {
        groupKept = false;
        mode &= ~static_cast<mode_t>(S_ISGID | S_IRWXG);
    }
    // A list the new file took from its folder's default one goes: the previous file's rules.
    ::fremovexattr(fd, AccessAcl.data());
    ::fchmod(fd, mode);
    for (const auto& name : AttributeNames(previousFd)) {
        const bool acl = name == AccessAcl;
        if (acl && !groupKept) continue;
        const auto value = AttributeValue(previousFd, name);
        const bool set = value && ::fsetxattr(fd, name.c_str(), value->data(), value->size(), 0) == 0;
        if (acl && !set) ::fchmod(fd, mode & ~static_cast<mode_t>(S_IRWXG));
    }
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
    UniqueFd folder;    // the folder of the file replaced
    std::string name;   // that file's name in it
    UniqueFd previous;  // the previous file, locked; none when there was none
    struct stat previousInfo {};
    Temporary temporary;

    ~Parts() {
        temporary.cleanup.reset();  // while the folder it names is still open
        previous.reset();
        folder.reset();
    }

    // Opens and locks the file at the target, links followed. False when something changed
    // under us and it is worth another try.
    bool OpenPrevious(const std::filesystem::path& target);
    // Whether `at` in the folder holds the previous file, unchanged since it was read: an editor
    // that takes no lock may have saved over it meanwhile, written into it or removed it.
    bool PreviousUnchanged(const char* at) const;
    // Puts the temporary file in the previous file's place, and the previous file at
    // "<name>.bak"; throws FileWriteError(target), everything as it was, when it cannot.
    void ReplacePrevious(const std::filesystem::path& target);
    // The previous file under a temporary name, for the backup: a second link to it where we
    // could remove that link again, otherwise a copy.
    bool KeepPrevious(Temporary& kept) const;
    bool CopyPrevious(Temporary& copy) const;
};

bool ReplacementFile::Parts::OpenPrevious(const std::filesystem::path& target) {
    previous.reset();
    folder.reset();
    const auto real = FollowLinks(target);
    if (!real) throw FileWriteError(target);
    name = real->filename().string();
    if (name.empty() || name == "." || name == "..") throw FileWriteError(target);
    const auto parent = real->parent_path();
    folder.reset(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) throw FileWriteError(target);

    struct stat named {};
    if (::fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;  // a new file
        throw FileWriteError(target);
    }
    if (S_ISLNK(named.st_mode)) return false;
    // A device, a FIFO, a socket or a folder is never replaced, nor opened.
    if (!S_ISREG(named.st_mode)) throw FileWriteError(target);
    // Opening for writing applies the system's rules: a file without write permission for us
    // fails, except for root, who may write it anyway.
    previous.reset(::openat(folder.get(), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!previous.get()) {
        if (errno == ENOENT || errno == ELOOP) return false;
        throw FileWriteError(target);
    }
    if (::fstat(previous.get(), &previousInfo) != 0) throw FileWriteError(target);
    if (!SameInode(previousInfo, named)) return false;
    if (!LockWhole(previous.get(), F_WRLCK)) throw FileWriteError(target);
    // The lock holds this file; the name must still be it (another run may have replaced it
    // just before we locked), and what is read from here on is what Commit() compares with.
    if (::fstat(previous.get(), &previousInfo) != 0) throw FileWriteError(target);
    if (::fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameInode(previousInfo, named)) {
        return false;
    }
    return true;
}

bool ReplacementFile::Parts::PreviousUnchanged(const char* at) const {
    struct stat named {};
    struct stat now {};
    return ::fstatat(folder.get(), at, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(named, previousInfo) &&
           ::fstat(previous.get(), &now) == 0 && now.st_size == previousInfo.st_size &&
           now.st_mtim.tv_sec == previousInfo.st_mtim.tv_sec && now.st_mtim.tv_nsec == previousInfo.st_mtim.tv_nsec;
}

bool ReplacementFile::Parts::CopyPrevious(Temporary& copy) const {
    if (!CreateTemporary(folder.get(), 0600, copy)) return false;
    TakeOwnerModeAndAttributes(copy.fd.get(), previous.get(), previousInfo);
    std::vector<char> block(1 << 16);
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(previous.get(), block.data(), block.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        if (!WriteAll(copy.fd.get(), block.data(), static_cast<std::size_t>(n))) return false;
        offset += n;
    }
    return ::fsync(copy.fd.get()) == 0;
}

bool ReplacementFile::Parts::KeepPrevious(Temporary& kept) const {
    // In a sticky folder only the file's owner or the folder's may remove a name of the file
    // again: a link that the run could not take back if it fails would stay behind.
    struct stat place {};
    const uid_t caller = ::geteuid();
    const bool removable = ::fstat(folder.get(), &place) == 0 &&
                           ((place.st_mode & S_ISVTX) == 0 || previousInfo.st_uid == caller || place.st_uid == caller);
    for (int attempt = 0; removable && attempt < 100; ++attempt) {
        kept.name = NewTemporaryName();
        if (!RemoveOnSignal(kept, folder.get(), kept.name)) break;
        if (::linkat(folder.get(), name.c_str(), folder.get(), kept.name.c_str(), 0) == 0) return true;
        kept.cleanup.reset();
        if (errno != EEXIST) break;
    }
    kept.name.clear();
    return CopyPrevious(kept);
}

void ReplacementFile::Parts::ReplacePrevious(const std::filesystem::path& target) {
    const std::string backup = name + ".bak";
    const bool backedUp = backup.size() <= NAME_MAX;  // a name at the limit has no room for ".bak"
    const char* fresh = temporary.name.c_str();
    // The backup changes only once the new file is in place; what could refuse it is checked
    // first, so that the run fails before anything changes: a folder in its place.
    struct stat info {};
    if (backedUp && ::fstatat(folder.get(), backup.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
        throw FileWriteError(target);
    }
    // A file with other names too is copied for the backup, so that a change through them
    // leaves the backup as it is.
    const bool shared = ::fstat(previous.get(), &info) == 0 && info.st_nlink > 1;
    Temporary copy;
    try {
        if (backedUp && shared && !CopyPrevious(copy)) throw FileWriteError(target);
        if (!PreviousUnchanged(name.c_str())) throw FileWriteError(target);
        {
            // The two names swap files in one step, and the temporary's name then holds exactly
            // what stood at the name. Meanwhile no ending signal is handled: its handler would
            // remove what the temporary's name holds for a moment.
            BlockedSignals blocked;
            if (RenameWithFlags(folder.get(), fresh, name.c_str(), RENAME_EXCHANGE) == 0) {
                const char* kept = shared ? copy.name.c_str() : fresh;
                if (PreviousUnchanged(fresh) &&
                    (!backedUp || ::renameat(folder.get(), kept, folder.get(), backup.c_str()) == 0)) {
                    if (shared || !backedUp) ::unlinkat(folder.get(), fresh, 0);  // a name of the previous file
                    if (shared) copy.name.clear();
                    RemoveTemporary(folder.get(), copy);
                    return;
                }
                // Everything back as it was: at the name, the file that stood there. Should that
                // fail, what the temporary's name holds is not ours to remove.
                if (RenameWithFlags(folder.get(), fresh, name.c_str(), RENAME_EXCHANGE) != 0 &&
                    ::renameat(folder.get(), fresh, folder.get(), name.c_str()) != 0) {
                    temporary.cleanup.reset();
                    temporary.name.clear();
                }
                throw FileWriteError(target);
            }
            // A mount point, another user's file in a sticky folder...: nothing has changed.
            if (errno != EINVAL && errno != ENOSYS) throw FileWriteError(target);
        }
        // A kernel or file system that cannot swap two names: the previous file is kept under a
        // temporary name, the new file renamed over it, and only then the backup replaced.
        if (backedUp && !shared && !KeepPrevious(copy)) throw FileWriteError(target);
        if (!PreviousUnchanged(name.c_str()) || ::renameat(folder.get(), fresh, folder.get(), name.c_str()) != 0) {
            throw FileWriteError(target);
        }
        if (backedUp && ::renameat(folder.get(), copy.name.c_str(), folder.get(), backup.c_str()) != 0) {
            // The previous file back at its name.
            if (::renameat(folder.get(), copy.name.c_str(), folder.get(), name.c_str()) == 0) copy.name.clear();
            throw FileWriteError(target);
        }
        copy.name.clear();
        RemoveTemporary(folder.get(), copy);
    } catch (...) {
        RemoveTemporary(folder.get(), copy);
        throw;
    }
}

ReplacementFile::ReplacementFile(const std::filesystem::path& target)
    : target_(target), parts_(std::make_unique<Parts>()) {
    Parts& parts = *parts_;
    bool opened = false;
    for (int attempt = 0; attempt < MaxAttempts && !opened; ++attempt) opened = parts.OpenPrevious(target_);
    if (!opened) throw FileWriteError(target_);

    RemoveLeftovers(parts.folder.get());
    // The new version is made private, then given the previous file's owner and mode; a new
    // file gets the usual permissions.
    const bool hasPrevious = parts.previous.valid();
    if (!CreateTemporary(parts.folder.get(), hasPrevious ? 0600 : 0666, parts.temporary)) throw FileWriteError(target_);
    if (hasPrevious) TakeOwnerModeAndAttributes(parts.temporary.fd.get(), parts.previous.get(), parts.previousInfo);
}

ReplacementFile::~ReplacementFile() {
    if (!committed_) Discard();
}

bool ReplacementFile::HasPrevious() const { return parts_->previous.valid(); }

std::int64_t ReplacementFile::PreviousSize() const { return HasPrevious() ? parts_->previousInfo.st_size : 0; }

std::size_t ReplacementFile::ReadPrevious(std::int64_t offset, char* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n =
            ::pread(parts_->previous.get(), buffer + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw FileWriteError(target_);
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void ReplacementFile::Discard() noexcept { RemoveTemporary(parts_->folder.get(), parts_->temporary); }

void ReplacementFile::WriteOut(const char* data, std::size_t size) {
    // Past the file size limit a write fails with EFBIG (SIGXFSZ is ignored meanwhile).
    if (!WriteAll(parts_->temporary.fd.get(), data, size)) throw FileWriteError(target_);
}

void ReplacementFile::PutInPlace() {
    Parts& parts = *parts_;
    if (::fsync(parts.temporary.fd.get()) != 0) throw FileWriteError(target_);
    const char* temporary = parts.temporary.name.c_str();
    if (HasPrevious()) {
        parts.ReplacePrevious(target_);
    } else if (RenameWithFlags(parts.folder.get(), temporary, parts.name.c_str(), RENAME_NOREPLACE) != 0) {
        // A file that appeared meanwhile is never replaced. Where the file system cannot rename
        // that way, a hard link can: it fails if the name is taken.
        if (errno != EINVAL && errno != ENOSYS) throw FileWriteError(target_);
        if (::linkat(parts.folder.get(), temporary, parts.folder.get(), parts.name.c_str(), 0) != 0)
            throw FileWriteError(target_);
        ::unlinkat(parts.folder.get(), temporary, 0);
    }
    committed_ = true;
    parts.temporary.name.clear();
    parts.temporary.cleanup.reset();
    // Make the renames themselves durable; the temporary file's lock lasts until here.
    ::fsync(parts.folder.get());
    parts.temporary.fd.reset();
}

}  // namespace quimbalet
