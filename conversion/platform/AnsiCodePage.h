// Conversion between the system's ANSI code page and UTF-16, the way the ANSI profile functions
// convert when they read and write an INI file that is stored in UTF-16. One implementation per
// platform: on Windows the system's own conversion (platform/win32/AnsiCodePage.cpp); elsewhere
// the code page is 932, from a table generated at build time (platform/posix/AnsiCodePage.cpp).
#pragma once

#include <string>
#include <string_view>

namespace quimbalet {

// Appends the code page bytes of the UTF-16 text `units` to `ansi`. A character that the code
// page cannot hold gives "?" (on Windows, a look-alike where the system has one: U+00E9 gives
// "e"); a surrogate, paired or lone, gives "?" on its own. No unit other than U+0000, CR and LF
// gives a zero, CR or LF byte.
void AppendAnsi(std::u16string_view units, std::string& ansi);

// Appends the UTF-16 of the code page bytes `ansi` to `units`. A lead byte takes the byte after
// it whatever that is but a zero byte: a pair that is no character gives U+30FB, and so does a
// lead byte before a zero byte. A lead byte at the end gives nothing, as a value written through
// the profile functions loses it.
void AppendUtf16(std::string_view ansi, std::u16string& units);

// Whether `byte` starts a character of two bytes in the code page (a lead byte).
bool IsLeadByte(unsigned char byte);

// Appends to `out` what the ANSI profile functions store for the code page text `ansi`: they
// take every text to UTF-16 and back. Valid Shift-JIS comes back as it was (a character with
// two codes comes back as the one the system prefers); a lead byte at the end is lost, and a
// pair that is no character comes back as U+30FB (81 45).
inline void AppendAsStored(std::string_view ansi, std::string& out) {
    std::u16string units;
    AppendUtf16(ansi, units);
    AppendAnsi(units, out);
}

// Whether AppendAsStored gives `ansi` back as it is (valid Shift-JIS, each character in the code
// the system writes for it), found without converting where the platform can.
bool ComesBackAsItIs(std::string_view ansi);

}  // namespace quimbalet
