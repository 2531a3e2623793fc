// Step 0 of the commit: see Leftovers.h and docs/commit-protocol.md.
#include "platform/posix/Leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "ConversionErrors.h"
#include "platform/TemporaryNames.h"
#include "platform/posix/CommitRecord.h"
#include "platform/posix/FileBytes.h"
#include "platform/posix/KernelCalls.h"
#include "platform/posix/SystemCalls.h"
#include "platform/posix/UniqueFd.h"

namespace quimbalet {

namespace {

constexpr int ReadOnly = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

struct CloseListing {
    void operator()(DIR* entries) const noexcept { ::closedir(entries); }
};

// The names in the folder that a run's temporary or pending file may have; nullopt when the
// folder cannot be listed to its end.
std::optional<std::vector<std::string>> RunNamesIn(int folder, const std::string& page) {
    UniqueFd listing(sys::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing) return std::nullopt;
    // Once fdopendir() succeeds, the descriptor is the listing's, and closedir() closes it.
    const std::unique_ptr<DIR, CloseListing> entries(sys::fdopendir(listing.get()));
    if (!entries) return std::nullopt;
    static_cast<void>(listing.release());
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(entries.get());
        if (!entry) break;
        const std::string_view name = entry->d_name;
        if (IsTemporaryName(name) || PendingRecord(name, page, PendingRole::Previous)) names.emplace_back(name);
    }
    if (errno != 0) return std::nullopt;
    return names;
}

std::filesystem::path Beside(const PageAtHand& page, const std::string& name) { return page.path.parent_path() / name; }

std::filesystem::path BackupPath(const PageAtHand& page) {
    auto path = page.path;
    path += ".bak";
    return path;
}

// Whether a file in the folder may be one a run left. Anyone who may write a folder may put any
// file at any name in it, except in a sticky folder: there, only the caller's files, the page
// file owner's (as a run of root's gives its files) and the folder owner's are taken for a run's.
bool MayBeARunsFile(const PageAtHand& page, const struct stat& file) {
    struct stat folder {};
    const bool sticky = sys::fstat(page.folder, &folder) != 0 || (folder.st_mode & S_ISVTX) != 0;
    return !sticky || file.st_uid == ::geteuid() || file.st_uid == folder.st_uid ||
           (page.info && file.st_uid == page.info->st_uid);
}

// Whether the pending file is the page file itself or holds its bytes (the killed run had not
// replaced the page file), or is the backup or holds its bytes (it became the backup, and only
// its name was left): what it holds stays under that name. False when that cannot be told.
bool KeptElsewhere(const PageAtHand& page, const std::string& name, const struct stat& kept,
                   const std::optional<struct stat>& backup) {
    if ((page.info && SameInode(kept, *page.info)) || (backup && SameInode(kept, *backup))) return true;
    const UniqueFd copy(sys::openat(page.folder, name.c_str(), ReadOnly));
    if (!copy) return false;
    if (page.info && SameBytes(copy.get(), page.fd)) return true;
    if (!backup || !S_ISREG(backup->st_mode)) return false;
    const UniqueFd older(sys::openat(page.folder, (page.name + ".bak").c_str(), ReadOnly));
    struct stat opened {};
    return older && sys::fstat(older.get(), &opened) == 0 && SameInode(opened, *backup) &&
           SameBytes(copy.get(), older.get());
}

// What stands at the backup's name: its description, or nullopt when nothing does. Throws
// FileWriteError(backup) when that cannot be told.
std::optional<struct stat> BackupNow(const PageAtHand& page) {
    struct stat backup {};
    if (sys::fstatat(page.folder, (page.name + ".bak").c_str(), &backup, AT_SYMLINK_NOFOLLOW) == 0) return backup;
    if (errno == ENOENT) return std::nullopt;
    throw FileWriteError(BackupPath(page));
}

// One pending previous file: becomes the backup (true), goes, or stays (said), as the protocol
// has it. `older` is the backup as it was before this run removed any name of it.
bool FinishPending(const PageAtHand& page, const std::string& name, std::uint64_t record,
                   const std::optional<struct stat>& older, std::vector<std::filesystem::path>& kept) {
    struct stat pending {};
    if (sys::fstatat(page.folder, name.c_str(), &pending, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return false;  // gone since the listing
        throw FileWriteError(Beside(page, name));
    }
    // Not a run's file: what it is, is not ours to say.
    if (!S_ISREG(pending.st_mode) || !MayBeARunsFile(page, pending)) return false;
    if (KeptElsewhere(page, name, pending, older)) {
        // Or the next run removes it.
        sys::unlinkat(page.folder, name.c_str(), 0);
        return false;
    }
    if (page.info && CommitRecord(*page.info, older ? &*older : nullptr, pending) == record) {
        if (sys::renameat(page.folder, name.c_str(), page.folder, (page.name + ".bak").c_str()) != 0) {
            throw FileWriteError(BackupPath(page));
        }
        return true;
    }
    kept.push_back(Beside(page, name));
    return false;
}

// One temporary file: removed when it is a run's that is gone.
void RemoveLeftover(const PageAtHand& page, const std::string& name, const std::optional<struct stat>& backup) {
    const char* const at = name.c_str();
    struct stat named {};
    if (sys::fstatat(page.folder, at, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) return;
    // A second name of the page file (a run killed between linking and unlinking) or of the
    // backup (killed after its exchange): its bytes stay under that name, whoever's it is. Never
    // opened: closing another descriptor of the page file would end our record lock on it where
    // the kernel has only the classic kind.
    if ((page.info && SameInode(named, *page.info)) || (backup && SameInode(named, *backup))) {
        sys::unlinkat(page.folder, at, 0);
        return;
    }
    if (!MayBeARunsFile(page, named)) return;
    // Only a regular file is opened at all (never a device or a FIFO of that name); a live run
    // holds an exclusive flock on each of its own, and another program may hold a record lock:
    // only a file no one holds a lock on is deleted, and only while its name still names the file
    // we locked.
    const UniqueFd fd(sys::openat(page.folder, at, ReadOnly));
    struct stat locked {};
    if (fd && sys::fstat(fd.get(), &locked) == 0 && S_ISREG(locked.st_mode) && SameInode(locked, named) &&
        sys::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && !OthersHoldRecordLock(fd.get()) &&
        sys::fstatat(page.folder, at, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameInode(locked, named)) {
        sys::unlinkat(page.folder, at, 0);
    }
}

}  // namespace

void SayKept(const std::vector<std::filesystem::path>& kept) {
    for (const auto& pending : kept) {
        const std::string note = "ファイル " + DisplayPath(pending) +
                                 " は、中断された変換の前のページファイルです。必要がなければ削除してください\n";
        // Said, or not: the run's outcome does not depend on it.
        static_cast<void>(WriteAll(STDERR_FILENO, note.data(), note.size()));
    }
}

std::vector<std::filesystem::path> FinishWhatKilledRunsLeft(const PageAtHand& page) {
    const auto names = RunNamesIn(page.folder, page.name);
    if (!names) throw FileWriteError(page.path);
    std::vector<std::filesystem::path> kept;
    std::optional<struct stat> backup;
    if (page.backedUp) backup = BackupNow(page);
    for (const auto& name : *names) {
        const auto record = PendingRecord(name, page.name, PendingRole::Previous);
        if (record && page.backedUp && FinishPending(page, name, *record, backup, kept)) backup = BackupNow(page);
    }
    for (const auto& name : *names) {
        if (IsTemporaryName(name)) RemoveLeftover(page, name, backup);
    }
    return kept;
}

}  // namespace quimbalet
