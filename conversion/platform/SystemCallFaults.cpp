// The seam of injected system call failures; see SystemCallFaults.h.
#include "platform/SystemCallFaults.h"

#include <atomic>

namespace quimbalet {

namespace {

std::atomic<SystemCallFault> hook{nullptr};

}  // namespace

void SetSystemCallFaultForTesting(SystemCallFault fault) { hook.store(fault, std::memory_order_release); }

int InjectedFault(std::string_view call) {
    const SystemCallFault fault = hook.load(std::memory_order_acquire);
    return fault ? fault(call) : 0;
}

}  // namespace quimbalet
