// How settings values read as integers.
#include <gtest/gtest.h>

#include <string>

#include "ProfileInteger.h"

namespace quimbalet {
namespace {

// Runs ParseProfileInteger over a table of texts: decimal may have a sign and leading spaces,
// hexadecimal takes no sign, and malformed or out-of-range text gives 0.
TEST(ProfileInteger, ReadsDecimalAndHexadecimalOrZero) {
    struct Case {
        std::string text;
        std::int32_t value;
    };
    // Hexadecimal fills all 32 bits, so $FFFFFFFF is -1, while decimal 2147483648 overflows to 0.
    // Leading zeros don't count towards the width: $000000010 is 16, but $100000000 is 0.
    const Case cases[] = {
        {"0", 0},           {"42", 42},          {"-3", -3},          {"+7", 7},
        {"007", 7},         {"   12", 12},        {"0x10", 16},        {"0X10", 16},
        {"$10", 16},        {"$ff", 255},        {"$FFFFFFFF", -1},   {"0x80000000", INT32_MIN},
        {"$7FFFFFFF", INT32_MAX},                 {"$000000010", 16},  {"$100000000", 0},
        {"2147483647", INT32_MAX},                {"-2147483648", INT32_MIN},
        {"2147483648", 0},  {"-2147483649", 0},  {"99999999999999999999", 0},
        {"12abc", 0},       {"abc", 0},          {"", 0},             {"-", 0},
        {"$", 0},           {"0x", 0},           {"-$10", 0},         {"+0x10", 0},
        {"$1G", 0},         {"1 2", 0},          {"\t5", 0},          {"x10", 0},
    };
    // The quotes make an empty text or leading blanks visible in a failure message.
    for (const auto& c : cases) EXPECT_EQ(ParseProfileInteger(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
}  // namespace quimbalet
