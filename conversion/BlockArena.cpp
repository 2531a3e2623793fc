// Memory handed out in order; see BlockArena.h.
#include "BlockArena.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>

namespace quimbalet {

namespace {

// Blocks start small, for the many small files, and double up to the huge page size.
constexpr std::size_t FirstBlockSize = std::size_t{64} << 10;

}  // namespace

char* BlockArena::Allocate(std::size_t size, std::size_t alignment) {
    assert(alignment <= alignof(std::max_align_t));
    const auto address = reinterpret_cast<std::uintptr_t>(free_);
    std::size_t padding = (alignment - address % alignment) % alignment;
    if (!free_ || padding + size > static_cast<std::size_t>(end_ - free_)) {
        const std::size_t doubled = FirstBlockSize << std::min<std::size_t>(blocks_.size(), 8);
        // A new block is aligned for any type, as malloc gives it.
        const std::size_t blockSize = std::max(size, std::min(doubled, HugePageSize));
        blocks_.push_back(AllocateLargeBlock(blockSize));
        if (blocks_.size() == 1) firstBlockSize_ = blockSize;
        free_ = blocks_.back().get();
        end_ = free_ + blockSize;
        padding = 0;
    }
    char* start = free_ + padding;
    free_ = start + size;
    return start;
}

void BlockArena::Clear() {
    if (blocks_.empty()) return;
    blocks_.resize(1);
    free_ = blocks_.front().get();
    end_ = free_ + firstBlockSize_;
}

}  // namespace quimbalet
