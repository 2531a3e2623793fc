// Windows implementation of large blocks (see LargeBlock.h): ordinary memory, since large
// pages need a privilege that users do not hold.
#include "platform/LargeBlock.h"

#include <cstdlib>
#include <new>

#include "platform/SystemCallFaults.h"

namespace quimbalet {

void LargeBlockDeleter::operator()(char* block) const noexcept { std::free(block); }

LargeBlock AllocateLargeBlock(std::size_t size) {
    // Memory asked of the C library, not of operator new: the tests that fail each call of a run
    // in turn fail these through the system call seam too.
    if (InjectedFault("malloc") != 0) throw std::bad_alloc();
    void* block = std::malloc(size == 0 ? 1 : size);
    if (!block) throw std::bad_alloc();
    return LargeBlock(static_cast<char*>(block));
}

}  // namespace quimbalet
