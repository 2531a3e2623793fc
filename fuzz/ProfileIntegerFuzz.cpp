// Fuzz target: reading a settings value as an integer, against a small independent model of
// the rules built on std::from_chars: leading spaces; a signed decimal that fits in 32 bits;
// or, after "$", "0x" or "0X" and without a sign, hexadecimal digits whose value fits in 32
// bits, taken as two's complement; anything else, trailing bytes included, is 0.
#include <charconv>
#include <cstdint>
#include <string_view>

#include "FuzzSupport.h"
#include "ProfileInteger.h"

namespace {

bool AllOf(std::string_view text, bool (*accept)(char)) {
    for (char c : text)
        if (!accept(c)) return false;
    return true;
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::int32_t ModelHex(std::string_view digits) {
    if (digits.empty() || !AllOf(digits, IsHexDigit)) return 0;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (error != std::errc() || end != digits.data() + digits.size() || value > UINT32_MAX) return 0;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::int32_t ModelDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !AllOf(text, IsDigit)) return 0;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return 0;
    if (negative ? value > std::uint64_t{INT32_MAX} + 1 : value > INT32_MAX) return 0;
    return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(value)) : static_cast<std::int32_t>(value);
}

std::int32_t Model(std::string_view text) {
    text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
    if (text.starts_with('$')) return ModelHex(text.substr(1));
    if (text.starts_with("0x") || text.starts_with("0X")) return ModelHex(text.substr(2));
    return ModelDecimal(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(quimbalet::ParseProfileInteger(text) == Model(text));
    return 0;
}
