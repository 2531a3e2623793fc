// Memory for large buffers that are filled once and kept to the end of a run, such as the text
// of a page file. One implementation per platform: posix/LargeBlock.cpp, win32/LargeBlock.cpp.
#pragma once

#include <cstddef>
#include <memory>

namespace quimbalet {

struct LargeBlockDeleter {
    void operator()(char* block) const noexcept;
};
using LargeBlock = std::unique_ptr<char[], LargeBlockDeleter>;

// The size from which a block is laid out in huge pages where the system has them.
inline constexpr std::size_t HugePageSize = std::size_t{2} << 20;

// An uninitialised block of `size` bytes; throws std::bad_alloc when there is no memory.
// On Linux a block of HugePageSize or more is aligned to it and marked for transparent huge
// pages: filling memory in 4 KiB pages costs a page fault for each, which on a virtual machine
// takes longer than writing the same bytes to a file.
LargeBlock AllocateLargeBlock(std::size_t size);

// An allocator of large blocks, for a container that grows large, such as a table with an
// entry for each line of a page file.
template <typename T>
struct LargeBlockAllocator {
    using value_type = T;
    LargeBlockAllocator() = default;
    template <typename U>
    LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) { return reinterpret_cast<T*>(AllocateLargeBlock(count * sizeof(T)).release()); }
    void deallocate(T* block, std::size_t) noexcept { LargeBlockDeleter{}(reinterpret_cast<char*>(block)); }
    template <typename U>
    bool operator==(const LargeBlockAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace quimbalet
