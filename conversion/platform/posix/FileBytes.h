// A file's bytes written and read whole, through the system call seam, and two files compared
// byte for byte.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace quimbalet {

// Writes all of `data`, again after an interrupted or short write; false on failure (a full
// disk, the file size limit: EFBIG).
bool WriteAll(int fd, const char* data, std::size_t size);

// Reads up to `count` bytes at `offset`, fewer only at the end; -1 on failure.
ssize_t ReadAll(int fd, char* buffer, std::size_t count, off_t offset);

// Whether the two open files hold the same bytes; false when either cannot be read.
bool SameBytes(int one, int other);

}  // namespace quimbalet
