// Which file a name holds: the identity of files as the commit compares them, and the record a
// commit leaves of the files that the next run must find as it left them to finish it
// (docs/commit-protocol.md).
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace quimbalet {

inline bool SameInode(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The record, carried in the pending file's name (TemporaryNames.h), of the three files of a
// commit: the new file the commit puts in the page file's place (`placed`: device, inode, size
// and modification time, which no move changes), what stands at the backup's name (`older`:
// device, inode and change time, which nothing but a change of that file changes; null when no
// file is there), and the previous file under the pending name (`kept`: device, inode, size and
// modification time). A hash of them, 64 bits: what was used, deleted and made again gets other
// times, and a file written since has another size or modification time.
std::uint64_t CommitRecord(const struct stat& placed, const struct stat* older, const struct stat& kept);

}  // namespace quimbalet
