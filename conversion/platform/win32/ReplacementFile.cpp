// Windows implementation of ReplacementFile (see FileSystem.h): the previous file held for the
// run, a hidden temporary file beside it, and ReplaceFileW, which puts the new file in place
// with the previous file's security descriptor, creation time and streams and turns the
// previous file itself into the backup, in one step.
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

// Whether nothing is at `path`: false also when the system cannot tell.
bool Missing(const std::wstring& path) {
    return win32::sys::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES &&
           ::GetLastError() == ERROR_FILE_NOT_FOUND;
}

// The name under which the new version of `target` waits, whole and flushed, for the replace
// (TemporaryNames.h). Made of the name upper-cased, as Windows compares names, so that a run
// given another spelling of the page file's name finds what a killed run left.
std::filesystem::path PendingNewFile(const std::filesystem::path& folder, const std::filesystem::path& target) {
    std::wstring name = target.filename().wstring();
    if (!name.empty()) {
        std::wstring upper(name.size(), L'\0');
        const int length = static_cast<int>(name.size());
        if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.c_str(), length, upper.data(), length, nullptr,
                            nullptr, 0) == length) {
            name = upper;
        }
    }
    return folder / PendingName(win32::Utf8(name), PendingRole::New);
}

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

struct ReplacementFile::Parts {
    std::filesystem::path folder;
    std::filesystem::path pending;  // the new file's name while it waits for the replace
    win32::UniqueHandle previous;   // the previous file, held; none when there was none
    std::int64_t previousSize = 0;
    DWORD previousAttributes = 0;
    FILETIME previousCreation{};
    BY_HANDLE_FILE_INFORMATION previousInfo{};  // its volume, index, size and times when opened
    FILE_BASIC_INFO previousTimes{};            // ... and its change time, which no program can set
    Temporary temporary;

    ~Parts() {
        previous.reset();
        TemporariesGuard guard;
        RemoveTemporary(temporary);
    }

    // Opens and holds the page file, and notes what the commit needs of it; false when there
    // is none. Throws FileWriteError(target) when one is there but cannot be held.
    bool OpenPrevious(const std::filesystem::path& target);
    // Finishes what a run ended inside its replace left, when there is no page file: the new
    // file waiting under its pending name is put in place, the previous one being the backup
    // already. True when it was; throws FileWriteError(target) when it cannot be.
    bool FinishPending(const std::filesystem::path& target) const;
    // Puts the closed temporary file in the previous file's place, which becomes the backup.
    void Replace(const std::filesystem::path& target);
    // Whether `path` names the previous file itself (its volume and index).
    bool IsPrevious(const std::wstring& path) const;
    // Whether the name still holds the previous file as it was read: the same file (volume and
    // index), its size, write time and change time. A program that saved it in the moment
    // between the end of our hold and the replace, even in place with its write time put back,
    // has changed its change time.
    bool PreviousUnchanged(const std::wstring& replaced) const;
};

bool ReplacementFile::Parts::PreviousUnchanged(const std::wstring& replaced) const {
    // Opened for its attributes alone, which no other program's share mode refuses.
    const win32::UniqueHandle named(win32::sys::CreateFileW(replaced.c_str(), FILE_READ_ATTRIBUTES,
                                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                            nullptr, OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO times{};
    return named && win32::sys::GetFileInformationByHandle(named.get(), &info) &&
           win32::sys::GetFileInformationByHandleEx(named.get(), FileBasicInfo, &times, sizeof times) &&
           info.dwVolumeSerialNumber == previousInfo.dwVolumeSerialNumber &&
           info.nFileIndexHigh == previousInfo.nFileIndexHigh && info.nFileIndexLow == previousInfo.nFileIndexLow &&
           info.nFileSizeHigh == previousInfo.nFileSizeHigh && info.nFileSizeLow == previousInfo.nFileSizeLow &&
           times.LastWriteTime.QuadPart == previousTimes.LastWriteTime.QuadPart &&
           times.ChangeTime.QuadPart == previousTimes.ChangeTime.QuadPart;
}

bool ReplacementFile::Parts::IsPrevious(const std::wstring& path) const {
    const win32::UniqueHandle named(win32::sys::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                            nullptr, OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    return named && win32::sys::GetFileInformationByHandle(named.get(), &info) &&
           info.dwVolumeSerialNumber == previousInfo.dwVolumeSerialNumber &&
           info.nFileIndexHigh == previousInfo.nFileIndexHigh && info.nFileIndexLow == previousInfo.nFileIndexLow;
}

bool ReplacementFile::Parts::OpenPrevious(const std::filesystem::path& target) {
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

bool ReplacementFile::Parts::FinishPending(const std::filesystem::path& target) const {
    const std::wstring waiting = win32::SystemPath(pending);
    if (Missing(waiting)) return false;
    auto backupPath = target;
    backupPath += L".bak";
    const std::wstring backup = win32::SystemPath(backupPath);
    // Neither the page file nor the backup: no replace of ours stops there, and the file is a
    // leftover like any other.
    if (Missing(backup)) {
        win32::sys::DeleteFileW(waiting.c_str());
        return false;
    }
    // The killed run's replace had made the previous file the backup: its new file goes in
    // place, as that run would have put it. Should the system not tell, or the move fail, a
    // later run tries again; nothing is written meanwhile.
    if (win32::sys::GetFileAttributesW(backup.c_str()) == INVALID_FILE_ATTRIBUTES ||
        !MoveWithRetries(pending, target)) {
        throw FileWriteError(target);
    }
    return true;
}

ReplacementFile::ReplacementFile(const std::filesystem::path& target)
    : target_(target), parts_(std::make_unique<Parts>()) {
    Parts& parts = *parts_;
    parts.folder = target.parent_path();
    if (parts.folder.empty()) parts.folder = L".";
    parts.pending = PendingNewFile(parts.folder, target);
    // First what a killed run left (docs/commit-protocol.md): a new file waiting under its
    // pending name goes in place where the page file is missing, and is a leftover beside it.
    if (!parts.OpenPrevious(target)) {
        if (parts.FinishPending(target) && !parts.OpenPrevious(target)) throw FileWriteError(target_);
    } else {
        win32::sys::DeleteFileW(win32::SystemPath(parts.pending).c_str());
    }
    RemoveLeftovers(parts.folder);
    if (!CreateTemporary(parts.folder, parts.temporary)) throw FileWriteError(target_);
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

void ReplacementFile::Parts::Replace(const std::filesystem::path& target) {
    const std::wstring replaced = win32::SystemPath(target);
    auto backupPath = target;
    backupPath += L".bak";
    const std::wstring backup = win32::SystemPath(backupPath);
    // A backup that cannot be replaced fails the run before anything changes, under its own
    // name: the same step would otherwise fail on it.
    BackupState state = BackupState::Free;
    WithRetries([&] { return (state = StateOfBackup(backup)) == BackupState::Free; },
                [&](DWORD) { return state == BackupState::Held; });
    if (state != BackupState::Free) throw FileWriteError(backupPath);

    // The backup there now, kept under a second name of the same file until the new page file
    // is in place: a replace stopped half way has already put the previous file in its place.
    // (Without hard links, as on FAT, it goes without.)
    std::wstring olderBackup;
    if (win32::sys::GetFileAttributesW(backup.c_str()) != INVALID_FILE_ATTRIBUTES) {
        olderBackup = win32::SystemPath(folder / NewTemporaryName());
        if (!win32::sys::CreateHardLinkW(olderBackup.c_str(), backup.c_str(), nullptr)) olderBackup.clear();
    }
    struct SecondName {
        const std::wstring& path;
        ~SecondName() {
            if (!path.empty()) win32::sys::DeleteFileW(path.c_str());
        }
    } secondName{olderBackup};

    // The whole new file under its pending name: a run ended inside the replace leaves it there
    // for the next run to put in place, told apart from half-written temporary files. Hidden
    // until it takes the previous file's attributes, before the replace: the replace keeps the
    // replacement's own.
    const std::wstring waiting = win32::SystemPath(pending);
    if (!win32::sys::MoveFileExW(temporary.path.c_str(), waiting.c_str(), MOVEFILE_WRITE_THROUGH))
        throw FileWriteError(target);
    temporary.path = waiting;
    if (!SetAttributes(waiting, previousAttributes)) throw FileWriteError(target);

    // A file cannot be replaced while it is open, even by us: the hold ends here. A program
    // that opens it in the moment before the replace makes the replace wait for it.
    previous.reset();
    const auto replace = ReplaceForTesting ? ReplaceForTesting : ::ReplaceFileW;
    // Without its security descriptor, should the user not be allowed to copy it, rather than
    // no new page file at all.
    const DWORD flags = REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS;
    // Checked before each attempt: a program that held the file a moment ago may have saved it.
    bool changed = false;
    const bool replacedInOneStep = WithRetries(
        [&] {
            if (!PreviousUnchanged(replaced)) {
                changed = true;
                return false;
            }
            return !win32::sys::Failed("ReplaceFileW") &&
                   replace(replaced.c_str(), waiting.c_str(), backup.c_str(), flags, nullptr, nullptr) != 0;
        },
        [&](DWORD error) {
            // These leave both files under their names (with a backup asked for).
            return !changed && (IsHeld(error) || error == ERROR_UNABLE_TO_REMOVE_REPLACED ||
                                error == ERROR_UNABLE_TO_MOVE_REPLACEMENT);
        });
    if (replacedInOneStep) return;
    if (changed) throw FileWriteError(target);  // the edit stays, and the older backup
    if (::GetLastError() != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 && !Missing(replaced)) {
        // Nothing changed. Blame the backup if it is the one that cannot be replaced now.
        throw FileWriteError(StateOfBackup(backup) == BackupState::Free ? target : backupPath);
    }
    // Half done: the previous file is already the backup, the new one still under its pending
    // name. Finish the move; failing that, the previous file and the older backup go back.
    if (MoveWithRetries(pending, target)) return;
    if (IsPrevious(backup) && MoveWithRetries(backupPath, target)) {
        if (!olderBackup.empty() && win32::sys::MoveFileExW(olderBackup.c_str(), backup.c_str(),
                                                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            olderBackup.clear();
        }
        throw FileWriteError(target);
    }
    // Neither: the new file stays under its pending name, beside the backup, for the next run
    // to put in place. It is no longer a temporary file of this run.
    temporary.path.clear();
    throw FileWriteError(target);
}

void ReplacementFile::PutInPlace() {
    Parts& parts = *parts_;
    // Until the file is in place or the attempt given up, the console control handler waits.
    TemporariesGuard guard;
    Temporary& temporary = parts.temporary;
    if (!win32::sys::FlushFileBuffers(temporary.handle.get())) throw FileWriteError(target_);
    // What ReplaceFileW keeps on Windows, given by us too where the system allows it (the
    // replace goes on without it).
    if (HasPrevious()) win32::sys::SetFileTime(temporary.handle.get(), &parts.previousCreation, nullptr, nullptr);
    // Closed now, as an open file can be neither replaced nor moved, and checked: a write the
    // system delayed may fail only at the close.
    if (!win32::sys::Close(temporary.handle)) throw FileWriteError(target_);
    if (HasPrevious()) {
        parts.Replace(target_);
    } else if (!SetAttributes(temporary.path, FILE_ATTRIBUTE_ARCHIVE) || !MoveWithRetries(temporary.path, target_)) {
        // Visible, with the attributes of any new file. Moved without replacing: the move fails
        // if a file appeared at the target meanwhile.
        throw FileWriteError(target_);
    }
    temporary.path.clear();
    RemoveTemporary(temporary);
    committed_ = true;
}

}  // namespace quimbalet
