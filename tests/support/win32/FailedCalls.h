// Failing the system's calls from a test (SystemCallFaults.h) for the life of a guard: a function
// of the call's name and of the thread that makes it says the error it fails with, or 0.
#pragma once

#include <windows.h>

#include <functional>
#include <string_view>
#include <utility>

#include "platform/SystemCallFaults.h"

namespace quimbalet::testsupport {

class FailedCalls {
public:
    // `fault(call, onTestThread)`: onTestThread tells the thread that made the guard from
    // another one, such as the run's reading thread.
    using Fault = std::function<int(std::string_view call, bool onTestThread)>;

    explicit FailedCalls(Fault fault) {
        Current() = std::move(fault);
        TestThread() = ::GetCurrentThreadId();
        SetSystemCallFaultForTesting(&Ask);
    }
    ~FailedCalls() {
        SetSystemCallFaultForTesting(nullptr);
        Current() = nullptr;
    }
    FailedCalls(const FailedCalls&) = delete;
    FailedCalls& operator=(const FailedCalls&) = delete;

private:
    static Fault& Current() {
        static Fault fault;
        return fault;
    }
    static DWORD& TestThread() {
        static DWORD thread = 0;
        return thread;
    }
    static int Ask(std::string_view call) { return Current()(call, ::GetCurrentThreadId() == TestThread()); }
};

}  // namespace quimbalet::testsupport
