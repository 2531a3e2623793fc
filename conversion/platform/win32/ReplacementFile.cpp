// Windows implementation of ReplacementFile (see FileSystem.h): the previous file held for the
// run, a hidden temporary file beside it, and ReplaceFileW, which puts the new file in place
// with the previous file's security descriptor, creation time and streams and turns the
// previous file itself into the backup. The steps around it, and what the next run does after
// a run ended at each, are the Windows table of docs/commit-protocol.md, whose numbers the
// functions below carry.
#include "platform/win32/SystemCalls.h"
#include "platform/win32/UniqueHandle.h"
#include "platform/win32/Utf16.h"
#include "platform/win32/Win32Files.h"

#include <algorithm>
#include <string>
#include <vector>

#include "ConversionErrors.h"
#include "platform/FileSystem.h"
#include "platform/ReplacementFile.h"
#include "platform/TemporaryNames.h"

namespace quimbalet {

namespace {

// Attributes the new file takes over from the previous file; a new page file gets only the
// archive bit, as any newly written file.
constexpr DWORD KeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// How long a move may wait for another program (a virus scanner, an indexer) to let go of a file.
constexpr DWORD RetryMilliseconds = 2000;
constexpr DWORD RetryStep = 50;

win32::ReplaceFunction ReplaceForTesting = nullptr;

// A temporary file of this process: open while it is written, then only named. Known to the
// console control handler through the list below.
struct Temporary {
    win32::UniqueHandle handle;
    std::wstring path;  // empty once removed or put in place
};

// Every existing temporary file of the process. The lock is also held while a file is put in
// place, so the console control handler finds each temporary file either unused or gone.
SRWLOCK TemporariesLock = SRWLOCK_INIT;
std::vector<Temporary*>& Temporaries() {
    // Never destroyed: the handler may run while the process exits.
    static auto* temporaries = new std::vector<Temporary*>;
    return *temporaries;
}

class TemporariesGuard {
public:
    TemporariesGuard() { ::AcquireSRWLockExclusive(&TemporariesLock); }
    ~TemporariesGuard() { ::ReleaseSRWLockExclusive(&TemporariesLock); }
    TemporariesGuard(const TemporariesGuard&) = delete;
    TemporariesGuard& operator=(const TemporariesGuard&) = delete;
};

bool WriteAll(HANDLE file, const char* data, std::size_t size) {
    while (size > 0) {
        DWORD written = 0;
        const DWORD part = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (!win32::sys::WriteFile(file, data, part, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

// Errors of a file another program holds for a moment.
bool IsHeld(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
}

// Runs `step` until it succeeds or fails for a reason `retried` does not accept, for about two
// seconds. The last error is the step's.
template <class Step, class Retried>
bool WithRetries(Step step, Retried retried) {
    for (DWORD waited = 0;; waited += RetryStep) {
        if (step()) return true;
        const DWORD error = ::GetLastError();
        if (!retried(error) || waited >= RetryMilliseconds) {
            ::SetLastError(error);
            return false;
        }
        ::Sleep(RetryStep);
    }
}

// Moves `from` to a name where nothing is, within one folder.
bool MoveWithRetries(const std::filesystem::path& from, const std::filesystem::path& to) {
    const std::wstring source = win32::SystemPath(from), destination = win32::SystemPath(to);
    return WithRetries(
        [&] { return win32::sys::MoveFileExW(source.c_str(), destination.c_str(), MOVEFILE_WRITE_THROUGH) != 0; },
        IsHeld);
}

// Removes from the folder the temporary files of runs that are gone. A live run holds its
// own open without sharing deletion, so deleting it fails.
void RemoveLeftovers(const std::filesystem::path& folder) {
    WIN32_FIND_DATAW found{};
    const win32::UniqueSearchHandle search(
        win32::sys::FindFirstFileW(win32::SystemPath(folder / L".quimbalet-*.tmp").c_str(), &found));
    if (!search) return;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::wstring name = found.cFileName;
        if (std::any_of(name.begin(), name.end(), [](wchar_t c) { return c > 0x7f; })) continue;
        if (!IsTemporaryName(std::string(name.begin(), name.end()))) continue;
        win32::sys::DeleteFileW(win32::SystemPath(folder / name).c_str());
    } while (win32::sys::FindNextFileW(search.get(), &found));
}

// A new hidden temporary file in the folder, open for writing and shared with nobody, made
// known to the console control handler in the same step.
bool CreateTemporary(const std::filesystem::path& folder, Temporary& temporary) {
    TemporariesGuard guard;
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::wstring candidate = win32::SystemPath(folder / NewTemporaryName());
        // DELETE: the handler removes the file through this handle, from any thread.
        win32::UniqueHandle file(win32::sys::CreateFileW(candidate.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                                         CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr));
        if (file) {
            temporary.handle = std::move(file);
            temporary.path = candidate;
            Temporaries().push_back(&temporary);
            return true;
        }
        if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    return false;
}

// Closes and deletes a temporary file that is not to be put in place; the lock is held.
void RemoveTemporary(Temporary& temporary) noexcept {
    temporary.handle.reset();
    if (!temporary.path.empty()) win32::sys::DeleteFileW(temporary.path.c_str());
    temporary.path.clear();
    auto& all = Temporaries();
    all.erase(std::remove(all.begin(), all.end(), &temporary), all.end());
}

// Gives a closed new file its attributes exactly (a written file would otherwise also be
// marked for archiving, and the temporary file is hidden).
bool SetAttributes(const std::wstring& path, DWORD attributes) {
    attributes &= KeptAttributes;
    return win32::sys::SetFileAttributesW(path.c_str(), attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL) != 0;
}

enum class BackupState { Free, Held, Refused };

// Whether the backup may be replaced: a missing one may; a read-only one or a folder may not;
// one another program has open without sharing deletion is held (a file cannot be replaced
// while such an open lasts).
BackupState StateOfBackup(const std::wstring& backup) {
    const DWORD attributes = win32::sys::GetFileAttributesW(backup.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? BackupState::Free
               : IsHeld(error)               ? BackupState::Held
                                             : BackupState::Refused;
    }
    if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) return BackupState::Refused;
    const win32::UniqueHandle probe(win32::sys::CreateFileW(backup.c_str(), DELETE,
                                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                            nullptr, OPEN_EXISTING, 0, nullptr));
    if (!probe) return IsHeld(::GetLastError()) ? BackupState::Held : BackupState::Refused;
    return BackupState::Free;
}

// Whether something is at `path`: the system may also fail to tell, which is never taken for
// nothing there.
enum class Presence { Absent, Present, Unknown };

Presence PresenceAt(const std::wstring& path) {
    if (win32::sys::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return Presence::Present;
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Presence::Absent : Presence::Unknown;
}

// Removes `path`; true also when nothing was there.
bool Remove(const std::wstring& path) {
    if (win32::sys::DeleteFileW(path.c_str())) return true;
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// What tells one file from another (its volume and index: every name of a file has the same),
// and when it was last written.
struct FileIdentity {
    DWORD volume = 0, indexHigh = 0, indexLow = 0;
    FILETIME written{};

    bool SameFile(const FileIdentity& other) const {
        return volume == other.volume && indexHigh == other.indexHigh && indexLow == other.indexLow;
    }
};

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow, info.ftLastWriteTime};
}

// The identity of the file at `path`; false when there is none or the system cannot tell.
// Opened for its attributes alone, which no other program's share mode refuses.
bool IdentityAt(const std::wstring& path, FileIdentity& identity) {
    const win32::UniqueHandle named(win32::sys::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                            nullptr, OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!named || !win32::sys::GetFileInformationByHandle(named.get(), &info)) return false;
    identity = IdentityOf(info);
    return true;
}

// The name of the page file upper-cased, as Windows compares names, so that a run given another
// spelling of it finds what a killed run left.
std::string PageNameForPending(const std::filesystem::path& target) {
    std::wstring name = target.filename().wstring();
    if (!name.empty()) {
        std::wstring upper(name.size(), L'\0');
        const int length = static_cast<int>(name.size());
        if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.c_str(), length, upper.data(), length, nullptr,
                            nullptr, 0) == length) {
            name = upper;
        }
    }
    return win32::Utf8(name);
}

// How the system's replace of the page file went (steps 6 and 7 of docs/commit-protocol.md).
enum class ReplaceOutcome {
    Replaced,      // the new file in place, the previous one the backup
    Changed,       // the page file is no longer the file read: nothing was moved
    NothingMoved,  // the replace failed, both files under their names
    HalfDone,      // its first rename only: no page file, the previous one the backup
};

}  // namespace

void win32::SetReplaceFunctionForTesting(ReplaceFunction replace) { ReplaceForTesting = replace; }

void win32::RemoveTemporaryFilesForExit() noexcept {
    // Never released: no Commit() goes on after this, and the process ends.
    ::AcquireSRWLockExclusive(&TemporariesLock);
    for (Temporary* temporary : Temporaries()) {
        if (temporary->path.empty()) continue;
        if (temporary->handle) {
            // The writing thread may be using the handle: it stays open, the file goes with it.
            FILE_DISPOSITION_INFO remove{TRUE};
            HANDLE file = temporary->handle.get();
            if (::SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof remove)) continue;
        }
        ::DeleteFileW(temporary->path.c_str());
    }
}

// The commit of docs/commit-protocol.md, Windows: the steps carry its numbers. What a step
// leaves when it fails is undone by the destructor (T or N, L, and P where it is a second name).
struct ReplacementFile::Parts {
    explicit Parts(const std::filesystem::path& page);
    ~Parts();
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;

    std::filesystem::path target;
    std::filesystem::path folder;
    std::filesystem::path backup;           // <page>.bak
    std::filesystem::path pendingNew;       // N: the new file while it waits for the replace
    std::filesystem::path pendingPrevious;  // P: a second name of the previous file meanwhile
    win32::UniqueHandle previous;           // the previous file, held; none when there was none
    std::int64_t previousSize = 0;
    DWORD previousAttributes = 0;
    FILETIME previousCreation{};
    BY_HANDLE_FILE_INFORMATION previousInfo{};  // its volume, index, size and times when opened
    FILE_BASIC_INFO previousTimes{};            // ... and its change time, which no program can set
    Temporary temporary;                        // T, then N
    std::wstring olderBackup;                   // L, while it is this run's
    bool ownsPendingPrevious = false;           // P made by this run, and not left for the next

    // Opens and holds the page file, and notes what the commit needs of it; false when there
    // is none. Throws FileWriteError(target) when one is there but cannot be held.
    bool OpenPrevious();

    // 0. What a killed run left: N put in place, where the backup is still what that run left;
    // N removed beside a page file; P removed where it is a second name of the page file or of
    // the backup. Throws, keeping them, naming the one it cannot settle.
    void FinishKilledCommit();
    void FinishPendingNew();
    bool BackupIsTheKilledRunsPrevious() const;
    void SettlePendingPrevious();
    void NoteChangeTime();

    // 2. Flushes T, gives it the previous file's creation time and closes it, the close checked.
    void FlushAndClose();
    // A new page file (none there): T moved to the page name, never over a file.
    void PutNewFileInPlace() const;
    // 3 to 8, for an existing page file.
    void Replace();
    void CheckBackup() const;                 // 3
    void KeepSecondNames();                   // 3: L and P
    void MoveToPendingName();                 // 4
    void TakeAttributesAndLetGo();            // 5
    ReplaceOutcome ReplaceUnchanged() const;  // 6, 7
    void FinishHalfDoneReplace();             // 7 stopped between its renames
    void DropSecondNames();                   // 8: L and P, where they are this run's

    // Whether `identity` is the previous file's, as it was read.
    bool IsPrevious(const FileIdentity& identity) const;
    bool IsPrevious(const std::wstring& path) const;
    // Whether the name still holds the previous file as it was read: the same file (volume and
    // index), its size, write time and change time. A program that saved it in the moment
    // between the end of our hold and the replace, even in place with its write time put back,
    // has changed its change time.
    bool PreviousUnchanged(const std::wstring& replaced) const;
};

ReplacementFile::Parts::Parts(const std::filesystem::path& page) : target(page), folder(page.parent_path()) {
    if (folder.empty()) folder = L".";
    backup = target;
    backup += L".bak";
    const std::string pageName = PageNameForPending(target);
    pendingNew = folder / PendingName(pageName, PendingRole::New);
    pendingPrevious = folder / PendingName(pageName, PendingRole::Previous);
}

ReplacementFile::Parts::~Parts() {
    previous.reset();
    {
        TemporariesGuard guard;
        RemoveTemporary(temporary);
    }
    DropSecondNames();
}

bool ReplacementFile::Parts::PreviousUnchanged(const std::wstring& replaced) const {
    // Opened for its attributes alone, which no other program's share mode refuses.
    const win32::UniqueHandle named(win32::sys::CreateFileW(replaced.c_str(), FILE_READ_ATTRIBUTES,
                                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                            nullptr, OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO times{};
    return named && win32::sys::GetFileInformationByHandle(named.get(), &info) &&
           win32::sys::GetFileInformationByHandleEx(named.get(), FileBasicInfo, &times, sizeof times) &&
           IsPrevious(IdentityOf(info)) && info.nFileSizeHigh == previousInfo.nFileSizeHigh &&
           info.nFileSizeLow == previousInfo.nFileSizeLow &&
           times.LastWriteTime.QuadPart == previousTimes.LastWriteTime.QuadPart &&
           times.ChangeTime.QuadPart == previousTimes.ChangeTime.QuadPart;
}

bool ReplacementFile::Parts::IsPrevious(const FileIdentity& identity) const {
    return identity.SameFile(IdentityOf(previousInfo));
}

bool ReplacementFile::Parts::IsPrevious(const std::wstring& path) const {
    FileIdentity identity;
    return IdentityAt(path, identity) && IsPrevious(identity);
}

bool ReplacementFile::Parts::OpenPrevious() {
    // Held for the run: no other program may read or write it meanwhile (and our open fails if
    // one holds it), and asking to write fails on a read-only file. A folder does not open.
    previous.reset(win32::sys::CreateFileW(win32::SystemPath(target).c_str(), GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!previous) {
        if (::GetLastError() != ERROR_FILE_NOT_FOUND) throw FileWriteError(target);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER size{};
    HANDLE file = previous.get();
    if (win32::sys::GetFileType(file) != FILE_TYPE_DISK || !win32::sys::GetFileInformationByHandle(file, &info) ||
        !win32::sys::GetFileInformationByHandleEx(file, FileBasicInfo, &previousTimes, sizeof previousTimes) ||
        !win32::sys::GetFileSizeEx(file, &size)) {
        throw FileWriteError(target);
    }
    // Said explicitly: an administrator's open for writing would not fail on it everywhere.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) throw FileWriteError(target);
    previousInfo = info;
    previousAttributes = info.dwFileAttributes;
    previousCreation = info.ftCreationTime;
    previousSize = size.QuadPart;
    return true;
}

// 0.
void ReplacementFile::Parts::FinishKilledCommit() {
    if (OpenPrevious()) {
        // A page file in place: the killed run's replace never moved it, or a file was put there
        // since. N cannot go in place without writing over it, and is never a name of the
        // previous file: it goes, as a commit that did not happen, once P is settled (a run
        // that fails on P keeps N too).
        SettlePendingPrevious();
        if (!Remove(win32::SystemPath(pendingNew))) throw FileWriteError(pendingNew);
    } else {
        // N first: whether it can go in place is told by P.
        FinishPendingNew();
        SettlePendingPrevious();
    }
    // Then the leftover temporary files (a live run holds its own open without sharing
    // deletion, so only those of runs that are gone can be removed).
    RemoveLeftovers(folder);
}

// 0, no page file.
void ReplacementFile::Parts::FinishPendingNew() {
    const Presence waiting = PresenceAt(win32::SystemPath(pendingNew));
    if (waiting == Presence::Absent) return;
    // The killed run's replace had made its previous file the backup (7a): its new file goes in
    // place, as that run would have put it, never over a file. Anything else (no backup, another
    // file as the backup, the backup written since, no way to tell) is not what that run left:
    // N stays, and the run fails naming it. Nothing is written meanwhile.
    if (waiting == Presence::Unknown || !BackupIsTheKilledRunsPrevious() || !MoveWithRetries(pendingNew, target)) {
        throw FileWriteError(pendingNew);
    }
    if (!OpenPrevious()) throw FileWriteError(target);
}

bool ReplacementFile::Parts::BackupIsTheKilledRunsPrevious() const {
    // The backup must be the killed run's previous file itself, which that run kept under P,
    // and not have been written since that run finished N.
    FileIdentity backupFile, kept, waiting;
    return IdentityAt(win32::SystemPath(backup), backupFile) && IdentityAt(win32::SystemPath(pendingPrevious), kept) &&
           IdentityAt(win32::SystemPath(pendingNew), waiting) && backupFile.SameFile(kept) &&
           ::CompareFileTime(&backupFile.written, &waiting.written) <= 0;
}

// 0, P.
void ReplacementFile::Parts::SettlePendingPrevious() {
    // P is removed only as a second name of the page file or of the backup: otherwise it may be
    // the previous file's only name (the backup removed or replaced since), and it stays.
    const std::wstring kept = win32::SystemPath(pendingPrevious);
    const Presence presence = PresenceAt(kept);
    if (presence == Presence::Absent) return;
    FileIdentity identity, backupFile;
    const bool known = presence == Presence::Present && IdentityAt(kept, identity);
    const bool ofPage = known && previous && IsPrevious(identity);
    if (!ofPage && !(known && IdentityAt(win32::SystemPath(backup), backupFile) && backupFile.SameFile(identity))) {
        throw FileWriteError(pendingPrevious);
    }
    // A second name of the page file: the hold ends for its removal, and is taken again, since
    // Wine removes a name only once no handle of its file is open.
    if (ofPage) previous.reset();
    if (!Remove(kept)) throw FileWriteError(pendingPrevious);
    if (ofPage && !OpenPrevious()) throw FileWriteError(target);
}

void ReplacementFile::Parts::NoteChangeTime() {
    // A name added is a change of the file: its change time, which step 6 compares, is taken
    // again, through the hold (no other program can have changed it meanwhile).
    if (!win32::sys::GetFileInformationByHandleEx(previous.get(), FileBasicInfo, &previousTimes,
                                                  sizeof previousTimes)) {
        throw FileWriteError(target);
    }
}

// 2.
void ReplacementFile::Parts::FlushAndClose() {
    if (!win32::sys::FlushFileBuffers(temporary.handle.get())) throw FileWriteError(target);
    // What ReplaceFileW keeps on Windows, given by us too where the system allows it (the
    // replace goes on without it).
    if (previous) win32::sys::SetFileTime(temporary.handle.get(), &previousCreation, nullptr, nullptr);
    // Closed now, as an open file can be neither replaced nor moved, and checked: a write the
    // system delayed may fail only at the close.
    if (!win32::sys::Close(temporary.handle)) throw FileWriteError(target);
}

void ReplacementFile::Parts::PutNewFileInPlace() const {
    // Visible, with the attributes of any new file. Moved without replacing: the move fails if a
    // file appeared at the target meanwhile.
    if (!SetAttributes(temporary.path, FILE_ATTRIBUTE_ARCHIVE) || !MoveWithRetries(temporary.path, target)) {
        throw FileWriteError(target);
    }
}

// 3.
void ReplacementFile::Parts::CheckBackup() const {
    // A backup that cannot be replaced fails the run before anything changes, under its own
    // name: the same step would otherwise fail on it.
    const std::wstring name = win32::SystemPath(backup);
    BackupState state = BackupState::Free;
    WithRetries([&] { return (state = StateOfBackup(name)) == BackupState::Free; },
                [&](DWORD) { return state == BackupState::Held; });
    if (state != BackupState::Free) throw FileWriteError(backup);
}

// 3.
void ReplacementFile::Parts::KeepSecondNames() {
    // L: the backup there now, under a second name of the same file until the new page file is
    // in place, since a replace stopped half way has already put the previous file in its place.
    // P: the previous file, under a second name by which the next run tells that the backup is
    // still it, should this run end inside the replace. (Without hard links, as on FAT, they go
    // without; a run ended inside the replace then leaves N for the user.)
    const std::wstring backupName = win32::SystemPath(backup);
    if (win32::sys::GetFileAttributesW(backupName.c_str()) != INVALID_FILE_ATTRIBUTES) {
        olderBackup = win32::SystemPath(folder / NewTemporaryName());
        if (!win32::sys::CreateHardLinkW(olderBackup.c_str(), backupName.c_str(), nullptr)) olderBackup.clear();
    }
    ownsPendingPrevious = win32::sys::CreateHardLinkW(win32::SystemPath(pendingPrevious).c_str(),
                                                      win32::SystemPath(target).c_str(), nullptr) != 0;
    if (ownsPendingPrevious) NoteChangeTime();
}

// 4.
void ReplacementFile::Parts::MoveToPendingName() {
    // The whole new file under its pending name: a run ended inside the replace leaves it there
    // for the next run to put in place, told apart from half-written temporary files.
    const std::wstring waiting = win32::SystemPath(pendingNew);
    if (!win32::sys::MoveFileExW(temporary.path.c_str(), waiting.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = ::GetLastError();
        throw FileWriteError(error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? pendingNew : target);
    }
    temporary.path = waiting;
}

// 5.
void ReplacementFile::Parts::TakeAttributesAndLetGo() {
    // Hidden until here; the replace keeps the replacement's own attributes, so N takes the
    // previous file's now.
    if (!SetAttributes(temporary.path, previousAttributes)) throw FileWriteError(target);
    // A file cannot be replaced while it is open, even by us: the hold ends here. A program
    // that opens it in the moment before the replace makes the replace wait for it.
    previous.reset();
}

// 6 and 7.
ReplaceOutcome ReplacementFile::Parts::ReplaceUnchanged() const {
    const std::wstring replaced = win32::SystemPath(target), waiting = win32::SystemPath(pendingNew),
                       backupName = win32::SystemPath(backup);
    const auto replace = ReplaceForTesting ? ReplaceForTesting : ::ReplaceFileW;
    // Without its security descriptor, should the user not be allowed to copy it, rather than
    // no new page file at all.
    const DWORD flags = REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS;
    // Checked before each attempt: a program that held the file a moment ago may have saved it.
    bool changed = false;
    const auto attempt = [&] {
        if (!PreviousUnchanged(replaced)) {
            changed = true;
            return false;
        }
        return !win32::sys::Failed("ReplaceFileW") &&
               replace(replaced.c_str(), waiting.c_str(), backupName.c_str(), flags, nullptr, nullptr) != 0;
    };
    // These leave both files under their names (with a backup asked for).
    const auto retried = [&](DWORD error) {
        return !changed &&
               (IsHeld(error) || error == ERROR_UNABLE_TO_REMOVE_REPLACED || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT);
    };
    if (WithRetries(attempt, retried)) return ReplaceOutcome::Replaced;
    if (changed) return ReplaceOutcome::Changed;
    if (::GetLastError() != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 && PresenceAt(replaced) != Presence::Absent) {
        return ReplaceOutcome::NothingMoved;
    }
    return ReplaceOutcome::HalfDone;
}

// 7 stopped after 7a.
void ReplacementFile::Parts::FinishHalfDoneReplace() {
    // The previous file is already the backup, the new one still under its pending name. Finish
    // the move; failing that, the previous file and the older backup go back.
    if (MoveWithRetries(pendingNew, target)) return;
    if (IsPrevious(win32::SystemPath(backup)) && MoveWithRetries(backup, target)) {
        if (!olderBackup.empty() && win32::sys::MoveFileExW(olderBackup.c_str(), win32::SystemPath(backup).c_str(),
                                                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            olderBackup.clear();
        }
        throw FileWriteError(target);
    }
    // Neither: the new file stays under its pending name, beside the previous file as the backup
    // and P, for the next run to put in place. They are no longer this run's.
    temporary.path.clear();
    ownsPendingPrevious = false;
    throw FileWriteError(target);
}

// 8, and what a failure leaves of 3.
void ReplacementFile::Parts::DropSecondNames() {
    if (!olderBackup.empty()) win32::sys::DeleteFileW(olderBackup.c_str());
    olderBackup.clear();
    // P was made by this run and is left only for the next (FinishHalfDoneReplace()): where it
    // is the previous file's only name, another program replaced the page file meanwhile, and
    // without this run the previous file would be gone as well.
    if (ownsPendingPrevious) win32::sys::DeleteFileW(win32::SystemPath(pendingPrevious).c_str());
    ownsPendingPrevious = false;
}

void ReplacementFile::Parts::Replace() {
    CheckBackup();                 // 3
    KeepSecondNames();             // 3
    MoveToPendingName();           // 4
    TakeAttributesAndLetGo();      // 5
    switch (ReplaceUnchanged()) {  // 6, 7
        case ReplaceOutcome::Replaced:
            break;
        case ReplaceOutcome::Changed:
            throw FileWriteError(target);  // the edit stays, and the older backup
        case ReplaceOutcome::NothingMoved:
            // Blame the backup if it is the one that cannot be replaced now.
            throw FileWriteError(StateOfBackup(win32::SystemPath(backup)) == BackupState::Free ? target : backup);
        case ReplaceOutcome::HalfDone:
            FinishHalfDoneReplace();
            break;
    }
    temporary.path.clear();
    DropSecondNames();  // 8
}

ReplacementFile::ReplacementFile(const std::filesystem::path& target)
    : target_(target), parts_(std::make_unique<Parts>(target)) {
    parts_->FinishKilledCommit();  // 0
    // 1: T, written by WriteOut().
    if (!CreateTemporary(parts_->folder, parts_->temporary)) throw FileWriteError(target_);
}

ReplacementFile::~ReplacementFile() {
    if (!committed_) Discard();
}

bool ReplacementFile::HasPrevious() const { return parts_->previous.valid(); }

std::int64_t ReplacementFile::PreviousSize() const { return parts_->previousSize; }

std::size_t ReplacementFile::ReadPrevious(std::int64_t offset, char* buffer, std::size_t count) {
    std::size_t done = 0;
    if (!win32::ReadAt(parts_->previous.get(), offset, buffer, count, done)) throw FileWriteError(target_);
    return done;
}

void ReplacementFile::Discard() noexcept {
    TemporariesGuard guard;
    RemoveTemporary(parts_->temporary);
}

void ReplacementFile::WriteOut(const char* data, std::size_t size) {
    if (!WriteAll(parts_->temporary.handle.get(), data, size)) throw FileWriteError(target_);
}

void ReplacementFile::PutInPlace() {
    Parts& parts = *parts_;
    // Until the file is in place or the attempt given up, the console control handler waits.
    TemporariesGuard guard;
    parts.FlushAndClose();  // 2
    if (HasPrevious()) {
        parts.Replace();
    } else {
        parts.PutNewFileInPlace();
    }
    parts.temporary.path.clear();
    RemoveTemporary(parts.temporary);
    committed_ = true;
}

}  // namespace quimbalet
