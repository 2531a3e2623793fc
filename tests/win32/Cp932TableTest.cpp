// The code page 932 tables that builds for other systems generate from the C library's
// converter, against the system's own code page 932: the same characters both ways, byte by
// byte, pair by pair and unit by unit, but for the look-alikes Windows writes where it may.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "platform/posix/Cp932Table.h"

namespace quimbalet {
namespace {

// Lists the first differences and counts them all.
class Differences {
public:
    void Add(const std::string& difference) {
        if (count_++ < 20) list_ << "  " << difference << "\n";
    }
    int Count() const { return count_; }
    std::string List() const { return list_.str(); }

private:
    int count_ = 0;
    std::ostringstream list_;
};

TEST(Cp932Tables, ReadAsTheSystemReads) {
    Differences differences;
    for (unsigned byte = 0; byte < 256; ++byte) {
        const bool lead = cp932::SingleByte[byte] == cp932::LeadByte;
        std::ostringstream difference;
        difference << std::hex << std::uppercase;
        if (lead != (::IsDBCSLeadByteEx(932, static_cast<BYTE>(byte)) != 0)) {
            difference << byte << ": a lead byte " << (lead ? "here" : "to the system");
            differences.Add(difference.str());
            continue;
        }
        for (unsigned second = 0; second < (lead ? 256u : 1u); ++second) {
            const char bytes[2] = {static_cast<char>(byte), static_cast<char>(second)};
            wchar_t units[4] = {};
            const int count = ::MultiByteToWideChar(932, 0, bytes, lead ? 2 : 1, units, 4);
            const char16_t expected =
                lead ? cp932::DoubleByte[cp932::LeadRow[byte] * 256u + second] : cp932::SingleByte[byte];
            // A lead byte does not take a zero byte: the zero stays a character of its own.
            const int expectedCount = lead && second == 0 ? 2 : 1;
            if (count == expectedCount && units[0] == static_cast<wchar_t>(expected) && units[1] == 0) continue;
            difference.str("");
            difference << byte << " " << second << ": U+" << static_cast<unsigned>(expected) << " here, U+"
                       << static_cast<unsigned>(units[0]) << " (" << count << " units) to the system";
            differences.Add(difference.str());
        }
    }
    EXPECT_EQ(differences.Count(), 0) << differences.List();
}

TEST(Cp932Tables, WriteAsTheSystemWritesWithoutLookAlikes) {
    Differences differences;
    for (unsigned unit = 1; unit < 0x10000; ++unit) {
        if (unit >= 0xD800 && unit < 0xE000) continue;
        const wchar_t wide = static_cast<wchar_t>(unit);
        char bytes[4] = {};
        BOOL defaultUsed = FALSE;
        const int count = ::WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, &wide, 1, bytes, 4, nullptr, &defaultUsed);
        unsigned system = 0;
        if (!defaultUsed && count == 1) system = static_cast<unsigned char>(bytes[0]);
        if (!defaultUsed && count == 2) system = static_cast<unsigned char>(bytes[0]) << 8 | static_cast<unsigned char>(bytes[1]);
        if (system == cp932::FromUnicode[unit]) continue;
        std::ostringstream difference;
        difference << std::hex << std::uppercase << "U+" << unit << ": " << cp932::FromUnicode[unit] << " here, "
                   << system << " to the system";
        differences.Add(difference.str());
    }
    EXPECT_EQ(differences.Count(), 0) << differences.List();
}

}  // namespace
}  // namespace quimbalet
