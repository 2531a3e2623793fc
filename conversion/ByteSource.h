// Source of bytes by offset: the page data reader reads through it, from the page data file
// (UnsharedInputFile, platform/FileSystem.h) or from memory (MemoryByteSource.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace quimbalet {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // The size taken when the source was opened; the reads may deliver less (a file that
    // shrinks meanwhile).
    virtual std::int64_t Size() const = 0;
    // Reads up to `count` bytes at `offset` into `buffer`; returns how many were read. Fewer
    // than asked may come at any read, as from a slow device; 0 means the end of the source.
    virtual std::size_t ReadAt(std::int64_t offset, char* buffer, std::size_t count) = 0;
};

// Reads `count` bytes at `offset` into `buffer` in as many reads as it takes, up to the end of
// the source; returns how many were read.
inline std::size_t ReadFully(ByteSource& source, std::int64_t offset, char* buffer, std::size_t count) {
    std::size_t filled = 0;
    while (filled < count) {
        const std::size_t got =
            source.ReadAt(offset + static_cast<std::int64_t>(filled), buffer + filled, count - filled);
        if (got == 0) break;
        filled += got;
    }
    return filled;
}

}  // namespace quimbalet
