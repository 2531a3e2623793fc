// How a settings value is read as an integer; see ProfileInteger.h.
#include "ProfileInteger.h"

namespace quimbalet {

namespace {

// Gives -1 for any other character, which ParseHex must test before its unsigned cast.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::int32_t ParseHex(std::string_view digits) {
    if (digits.empty()) return 0;
    std::uint32_t value = 0;
    for (char c : digits) {
        int digit = HexDigit(c);
        // Checked before the shift: above 0x0FFFFFFF the top four bits are in use and another
        // digit would push them out. Leading zeros don't count, so "$000000001" is 1.
        if (digit < 0 || value > 0x0FFFFFFFu) return 0;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return static_cast<std::int32_t>(value);
}

std::int32_t ParseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return 0;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
        // One past INT32_MAX is let through for "-2147483648". Checking at each digit also keeps a
        // long number from overflowing 64 bits.
        if (value > std::int64_t{INT32_MAX} + 1) return 0;
    }
    if (negative) value = -value;
    // Unsigned "2147483648" passes the loop and is refused here.
    if (value > INT32_MAX) return 0;
    return static_cast<std::int32_t>(value);
}

}  // namespace

std::int32_t ParseProfileInteger(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (text.starts_with("$")) return ParseHex(text.substr(1));
    if (text.starts_with("0x") || text.starts_with("0X")) return ParseHex(text.substr(2));
    // "-$10" lands here too and gives 0 at the "$".
    return ParseDecimal(text);
}

}  // namespace quimbalet
