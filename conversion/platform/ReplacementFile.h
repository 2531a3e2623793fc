// A file replaced atomically: the page file's new version written beside it and put in its
// place in one step. One implementation per platform, posix/ReplacementFile.cpp and
// win32/ReplacementFile.cpp; what they share (buffering, the comparison with the previous file,
// the injected write fault) is ReplacementFile.cpp, and the temporary files' names are
// TemporaryNames.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace quimbalet {

// A new version of `target`, written to a temporary file in the same folder and renamed over
// the target by Commit(), so the target is at every moment either the old file or the whole
// new one. Every failure throws FileWriteError(target); the temporary file is removed unless
// committed, and the target stays as it was.
//
// Around the replacement:
// - Linux: a symbolic link at `target` is followed: the file it names is replaced, in its folder,
//   and the link stays; a link to a missing file creates that file. In a sticky folder anyone may
//   write to, only a link of the caller's or of the folder's owner is followed (the kernel's
//   protected_symlinks rule, whatever the system's setting), at `target` and on the way to it.
// - Linux: the path is walked folder by folder through open descriptors, and what was opened is
//   judged, never a name looked at before; a folder that lets its files only grow (append-only,
//   immutable) fails the constructor, as a temporary file could not be removed from it.
// - An existing file must be a regular file the user may write to (the system's access rules;
//   on Windows, not read-only). It is opened and locked for the life of the object (Linux: an
//   exclusive flock and a record write lock; Windows: an open that shares nothing but deletion,
//   which Commit() ends just before the move, as Windows replaces no open file), so a file
//   another program or another run holds makes the constructor fail. Its bytes are read
//   through ReadPrevious().
// - The new file keeps the old one's mode, owner and group (as far as the user may set them;
//   permissions are never widened) and on Windows its attributes. Linux: also its extended
//   attributes (access control list, user attributes, security labels where permitted); an
//   access control list that cannot be kept goes, and with it the group permissions it showed.
// - A target that did not exist is put in place only if still nothing is there at Commit().
// - Commit() keeps the file it replaces as `<name>.bak` beside it, itself replaced atomically;
//   a result byte for byte equal to the previous file replaces nothing and makes no backup.
//   Linux: the backup changes only once the new file is in place (the two names are swapped in
//   one step, or where the kernel or the file system cannot, the new file renamed over the old);
//   meanwhile the old file waits, whole, under a pending name (TemporaryNames.h) that a run
//   ended there leaves for the next run to make the backup, which the constructor does only
//   where the page file and the backup are still what that run left (the record in the name),
//   and otherwise keeps it and says so on standard error (docs/commit-protocol.md). Commit()
//   fails, changing nothing, when the name no longer holds the file read at the start, as it
//   was (its size, modification and change time): an edit another program saved meanwhile
//   without a lock stays.
// - Linux, before 3.15: classic record locks stand in for OFD ones (the process must then open
//   the file through no other descriptor), and renames that swap or refuse to replace are
//   done another way round.
// - Temporary files are named ".quimbalet-" + 8 letters or digits + ".tmp". Those of
//   runs that are gone are removed from the folder by the next run (Linux: only regular files are
//   opened to check, none a flock or a record lock holds is removed, in a sticky folder only the
//   caller's, the page file owner's or the folder owner's, and a second name of the page file or
//   of the backup goes without being opened); a run ended by SIGTERM,
//   SIGINT or SIGHUP removes its own, and a file size limit fails the write instead of ending it.
//   (Windows: a live run's temporary file is open without sharing deletion, so only those of
//   gone runs can be deleted.)
// - Windows: the move is ReplaceFileW's, so the new file also keeps the previous file's security
//   descriptor, creation time and streams (as far as the system allows), and the previous file
//   itself, renamed, becomes the backup; the older backup stays until the new file is in place.
//   The new file, whole and flushed, waits for the replace under a pending name (TemporaryNames.h):
//   a run ended between the replace's two renames leaves it there, and the next run puts it in
//   place before anything else, but only while the backup is still the previous file the killed
//   run left, unwritten since; otherwise it keeps it and fails naming it (docs/commit-protocol.md).
//   A backup that is read-only, a folder, or held past the wait below fails Commit() with
//   FileWriteError(backup) before anything changes. Temporary files are hidden; a console
//   control handler removes this process's own with win32::RemoveTemporaryFilesForExit().
//   Paths of any length reach the system, in the "\\?\" form (win32::SystemPath()).
// - Windows: a move refused because another program holds a file for a moment is tried again
//   for about two seconds.
//
// Tests of a full or failing disk install a write fault with SetWriteFaultForTesting(): it is
// asked before every write of a replacement file's bytes, with the size of the write, and
// returning true makes that write fail as a full disk would. An empty function removes it.
class ReplacementFile {
public:
    explicit ReplacementFile(const std::filesystem::path& target);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Whether a file stood at the target when the object was made.
    bool HasPrevious() const;
    // Its size when it was opened.
    std::int64_t PreviousSize() const;
    // Reads up to `count` bytes of that file at `offset`; fewer only at its end.
    std::size_t ReadPrevious(std::int64_t offset, char* buffer, std::size_t count);

    void Write(const char* data, std::size_t size);
    // Flushes the data to the disk and puts the file in the target's place.
    void Commit();

private:
    struct Parts;  // the platform's handles and names

    void FlushBuffer();
    void WriteOut(const char* data, std::size_t size);  // the platform's write of flushed bytes
    void PutInPlace();  // the platform's part of Commit(): backup and move, for a changed result
    void Discard() noexcept;

    std::filesystem::path target_;
    std::unique_ptr<Parts> parts_;
    char buffer_[1 << 16];
    char compared_[1 << 16];
    std::size_t buffered_ = 0;
    std::int64_t written_ = 0;
    bool sameAsPrevious_ = true;  // every byte written so far equals the previous file's
    bool committed_ = false;
};

void SetWriteFaultForTesting(std::function<bool(std::size_t size)> fault);

}  // namespace quimbalet
