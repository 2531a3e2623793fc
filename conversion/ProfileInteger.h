// How a settings value is read as an integer.
#pragma once

#include <cstdint>
#include <string_view>

namespace quimbalet {

// The value of `text` as a settings integer, or 0 when it is no such number:
// - leading spaces are allowed;
// - a decimal number with an optional sign, which must fit in a signed 32-bit integer;
// - or a hexadecimal number after "$", "0x" or "0X", without a sign, whose value must fit in
//   32 bits and is taken as two's complement ("$FFFFFFFF" is -1).
// Anything after the number makes it no number ("12abc" is 0).
std::int32_t ParseProfileInteger(std::string_view text);

}  // namespace quimbalet
