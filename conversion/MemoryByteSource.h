// A ByteSource over bytes already in memory, which the caller keeps alive for as long as the
// source is read. It can be made as awkward as a real file: `piece` > 0 hands out at most that
// many bytes per read, as a slow device may; `claimedSize` >= 0 is the size it reports whatever
// it holds, as a file that shrinks while it is read.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

#include "ByteSource.h"

namespace quimbalet {

class MemoryByteSource final : public ByteSource {
public:
    explicit MemoryByteSource(std::string_view bytes, std::size_t piece = 0, std::int64_t claimedSize = -1)
        : bytes_(bytes),
          piece_(piece),
          size_(claimedSize < 0 ? static_cast<std::int64_t>(bytes.size()) : claimedSize) {}

    std::int64_t Size() const override { return size_; }
    std::size_t ReadAt(std::int64_t offset, char* buffer, std::size_t count) override {
        if (offset < 0 || static_cast<std::size_t>(offset) >= bytes_.size()) return 0;
        std::size_t part = std::min(count, bytes_.size() - static_cast<std::size_t>(offset));
        if (piece_ > 0) part = std::min(part, piece_);
        std::memcpy(buffer, bytes_.data() + offset, part);
        return part;
    }

private:
    std::string_view bytes_;
    std::size_t piece_;
    std::int64_t size_;
};

}  // namespace quimbalet
