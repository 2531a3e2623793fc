// Memory that is handed out in order and given back all at once: the profile store keeps the
// text of a page file and its line tables in it, so that a page file of millions of lines costs
// a few dozen large blocks instead of an allocation per line or per section.
#pragma once

#include <cstddef>
#include <memory_resource>
#include <vector>

#include "platform/LargeBlock.h"

namespace quimbalet {

class BlockArena final : public std::pmr::memory_resource {
public:
    BlockArena() = default;
    BlockArena(const BlockArena&) = delete;
    BlockArena& operator=(const BlockArena&) = delete;

    // `size` uninitialised bytes aligned to `alignment`, valid as long as the arena.
    char* Allocate(std::size_t size, std::size_t alignment = 1);
    // Gives back everything handed out, keeping the first block for what comes next.
    void Clear();

private:
    void* do_allocate(std::size_t size, std::size_t alignment) override { return Allocate(size, alignment); }
    // Nothing is given back before the arena goes.
    void do_deallocate(void*, std::size_t, std::size_t) override {}
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    std::vector<LargeBlock> blocks_;
    char* free_ = nullptr;
    char* end_ = nullptr;
    std::size_t firstBlockSize_ = 0;
};

}  // namespace quimbalet
