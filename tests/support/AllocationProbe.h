// Watches the largest single allocation made through operator new while a probe is alive.
#pragma once

#include <cstddef>

namespace quimbalet::testsupport {

class AllocationProbe {
public:
    AllocationProbe();
    ~AllocationProbe();
    AllocationProbe(const AllocationProbe&) = delete;
    AllocationProbe& operator=(const AllocationProbe&) = delete;

    // The largest size asked of operator new since the probe was made.
    std::size_t Largest() const;
};

}  // namespace quimbalet::testsupport
