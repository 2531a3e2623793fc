// POSIX implementation of ReplacementFile (see FileSystem.h): the previous file locked for the
// run, a temporary file beside it, the exchange that puts the new file in place, and the backup.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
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
#include "platform/posix/SystemCalls.h"
#include "platform/posix/UniqueFd.h"

namespace quimbalet {

namespace {

constexpr int MaxLinkHops = 40;
constexpr int MaxAttempts = 8;

bool SameInode(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Whether a link in the folder open as `folder`, as fstatat describes it, may be followed: in a
// sticky folder that anyone may write to (the system's temporary folder), only a link of the
// caller's or of the folder's owner is, as the kernel's protected_symlinks rule has it, whatever
// the system's setting. Another user's link there could otherwise steer a run of root's to any
// file.
bool MayFollow(int folder, const struct stat& link) {
    struct stat place {};
    if (sys::fstat(folder, &place) != 0) return false;
    const bool open = (place.st_mode & S_ISVTX) != 0 && (place.st_mode & S_IWOTH) != 0;
    return !open || link.st_uid == ::geteuid() || link.st_uid == place.st_uid;
}

// Where a write through a path lands: the folder that holds the file, open, and its name there.
struct Place {
    UniqueFd folder;
    std::string name;
};

// The path walked a part at a time through open folders, every symbolic link on the way and at
// its end followed, each checked by MayFollow() here rather than by the system, whose own rule
// depends on its setting. What is judged is always what was opened, never a name looked at
// before: a folder swapped for a link between two steps is found out at its open (O_NOFOLLOW).
// What follows a link stays as written; ".." goes up from the folder reached so far, as the
// system would. The file at the end need not exist yet.
class Walk {
public:
    // Nullopt when the links go round or too deep, a link may not be followed, or a part on the
    // way is missing or no folder.
    static std::optional<Place> To(const std::filesystem::path& given) {
        if (!given.has_filename()) return std::nullopt;
        Walk walk;
        if (!walk.StartAt(given)) return std::nullopt;
        while (!walk.rest_.empty()) {
            std::string part = std::move(walk.rest_.back());
            walk.rest_.pop_back();
            if (part.empty() || part == ".") continue;
            const Step step = walk.Take(part);
            if (step == Step::Failed) return std::nullopt;
            if (step == Step::Arrived) return Place{std::move(walk.at_), std::move(part)};
        }
        return std::nullopt;  // a path of "." and ".." only: no file
    }

private:
    static constexpr int Traversal = O_PATH | O_DIRECTORY | O_CLOEXEC;
    enum class Step { Went, Arrived, Failed };

    bool StartAt(const std::filesystem::path& given) {
        at_.reset(sys::open(given.is_absolute() ? "/" : ".", Traversal));
        Push(given.relative_path());
        return at_.valid();
    }

    // The parts of `path` to be walked next, before what is still to come.
    void Push(const std::filesystem::path& path) {
        std::vector<std::string> parts;
        for (const auto& part : path) parts.push_back(part.string());
        rest_.insert(rest_.end(), parts.rbegin(), parts.rend());
    }

    Step Take(const std::string& part) {
        if (part == "..") {
            at_.reset(sys::openat(at_.get(), "..", Traversal));
            return at_ ? Step::Went : Step::Failed;
        }
        struct stat info {};
        if (sys::fstatat(at_.get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // Nothing there: the file to create, when it is the last part.
            return errno == ENOENT && rest_.empty() ? Step::Arrived : Step::Failed;
        }
        if (S_ISLNK(info.st_mode)) return Follow(part, info) ? Step::Went : Step::Failed;
        if (rest_.empty()) return Step::Arrived;
        return Enter(part) ? Step::Went : Step::Failed;
    }

    // The link's parts go first, then what came after the link; an absolute one starts over.
    bool Follow(const std::string& part, const struct stat& info) {
        if (++hops_ > MaxLinkHops || !MayFollow(at_.get(), info)) return false;
        std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        const ssize_t length = sys::readlinkat(at_.get(), part.c_str(), link.data(), link.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= link.size()) return false;
        link.resize(static_cast<std::size_t>(length));
        const std::filesystem::path target(link);
        Push(target.relative_path());
        if (target.is_absolute()) at_.reset(sys::open("/", Traversal));
        return at_.valid();
    }

    // A folder on the way, opened without following a link: one put there since it was looked
    // at is taken up again, as the link it now is.
    bool Enter(const std::string& part) {
        UniqueFd next(sys::openat(at_.get(), part.c_str(), Traversal | O_NOFOLLOW));
        struct stat opened {};
        if (next && sys::fstat(next.get(), &opened) == 0 && S_ISDIR(opened.st_mode)) {
            at_ = std::move(next);
            return true;
        }
        if (!next && errno != ENOTDIR && errno != ELOOP) return false;
        rest_.push_back(part);
        return ++hops_ <= MaxLinkHops;
    }

    UniqueFd at_;                    // the folder reached so far
    std::vector<std::string> rest_;  // the parts still to walk, the next at the back
    int hops_ = 0;
};

struct CloseListing {
    void operator()(DIR* entries) const noexcept { ::closedir(entries); }
};

// The names in the folder that a run's temporary file may have; none when it cannot be listed.
std::vector<std::string> TemporaryNamesIn(int folder) {
    std::vector<std::string> names;
    UniqueFd listing(sys::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing) return names;
    // Once fdopendir() succeeds, the descriptor is the listing's, and closedir() closes it.
    const std::unique_ptr<DIR, CloseListing> entries(sys::fdopendir(listing.get()));
    if (!entries) return names;
    static_cast<void>(listing.release());
    while (const dirent* entry = ::readdir(entries.get())) {
        if (IsTemporaryName(entry->d_name)) names.emplace_back(entry->d_name);
    }
    return names;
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
// leaves an empty file a signal would not remove. Another run's clean-up may delete it between
// its creation and our lock: we lock it, then make sure its name is still there, and otherwise
// start again under a new name.
bool CreateTemporary(int folder, mode_t mode, Temporary& temporary) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = NewTemporaryName();
        UniqueFd fd;
        {
            BlockedSignals blocked;
            if (!RemoveOnSignal(temporary, folder, name)) return false;
            fd.reset(sys::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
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
        if (sys::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && sys::fstat(fd.get(), &locked) == 0 &&
            sys::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(locked, named)) {
            temporary.name = std::move(name);
            temporary.fd = std::move(fd);
            return true;
        }
        // Whoever took it removes it; one we could not lock for another reason, the next run.
        temporary.cleanup.reset();
        fd.reset();
    }
    return false;
}

void RemoveTemporary(int folder, Temporary& temporary) noexcept {
    temporary.fd.reset();
    if (!temporary.name.empty()) sys::unlinkat(folder, temporary.name.c_str(), 0);
    temporary.name.clear();
    temporary.cleanup.reset();
}

// The temporary file's name no longer holds ours (renamed away, or a name of another file now):
// neither we nor a signal may remove what it names.
void Forget(Temporary& temporary) noexcept {
    temporary.name.clear();
    temporary.cleanup.reset();
}

constexpr std::string_view AccessAcl = "system.posix_acl_access";

// The names of the file's extended attributes; empty when it has none or they cannot be listed.
std::vector<std::string> AttributeNames(int fd) {
    std::vector<char> list;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = sys::flistxattr(fd, nullptr, 0);
        if (size <= 0) return {};
        list.resize(static_cast<std::size_t>(size));
        const ssize_t got = sys::flistxattr(fd, list.data(), list.size());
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
        const ssize_t size = sys::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) return std::nullopt;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = sys::fgetxattr(fd, name.c_str(), value.data(), value.size());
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
// - Where the mode itself cannot be set, the file stays private (it was made so).
void TakeOwnerModeAndAttributes(int fd, int previousFd, const struct stat& previous) {
    mode_t mode = previous.st_mode & 07777;
    bool groupKept = true;
    struct stat now {};
    if (sys::fstat(fd, &now) != 0) return;
    if ((now.st_uid != previous.st_uid || now.st_gid != previous.st_gid) &&
        sys::fchown(fd, previous.st_uid, previous.st_gid) != 0 &&
        sys::fchown(fd, static_cast<uid_t>(-1), previous.st_gid) != 0) {
        groupKept = false;
        mode &= ~static_cast<mode_t>(S_ISGID | S_IRWXG);
    }
    // A list the new file took from its folder's default one goes: the previous file's rules.
    if (sys::fremovexattr(fd, AccessAcl.data()) != 0 && errno != ENODATA && errno != ENOTSUP) mode &= 0700;
    if (sys::fchmod(fd, mode) != 0) return;
    for (const auto& name : AttributeNames(previousFd)) {
        const bool acl = name == AccessAcl;
        if (acl && !groupKept) continue;
        const auto value = AttributeValue(previousFd, name);
        const bool set = value && sys::fsetxattr(fd, name.c_str(), value->data(), value->size(), 0) == 0;
        if (acl && !set) sys::fchmod(fd, mode & ~static_cast<mode_t>(S_IRWXG));
    }
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = sys::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads up to `count` bytes at `offset`, fewer only at the end; -1 on failure.
ssize_t ReadAll(int fd, char* buffer, std::size_t count, off_t offset) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = sys::pread(fd, buffer + done, count - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Whether the two open files hold the same bytes; false when either cannot be read.
bool SameBytes(int one, int other) {
    struct stat first {};
    struct stat second {};
    if (sys::fstat(one, &first) != 0 || sys::fstat(other, &second) != 0 || first.st_size != second.st_size) {
        return false;
    }
    std::vector<char> a(1 << 16);
    std::vector<char> b(a.size());
    for (off_t offset = 0;;) {
        const ssize_t got = ReadAll(one, a.data(), a.size(), offset);
        if (got < 0 || ReadAll(other, b.data(), b.size(), offset) != got) return false;
        if (got == 0) return true;
        if (std::memcmp(a.data(), b.data(), static_cast<std::size_t>(got)) != 0) return false;
        offset += got;
    }
}

// Whether the folder lets files in it only grow or not change (append-only, immutable): a
// file created there could not be removed again.
bool RefusesRemoval(int folder) {
    int flags = 0;
#if defined(FS_IOC_GETFLAGS)
    if (sys::ioctl(folder, FS_IOC_GETFLAGS, &flags) != 0) return false;  // no such flags here
    return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
#else
    static_cast<void>(folder);
    static_cast<void>(flags);
    return false;
#endif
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

    std::string BackupName() const { return name + ".bak"; }
    // A name at the limit has no room for ".bak": such a file gets no backup.
    bool HasRoomForBackup() const { return BackupName().size() <= NAME_MAX; }

    // Opens and locks the file at the target, links followed. False when something changed
    // under us and it is worth another try.
    bool OpenPrevious(const std::filesystem::path& target);
    // Whether `at` in the folder holds the previous file, unchanged since it was read: an editor
    // that takes no lock may have saved over it meanwhile, written into it or removed it. Its
    // change time counts too, which no program can set back; but our own renames and links
    // change it as well, so the check after those (`sinceOurs`) leaves it out.
    bool PreviousUnchanged(const char* at, bool sinceOurs = false) const;
    // Finishes what a run ended part way through its commit left (the commit protocol's last
    // column): its previous version kept under the pending name becomes the backup, unless it
    // is the page file itself still. Throws FileWriteError(backup) when it cannot.
    void FinishPending(const std::filesystem::path& target) const;
    // Removes from the folder the temporary files of runs that are gone.
    void RemoveLeftovers() const;
    // Puts the temporary file in the previous file's place, and the previous file at
    // "<name>.bak"; throws FileWriteError, everything as it was, when it cannot.
    void ReplacePrevious(const std::filesystem::path& target);
    // The previous file under the pending name, for the backup: a second name of it where we
    // could remove that name again, otherwise a whole copy, made under a temporary name first.
    // Until the names move, the page file still holds the previous file: a signal that ends the
    // run meanwhile removes the pending name too (`onSignal`, registered before it exists).
    bool KeepPrevious(bool shared, const std::string& kept, std::optional<SignalCleanup>& onSignal) const;
    bool CopyPrevious(Temporary& copy) const;
    // Removes the pending name of the previous file when the page file still holds that file.
    void DropKept(const std::string& kept) const noexcept { sys::unlinkat(folder.get(), kept.c_str(), 0); }
};

bool ReplacementFile::Parts::OpenPrevious(const std::filesystem::path& target) {
    previous.reset();
    folder.reset();
    auto place = Walk::To(target);
    if (!place) throw FileWriteError(target);
    name = std::move(place->name);
    // Walked with a handle that may only look things up: the folder itself, open to be read
    // and synced.
    folder.reset(sys::openat(place->folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) throw FileWriteError(target);

    struct stat named {};
    if (sys::fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;  // a new file
        throw FileWriteError(target);
    }
    if (S_ISLNK(named.st_mode)) return false;
    // A device, a FIFO, a socket or a folder is never replaced, nor opened.
    if (!S_ISREG(named.st_mode)) throw FileWriteError(target);
    // Opening for writing applies the system's rules: a file without write permission for us
    // fails, except for root, who may write it anyway.
    previous.reset(sys::openat(folder.get(), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!previous.get()) {
        if (errno == ENOENT || errno == ELOOP) return false;
        throw FileWriteError(target);
    }
    if (sys::fstat(previous.get(), &previousInfo) != 0) throw FileWriteError(target);
    if (!SameInode(previousInfo, named)) return false;
    if (!LockWhole(previous.get(), F_WRLCK)) throw FileWriteError(target);
    // The lock holds this file; the name must still be it (another run may have replaced it
    // just before we locked), and what is read from here on is what Commit() compares with.
    if (sys::fstat(previous.get(), &previousInfo) != 0) throw FileWriteError(target);
    if (sys::fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameInode(previousInfo, named)) {
        return false;
    }
    return true;
}

bool ReplacementFile::Parts::PreviousUnchanged(const char* at, bool sinceOurs) const {
    struct stat named {};
    struct stat now {};
    const auto sameTime = [](const timespec& one, const timespec& other) {
        return one.tv_sec == other.tv_sec && one.tv_nsec == other.tv_nsec;
    };
    return sys::fstatat(folder.get(), at, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(named, previousInfo) &&
           sys::fstat(previous.get(), &now) == 0 && now.st_size == previousInfo.st_size &&
           sameTime(now.st_mtim, previousInfo.st_mtim) && (sinceOurs || sameTime(now.st_ctim, previousInfo.st_ctim));
}

void ReplacementFile::Parts::FinishPending(const std::filesystem::path& target) const {
    const std::string kept = PendingName(name, PendingRole::Previous);
    struct stat info {};
    if (sys::fstatat(folder.get(), kept.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return;
    // Only what a run of ours can have left: the caller's, or the page file's owner's.
    if (info.st_uid != ::geteuid() && (!previous || info.st_uid != previousInfo.st_uid)) return;
    if (previous) {
        // Still a name of the page file, or a copy of it: the killed run had not replaced it.
        bool redundant = SameInode(info, previousInfo);
        if (!redundant) {
            const UniqueFd copy(
                sys::openat(folder.get(), kept.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            redundant = copy && SameBytes(copy.get(), previous.get());
        }
        if (redundant) {
            DropKept(kept);
            return;
        }
    }
    auto backupPath = target;
    backupPath += ".bak";
    if (!HasRoomForBackup() || sys::renameat(folder.get(), kept.c_str(), folder.get(), BackupName().c_str()) != 0) {
        throw FileWriteError(backupPath);
    }
}

void ReplacementFile::Parts::RemoveLeftovers() const {
    const uid_t caller = ::geteuid();
    for (const auto& leftover : TemporaryNamesIn(folder.get())) {
        const char* const at = leftover.c_str();
        struct stat named {};
        struct stat locked {};
        if (sys::fstatat(folder.get(), at, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) continue;
        // Only what a run can have left: the caller's, or the page file's owner's, as a run of
        // root's gives its files.
        if (named.st_uid != caller && (!previous || named.st_uid != previousInfo.st_uid)) continue;
        // A second name of the page file (a run killed between linking and unlinking): its bytes
        // stay under the page file's name. Never opened: closing another descriptor of the file
        // would end our record lock on it where the kernel has only the classic kind.
        if (previous && SameInode(named, previousInfo)) {
            sys::unlinkat(folder.get(), at, 0);
            continue;
        }
        // Only a regular file is opened at all (never a device or a FIFO of that name); a live
        // run holds an exclusive flock on each of its own, and another program may hold a record
        // lock: only a file no one holds a lock on is deleted, and only while its name still
        // names the file we locked.
        const UniqueFd fd(sys::openat(folder.get(), at, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!fd) continue;
        if (sys::fstat(fd.get(), &locked) == 0 && S_ISREG(locked.st_mode) && SameInode(locked, named) &&
            sys::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && !OthersHoldRecordLock(fd.get()) &&
            sys::fstatat(folder.get(), at, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(locked, named)) {
            sys::unlinkat(folder.get(), at, 0);
        }
    }
}

bool ReplacementFile::Parts::CopyPrevious(Temporary& copy) const {
    if (!CreateTemporary(folder.get(), 0600, copy)) return false;
    TakeOwnerModeAndAttributes(copy.fd.get(), previous.get(), previousInfo);
    std::vector<char> block(1 << 16);
    for (off_t offset = 0;;) {
        const ssize_t n = ReadAll(previous.get(), block.data(), block.size(), offset);
        if (n < 0) return false;
        if (n == 0) break;
        if (!WriteAll(copy.fd.get(), block.data(), static_cast<std::size_t>(n))) return false;
        offset += n;
    }
    return sys::fsync(copy.fd.get()) == 0;
}

bool ReplacementFile::Parts::KeepPrevious(bool shared, const std::string& kept,
                                          std::optional<SignalCleanup>& onSignal) const {
    DropKept(kept);  // only ever a name of the page file still, which FinishPending() left
    try {
        onSignal.emplace(folder.get(), kept.c_str());
    } catch (const std::runtime_error&) {
        // No room to register it: a signal leaves it, and the next run removes it.
    }
    // In a sticky folder only the file's owner or the folder's may remove a name of the file
    // again: a link that the run could not take back if it fails would stay behind.
    struct stat place {};
    const uid_t caller = ::geteuid();
    const bool removable = sys::fstat(folder.get(), &place) == 0 &&
                           ((place.st_mode & S_ISVTX) == 0 || previousInfo.st_uid == caller || place.st_uid == caller);
    if (!shared && removable && sys::linkat(folder.get(), name.c_str(), folder.get(), kept.c_str(), 0) == 0) {
        struct stat linked {};
        if (sys::fstatat(folder.get(), kept.c_str(), &linked, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameInode(linked, previousInfo)) {
            return true;
        }
        // Another file stood at the name in that moment.
        DropKept(kept);
        return false;
    }
    // A copy is complete and durable before it takes the pending name.
    Temporary copy;
    const bool done =
        CopyPrevious(copy) && sys::renameat(folder.get(), copy.name.c_str(), folder.get(), kept.c_str()) == 0;
    if (done) Forget(copy);
    RemoveTemporary(folder.get(), copy);
    return done;
}

// The steps and the state each leaves are docs/commit-protocol.md's table; what the next run
// does in each is FinishPending() and RemoveLeftovers().
void ReplacementFile::Parts::ReplacePrevious(const std::filesystem::path& target) {
    const bool backedUp = HasRoomForBackup();
    const std::string backup = BackupName();
    const std::string kept = PendingName(name, PendingRole::Previous);
    auto backupPath = target;
    backupPath += ".bak";
    const char* fresh = temporary.name.c_str();
    // The backup changes only once the new file is in place; what could refuse it is checked
    // first, so that the run fails before anything changes: a folder in its place.
    struct stat info {};
    if (backedUp && sys::fstatat(folder.get(), backup.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(info.st_mode)) {
        throw FileWriteError(backupPath);
    }
    // Before anything changes: the name still holds the file read, as it was.
    if (!PreviousUnchanged(name.c_str())) throw FileWriteError(target);
    // 1. The previous file under the pending name. A file with other names too is copied, so
    //    that a change through them leaves the backup as it is.
    std::optional<SignalCleanup> keptOnSignal;
    if (backedUp) {
        const bool shared = sys::fstat(previous.get(), &info) == 0 && info.st_nlink > 1;
        if (!KeepPrevious(shared, kept, keptOnSignal)) throw FileWriteError(target);
    }
    const auto giveUp = [&] {
        if (backedUp) DropKept(kept);
        throw FileWriteError(target);
    };
    // While the names move no ending signal is handled: its handler would remove what the
    // temporary's name holds for a moment. From here on the pending name may be the only one
    // of the previous file: no signal removes it.
    BlockedSignals blocked;
    keptOnSignal.reset();
    // 2. The two names swap files in one step; the temporary's name then holds exactly what
    //    stood at the name, which must be the file read.
    if (RenameWithFlags(folder.get(), fresh, name.c_str(), RENAME_EXCHANGE) == 0) {
        // 3. The pending previous version becomes the backup; the temporary's name of it goes.
        if (PreviousUnchanged(fresh, true) &&
            (!backedUp || sys::renameat(folder.get(), kept.c_str(), folder.get(), backup.c_str()) == 0)) {
            // Should that fail, the next run removes the name: the backup is the file too.
            sys::unlinkat(folder.get(), fresh, 0);
            Forget(temporary);
            return;
        }
        // Everything back as it was: at the name, the file that stood there.
        if (RenameWithFlags(folder.get(), fresh, name.c_str(), RENAME_EXCHANGE) == 0) giveUp();
        // Stuck with the new file in place: the pending previous version stays for the next run
        // to make the backup, and what the temporary's name holds is not ours to remove.
        Forget(temporary);
        throw FileWriteError(target);
    }
    // A mount point, another user's file in a sticky folder...: nothing has changed.
    if (errno != EINVAL && errno != ENOSYS) giveUp();
    // 2'. A kernel or file system that cannot swap two names: the new file is renamed over the
    //     previous one, which the pending name keeps.
    if (!PreviousUnchanged(name.c_str(), true) || sys::renameat(folder.get(), fresh, folder.get(), name.c_str()) != 0) {
        giveUp();
    }
    Forget(temporary);
    // 3'. The pending previous version becomes the backup. Should that fail, it goes back to
    //     its name; should that fail too, it stays for the next run.
    if (backedUp && sys::renameat(folder.get(), kept.c_str(), folder.get(), backup.c_str()) != 0) {
        sys::renameat(folder.get(), kept.c_str(), folder.get(), name.c_str());
        throw FileWriteError(target);
    }
}

ReplacementFile::ReplacementFile(const std::filesystem::path& target)
    : target_(target), parts_(std::make_unique<Parts>()) {
    Parts& parts = *parts_;
    bool opened = false;
    for (int attempt = 0; attempt < MaxAttempts && !opened; ++attempt) opened = parts.OpenPrevious(target_);
    if (!opened) throw FileWriteError(target_);
    // A folder whose files cannot be removed would keep our temporary file for good.
    if (RefusesRemoval(parts.folder.get())) throw FileWriteError(target_);

    parts.FinishPending(target_);
    parts.RemoveLeftovers();
    // What we removed of the page file's names changed its change time: what Commit() compares
    // with is the file as it is now.
    const bool hasPrevious = parts.previous.valid();
    if (hasPrevious && sys::fstat(parts.previous.get(), &parts.previousInfo) != 0) throw FileWriteError(target_);
    // The new version is made private, then given the previous file's owner and mode; a new
    // file gets the usual permissions.
    if (!CreateTemporary(parts.folder.get(), hasPrevious ? 0600 : 0666, parts.temporary)) throw FileWriteError(target_);
    if (hasPrevious) TakeOwnerModeAndAttributes(parts.temporary.fd.get(), parts.previous.get(), parts.previousInfo);
}

ReplacementFile::~ReplacementFile() {
    if (!committed_) Discard();
}

bool ReplacementFile::HasPrevious() const { return parts_->previous.valid(); }

std::int64_t ReplacementFile::PreviousSize() const { return HasPrevious() ? parts_->previousInfo.st_size : 0; }

std::size_t ReplacementFile::ReadPrevious(std::int64_t offset, char* buffer, std::size_t count) {
    const ssize_t got = ReadAll(parts_->previous.get(), buffer, count, static_cast<off_t>(offset));
    if (got < 0) throw FileWriteError(target_);
    return static_cast<std::size_t>(got);
}

void ReplacementFile::Discard() noexcept { RemoveTemporary(parts_->folder.get(), parts_->temporary); }

void ReplacementFile::WriteOut(const char* data, std::size_t size) {
    // Past the file size limit a write fails with EFBIG (SIGXFSZ is ignored meanwhile).
    if (!WriteAll(parts_->temporary.fd.get(), data, size)) throw FileWriteError(target_);
}

void ReplacementFile::PutInPlace() {
    Parts& parts = *parts_;
    if (sys::fsync(parts.temporary.fd.get()) != 0) throw FileWriteError(target_);
    const char* temporary = parts.temporary.name.c_str();
    if (HasPrevious()) {
        parts.ReplacePrevious(target_);
    } else if (RenameWithFlags(parts.folder.get(), temporary, parts.name.c_str(), RENAME_NOREPLACE) == 0) {
        Forget(parts.temporary);
    } else {
        // A file that appeared meanwhile is never replaced. Where the file system cannot rename
        // that way, a hard link can: it fails if the name is taken. The temporary's name of the
        // new file goes then, or the next run removes it.
        if (errno != EINVAL && errno != ENOSYS) throw FileWriteError(target_);
        if (sys::linkat(parts.folder.get(), temporary, parts.folder.get(), parts.name.c_str(), 0) != 0)
            throw FileWriteError(target_);
        sys::unlinkat(parts.folder.get(), temporary, 0);
        Forget(parts.temporary);
    }
    committed_ = true;
    // Make the renames themselves durable; the temporary file's lock lasts until here.
    sys::fsync(parts.folder.get());
    parts.temporary.fd.reset();
}

}  // namespace quimbalet
