// The seam through which tests fail the system's calls, one at a time. Every file call of the
// run (posix/SystemCalls.h on Linux, win32/SystemCalls.h on Windows) first asks
// InjectedFault() with the call's name; 0 lets the call go to the system, anything else is the
// error the call fails with instead (errno on Linux, GetLastError() on Windows), without
// reaching the system. A hook may also end the process there, as a kill would.
//
// No hook is installed outside the tests: the question is then one atomic load.
#pragma once

#include <string_view>

namespace quimbalet {

// Asked before each call, on the thread that makes it; must be safe to call from any thread.
using SystemCallFault = int (*)(std::string_view call);

// Installs the hook (nullptr removes it).
void SetSystemCallFaultForTesting(SystemCallFault fault);

// The error the call `call` must fail with, or 0 when it goes to the system.
int InjectedFault(std::string_view call);

}  // namespace quimbalet
