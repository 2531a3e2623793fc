// POSIX implementation of large blocks (see LargeBlock.h).
#include "platform/LargeBlock.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

#include "platform/SystemCallFaults.h"

namespace quimbalet {

void LargeBlockDeleter::operator()(char* block) const noexcept { std::free(block); }

LargeBlock AllocateLargeBlock(std::size_t size) {
    // Memory asked of the C library, not of operator new: the tests that fail each allocation
    // of a run in turn fail these through the system call seam.
    if (InjectedFault("malloc") != 0) throw std::bad_alloc();
    if (size < HugePageSize) {
        void* block = std::malloc(size == 0 ? 1 : size);
        if (!block) throw std::bad_alloc();
        return LargeBlock(static_cast<char*>(block));
    }
    const std::size_t whole = (size + HugePageSize - 1) / HugePageSize * HugePageSize;
    void* block = std::aligned_alloc(HugePageSize, whole);
    if (!block) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    // Advice only: where the system declines it, the block is ordinary memory.
    ::madvise(block, whole, MADV_HUGEPAGE);
#endif
    return LargeBlock(static_cast<char*>(block));
}

}  // namespace quimbalet
