// POSIX implementation of ReplacementFile (ReplacementFile.h): the previous file locked for the
// run, a temporary file beside it, and the commit of docs/commit-protocol.md, whose steps the
// functions below carry by number. The way to the file is PathWalk.h, the owner and attributes
// the new file takes AttributeCopy.h, what killed runs left Leftovers.h.
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ConversionErrors.h"
#include "platform/ReplacementFile.h"
#include "platform/TemporaryNames.h"
#include "platform/posix/AttributeCopy.h"
#include "platform/posix/CommitRecord.h"
#include "platform/posix/FileBytes.h"
#include "platform/posix/KernelCalls.h"
#include "platform/posix/Leftovers.h"
#include "platform/posix/PathWalk.h"
#include "platform/posix/SignalCleanup.h"
#include "platform/posix/SystemCalls.h"
#include "platform/posix/TemporaryFile.h"
#include "platform/posix/UniqueFd.h"

namespace quimbalet {

namespace {

constexpr int MaxAttempts = 8;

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

bool SameTime(const timespec& one, const timespec& other) {
    return one.tv_sec == other.tv_sec && one.tv_nsec == other.tv_nsec;
}

// The files of a run: the page file's folder and name, the previous file and the temporary file.
struct PageFiles {
    UniqueFd folder;    // the folder of the file replaced
    std::string name;   // that file's name in it
    UniqueFd previous;  // the previous file, locked; none when there was none
    struct stat previousInfo {};
    Temporary temporary;

    PageFiles() = default;
    PageFiles(const PageFiles&) = delete;
    PageFiles& operator=(const PageFiles&) = delete;
    ~PageFiles() {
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
    // Removes the pending name of the previous file while the page file still holds that file.
    void DropKept(const std::string& kept) const noexcept { sys::unlinkat(folder.get(), kept.c_str(), 0); }
};

// The commit of an existing page file, one function per step of the protocol's table with
// failure handling of its own. Each throws FileWriteError, everything undone that the step's
// row says is undone.
class CommitSteps {
public:
    CommitSteps(PageFiles& parts, const std::filesystem::path& target)
        : parts_(parts), target_(target), backupPath_(std::filesystem::path(target) += ".bak") {}

    void Run() {
        const bool backedUp = parts_.HasRoomForBackup();
        Step2CheckPrevious(backedUp);
        if (backedUp) Step3KeepPrevious();
        // While the names move no ending signal is handled: its handler would remove what the
        // temporary's name holds for a moment. From here on the pending name may be the only one
        // of the previous file: no signal removes it.
        const BlockedSignals blocked;
        keptOnSignal_.reset();
        if (Step4aExchange()) {
            if (backedUp) Step5aBackup();
            Step6aRemoveTemporary();
        } else {
            Step4bRenameOver();
            if (backedUp) Step5bBackup();
        }
    }

private:
    // 2. Before anything changes: a folder in the backup's place (the one thing that would
    //    refuse the backup's rename), and the name still holding the file read, as it was.
    void Step2CheckPrevious(bool backedUp) {
        if (backedUp) {
            struct stat info {};
            if (sys::fstatat(Folder(), parts_.BackupName().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISDIR(info.st_mode)) throw FileWriteError(backupPath_);
                older_ = info;
            } else if (errno != ENOENT) {
                throw FileWriteError(backupPath_);
            }
        }
        if (!parts_.PreviousUnchanged(parts_.name.c_str())) throw FileWriteError(target_);
    }

    // 3. The previous file under a pending name of this commit's own, which records the commit
    //    (CommitRecord.h): a second name of it where we could remove that name again, otherwise
    //    (another user's file in a sticky folder, a file with other names too, which a change
    //    through them would carry into the backup) a whole copy, made under a temporary name
    //    first. Until the names move the page file still holds the previous file: a signal that
    //    ends the run meanwhile removes the pending name too, registered before it exists.
    void Step3KeepPrevious() {
        struct stat placed {};
        struct stat now {};
        if (sys::fstat(parts_.temporary.fd.get(), &placed) != 0 || sys::fstat(parts_.previous.get(), &now) != 0) {
            throw FileWriteError(target_);
        }
        if (now.st_nlink == 1 && NameRemovable()) {
            KeepName(placed);
        } else {
            KeepCopy(placed);
        }
    }

    void KeepName(const struct stat& placed) {
        Name(CommitRecord(placed, Older(), parts_.previousInfo));
        if (sys::linkat(Folder(), parts_.name.c_str(), Folder(), kept_.c_str(), 0) != 0) {
            // The name is taken (it is made of this commit's files: only by a guess; what is
            // there is not ours to remove), or the file system has no second names: a copy then.
            const int error = errno;
            keptOnSignal_.reset();
            if (error == EEXIST) throw FileWriteError(Beside(kept_));
            kept_.clear();
            KeepCopy(placed);
            return;
        }
        struct stat linked {};
        if (sys::fstatat(Folder(), kept_.c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0 ||
            !SameInode(linked, parts_.previousInfo)) {
            Undo();
        }
    }

    void KeepCopy(const struct stat& placed) {
        Temporary copy;
        struct stat made {};
        const bool copied = CopyPrevious(copy) && sys::fstat(copy.fd.get(), &made) == 0;
        if (copied) Name(CommitRecord(placed, Older(), made));
        // A copy is complete and durable before it takes the pending name, which it never takes
        // from another file (the old kernels' way: nothing is there but by a guess, as above).
        int moved = copied ? RenameWithFlags(Folder(), copy.name.c_str(), kept_.c_str(), RENAME_NOREPLACE) : -1;
        if (moved != 0 && copied && (errno == EINVAL || errno == ENOSYS)) {
            moved = sys::renameat(Folder(), copy.name.c_str(), Folder(), kept_.c_str());
        }
        if (moved == 0) Forget(copy);
        RemoveTemporary(Folder(), copy);
        if (moved != 0) {
            kept_.clear();
            keptOnSignal_.reset();
            throw FileWriteError(target_);
        }
    }

    bool CopyPrevious(Temporary& copy) const {
        if (!CreateTemporary(Folder(), 0600, copy)) return false;
        CopyOwnerModeAndAttributes(copy.fd.get(), parts_.previous.get(), parts_.previousInfo);
        std::vector<char> block(1 << 16);
        for (off_t offset = 0;;) {
            const ssize_t n = ReadAll(parts_.previous.get(), block.data(), block.size(), offset);
            if (n < 0) return false;
            if (n == 0) break;
            if (!WriteAll(copy.fd.get(), block.data(), static_cast<std::size_t>(n))) return false;
            offset += n;
        }
        return sys::fsync(copy.fd.get()) == 0;
    }

    // 4a. The two names swap files in one step; the temporary's name then holds exactly what
    //     stood at the name, which must be the file read. False where the kernel or the file
    //     system cannot swap two names: step 4b then.
    bool Step4aExchange() {
        if (RenameWithFlags(Folder(), Fresh(), parts_.name.c_str(), RENAME_EXCHANGE) != 0) {
            if (errno == EINVAL || errno == ENOSYS) return false;
            Undo();  // a mount point, another user's file in a sticky folder...: nothing changed
        }
        if (!parts_.PreviousUnchanged(Fresh(), true)) ExchangeBack();
        return true;
    }

    // 5a. The pending previous version becomes the backup.
    void Step5aBackup() {
        if (sys::renameat(Folder(), kept_.c_str(), Folder(), parts_.BackupName().c_str()) != 0) ExchangeBack();
        kept_.clear();
    }

    // 6a. The temporary's name of the previous file goes (should that fail, the next run removes
    //     it: a second name of the backup, or the previous file with the backup a copy of it).
    void Step6aRemoveTemporary() {
        sys::unlinkat(Folder(), Fresh(), 0);
        Forget(parts_.temporary);
    }

    // 4b. The new file renamed over the previous one, which the pending name keeps.
    void Step4bRenameOver() {
        if (!parts_.PreviousUnchanged(parts_.name.c_str(), true) ||
            sys::renameat(Folder(), Fresh(), Folder(), parts_.name.c_str()) != 0) {
            Undo();
        }
        Forget(parts_.temporary);
    }

    // 5b. The pending previous version becomes the backup. Should that fail, it goes back to the
    //     page file's name; should that fail too, it stays for the next run.
    void Step5bBackup() {
        if (sys::renameat(Folder(), kept_.c_str(), Folder(), parts_.BackupName().c_str()) != 0) {
            sys::renameat(Folder(), kept_.c_str(), Folder(), parts_.name.c_str());
            throw FileWriteError(target_);
        }
    }

    // Everything back as it was after a failed 4a or 5a: at the name, the file that stood there,
    // the pending name gone. Stuck with the new file in place, the pending previous version stays
    // for the next run to make the backup, and what the temporary's name holds is not ours to
    // remove.
    [[noreturn]] void ExchangeBack() {
        if (RenameWithFlags(Folder(), Fresh(), parts_.name.c_str(), RENAME_EXCHANGE) == 0) Undo();
        Forget(parts_.temporary);
        throw FileWriteError(target_);
    }

    // Nothing replaced: the pending name, if any, goes (the page file still holds what it names).
    [[noreturn]] void Undo() {
        if (!kept_.empty()) parts_.DropKept(kept_);
        throw FileWriteError(target_);
    }

    // In a sticky folder only the file's owner or the folder's may remove a name of the file
    // again: a link that the run could not take back if it fails would stay behind.
    bool NameRemovable() const {
        struct stat place {};
        const uid_t caller = ::geteuid();
        return sys::fstat(Folder(), &place) == 0 &&
               ((place.st_mode & S_ISVTX) == 0 || parts_.previousInfo.st_uid == caller || place.st_uid == caller);
    }

    // The pending name, from the record, registered for removal by a signal before it exists.
    void Name(std::uint64_t record) {
        kept_ = PendingName(parts_.name, PendingRole::Previous, record);
        try {
            keptOnSignal_.emplace(Folder(), kept_.c_str());
        } catch (const std::runtime_error&) {
            // No room to register it: a signal leaves it, and the next run removes it.
        }
    }

    int Folder() const { return parts_.folder.get(); }
    const char* Fresh() const { return parts_.temporary.name.c_str(); }
    const struct stat* Older() const { return older_ ? &*older_ : nullptr; }
    std::filesystem::path Beside(const std::string& name) const { return target_.parent_path() / name; }

    PageFiles& parts_;
    const std::filesystem::path& target_;
    const std::filesystem::path backupPath_;
    std::optional<struct stat> older_;  // what stood at the backup's name at step 2
    std::string kept_;                  // the pending name, while it is ours to remove
    std::optional<SignalCleanup> keptOnSignal_;
};

}  // namespace

struct ReplacementFile::Parts : PageFiles {};

bool PageFiles::OpenPrevious(const std::filesystem::path& target) {
    previous.reset();
    folder.reset();
    auto place = WalkTo(target);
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

bool PageFiles::PreviousUnchanged(const char* at, bool sinceOurs) const {
    struct stat named {};
    struct stat now {};
    return sys::fstatat(folder.get(), at, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(named, previousInfo) &&
           sys::fstat(previous.get(), &now) == 0 && now.st_size == previousInfo.st_size &&
           SameTime(now.st_mtim, previousInfo.st_mtim) && (sinceOurs || SameTime(now.st_ctim, previousInfo.st_ctim));
}

ReplacementFile::ReplacementFile(const std::filesystem::path& target)
    : target_(target), parts_(std::make_unique<Parts>()) {
    Parts& parts = *parts_;
    bool opened = false;
    for (int attempt = 0; attempt < MaxAttempts && !opened; ++attempt) opened = parts.OpenPrevious(target_);
    if (!opened) throw FileWriteError(target_);
    // A folder whose files cannot be removed would keep our temporary file for good.
    if (RefusesRemoval(parts.folder.get())) throw FileWriteError(target_);

    // 0. What killed runs left.
    const bool hasPrevious = parts.previous.valid();
    const auto kept = FinishWhatKilledRunsLeft({parts.folder.get(), parts.name, target_, parts.previous.get(),
                                                hasPrevious ? &parts.previousInfo : nullptr, parts.HasRoomForBackup()});
    // What we removed of the page file's names changed its change time: what Commit() compares
    // with is the file as it is now.
    if (hasPrevious && sys::fstat(parts.previous.get(), &parts.previousInfo) != 0) throw FileWriteError(target_);
    // 1. The new version is made private, then given the previous file's owner and mode; a new
    //    file gets the usual permissions.
    const bool created = CreateTemporary(parts.folder.get(), hasPrevious ? 0600 : 0666, parts.temporary);
    SayKept(kept);
    if (!created) throw FileWriteError(target_);
    if (hasPrevious) CopyOwnerModeAndAttributes(parts.temporary.fd.get(), parts.previous.get(), parts.previousInfo);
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
    // 1. (its end) The new file on the disk.
    if (sys::fsync(parts.temporary.fd.get()) != 0) throw FileWriteError(target_);
    const char* temporary = parts.temporary.name.c_str();
    if (HasPrevious()) {
        CommitSteps(parts, target_).Run();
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
