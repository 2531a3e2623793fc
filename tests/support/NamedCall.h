// One call of a run, found by its name rather than by its number: the n-th call of that name,
// counted once another call has come (`after`) and, with `when`, only while `when()` holds. The
// run is ended there (`end`), or the call fails with `error`, through the system call seam
// (platform/SystemCallFaults.h). For runs in a child process: the hook is the process's.
#pragma once

#include <string_view>

#include "platform/SystemCallFaults.h"

namespace quimbalet::testsupport {

struct NamedCall {
    std::string_view call = {};
    int nth = 1;
    int error = 0;  // 0: the process is ended there
    std::string_view after = {};
    bool (*when)() = nullptr;
};

namespace namedcall {
inline NamedCall chosen;
inline void (*ending)() = nullptr;
inline int seen = 0;
inline bool armed = false;

inline int Hook(std::string_view call) {
    if (!armed && call == chosen.after) armed = true;
    if (!armed || call != chosen.call || (chosen.when && !chosen.when()) || ++seen != chosen.nth) return 0;
    if (chosen.error == 0 && ending) ending();
    return chosen.error;
}
}  // namespace namedcall

// Installs the hook for `call`; `end` ends the process (as a kill would) where no error is given.
inline void StrikeAt(const NamedCall& call, void (*end)()) {
    namedcall::chosen = call;
    namedcall::ending = end;
    namedcall::seen = 0;
    namedcall::armed = call.after.empty();
    SetSystemCallFaultForTesting(namedcall::Hook);
}

}  // namespace quimbalet::testsupport
