// The global operator new of the every-call tests: armed, it fails one chosen allocation of one
// thread, as memory running out there would. A translation unit of its own, so that no caller's
// inlined delete meets it.
#include "support/FailingAllocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> failAt{0};  // 0: never
std::atomic<long> counted{0};
std::atomic<bool> fired{false};
// The thread whose allocations are counted: the one that armed the failure.
thread_local bool counting = false;

}  // namespace

void* operator new(std::size_t size) {
    if (counting && failAt.load(std::memory_order_relaxed) != 0 &&
        counted.fetch_add(1, std::memory_order_relaxed) + 1 == failAt.load(std::memory_order_relaxed)) {
        fired = true;
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace quimbalet::testsupport {

void FailAllocation(long nth) {
    counted = 0;
    fired = false;
    failAt = nth;
    counting = nth != 0;
}

long AllocationsCounted() { return counted.load(); }

bool AllocationFailed() { return fired.load(); }

}  // namespace quimbalet::testsupport
