// The tables of code page 932, as generated at build time from the C library's converter by
// tools/codepage/MakeCp932Table.cpp (the generated Cp932Table.cpp lies in the build folder).
#pragma once

#include <cstdint>

namespace quimbalet::cp932 {

// What a byte is on its own: its character, or LeadByte when a second byte follows.
inline constexpr char16_t LeadByte = 0xFFFF;
extern const char16_t SingleByte[256];
// For a lead byte, its row in DoubleByte; DoubleByte[row * 256 + second byte] is the pair's
// character, or U+30FB where the pair is none.
extern const std::uint8_t LeadRow[256];
extern const char16_t DoubleByte[];
// For each UTF-16 unit its code: one byte below 0x100, else the lead byte in the upper eight
// bits and the second byte in the lower; 0 where the code page has none (except for U+0000).
extern const std::uint16_t FromUnicode[65536];

}  // namespace quimbalet::cp932
