// The loop of the tests that fail every call of a run in turn, on every platform: a census of a
// run's calls, by thread, then each call of it struck in turn with the errors the platform's
// table gives for it. What a strike does (a failed call, the process ended there) and what it
// must leave is the platform's test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/EveryCallRuns.h"

namespace quimbalet::testsupport {

// The calls of a run without faults: of the thread that starts it, and of the others.
struct CallCensus {
    std::vector<std::string> main;
    std::vector<std::string> worker;
};

inline CallCensus TakeCensus(const std::function<void()>& run) {
    EveryCallState::Of().StartCensus();
    run();
    auto [main, worker] = EveryCallState::Of().StopCensus();
    return {std::move(main), std::move(worker)};
}

// The errors each call can meet, by the call's name.
using CallErrors = std::map<std::string, std::vector<int>, std::less<>>;

// One call of the census: its thread, its number there (from 1), its name and its errors.
struct CensusCall {
    bool onMain;
    long number;
    const std::string& name;
    const std::vector<int>& errors;

    std::string Describe() const {
        return std::string(onMain ? "call " : "reading thread's call ") + std::to_string(number) + " (" + name + ")";
    }
};

// Calls `strike` for each call of the census, the main thread's first; a call the table does not
// know fails the test (and is struck with no errors). Stops when `strike` returns false.
inline void ForEveryCall(const CallCensus& census, const CallErrors& table,
                         const std::function<bool(const CensusCall&)>& strike) {
    static const std::vector<int> none;
    for (const bool onMain : {true, false}) {
        const auto& names = onMain ? census.main : census.worker;
        for (long k = 1; k <= static_cast<long>(names.size()); ++k) {
            const std::string& name = names[static_cast<std::size_t>(k - 1)];
            const auto errors = table.find(name);
            EXPECT_NE(errors, table.end()) << "no errors known for " << name;
            if (!strike({onMain, k, name, errors != table.end() ? errors->second : none})) return;
        }
    }
}

}  // namespace quimbalet::testsupport
