// The whole reads, writes and comparison of FileBytes.h.
#include "platform/posix/FileBytes.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/posix/SystemCalls.h"

namespace quimbalet {

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = sys::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 counts as failure too, since trying again without progress could
        // loop forever.
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

ssize_t ReadAll(int fd, char* buffer, std::size_t count, off_t offset) {
    std::size_t done = 0;
    while (done < count) {
        // pread() leaves the descriptor's own file position alone, so callers can compare a file
        // they are also using otherwise.
        const ssize_t n = sys::pread(fd, buffer + done, count - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool SameBytes(int one, int other) {
    struct stat first {};
    struct stat second {};
    // Different sizes settle the matter without reading any contents.
    if (sys::fstat(one, &first) != 0 || sys::fstat(other, &second) != 0 || first.st_size != second.st_size) {
        return false;
    }
    std::vector<char> a(1 << 16);
    std::vector<char> b(a.size());
    for (off_t offset = 0;;) {
        const ssize_t got = ReadAll(one, a.data(), a.size(), offset);
        // ReadAll() comes up short only at the end of the file, so unequal counts mean different
        // lengths, even if a file changed after the size check. Two equal files of 70000 bytes
        // give 65536, 4464 and then 0, which ends the loop with true.
        if (got < 0 || ReadAll(other, b.data(), b.size(), offset) != got) return false;
        if (got == 0) return true;
        if (std::memcmp(a.data(), b.data(), static_cast<std::size_t>(got)) != 0) return false;
        offset += got;
    }
}

}  // namespace quimbalet
