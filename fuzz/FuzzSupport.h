// What the fuzz targets share: a check that stops the run with a report, byte sources over the
// input, a reader that takes structured values from the front of the input, and the profile
// store's single write and its bytes handed out (tests/support/ProfileWrites.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "MemoryByteSource.h"
#include "support/ProfileWrites.h"

// Unlike assert(), stays on in every build: a broken invariant must stop the fuzzer and the
// replay test alike.
#define FUZZ_CHECK(condition)                                                                   \
    do {                                                                                        \
        if (!(condition)) ::quimbalet::fuzz::CheckFailed(#condition, __FILE__, __LINE__);      \
    } while (0)

namespace quimbalet::fuzz {

[[noreturn]] inline void CheckFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}

// Takes values from the front of the input; past its end every value is zero or empty.
class InputReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size)
        : rest_(reinterpret_cast<const char*>(data), size) {}

    bool Empty() const { return rest_.empty(); }
    std::uint8_t Byte() {
        if (rest_.empty()) return 0;
        const auto byte = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return byte;
    }
    std::uint16_t Uint16() { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }
    std::string_view Bytes(std::size_t count) {
        count = std::min(count, rest_.size());
        std::string_view taken = rest_.substr(0, count);
        rest_.remove_prefix(count);
        return taken;
    }
    std::string_view Rest() { return Bytes(rest_.size()); }

private:
    std::string_view rest_;
};

using testsupport::WriteOne;
using testsupport::WrittenOut;

}  // namespace quimbalet::fuzz
