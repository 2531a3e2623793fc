// The global operator new of the robustness tests, which lets AllocationProbe see every size
// asked for. A translation unit of its own, so that no caller's inlined delete meets it.
#include "support/AllocationProbe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> watching{false};
std::atomic<std::size_t> largest{0};

}  // namespace

void* operator new(std::size_t size) {
    if (watching.load(std::memory_order_relaxed)) {
        std::size_t seen = largest.load(std::memory_order_relaxed);
        while (size > seen && !largest.compare_exchange_weak(seen, size)) {
        }
    }
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace quimbalet::testsupport {

AllocationProbe::AllocationProbe() {
    largest = 0;
    watching = true;
}

AllocationProbe::~AllocationProbe() { watching = false; }

std::size_t AllocationProbe::Largest() const { return largest.load(); }

}  // namespace quimbalet::testsupport
