// Implementation of the code page conversions (see AnsiCodePage.h) for systems whose ANSI code
// page is 932, on tables generated at build time: nothing is loaded at run time, so the
// conversion works the same in a statically linked program.
#include "platform/AnsiCodePage.h"

#include "platform/posix/Cp932Table.h"

namespace quimbalet {

void AppendAnsi(std::u16string_view units, std::string& ansi) {
    for (const char16_t unit : units) {
        const std::uint16_t code = cp932::FromUnicode[unit];
        if (code >= 0x100) {
            ansi += static_cast<char>(code >> 8);
            ansi += static_cast<char>(code & 0xFF);
        } else if (code != 0 || unit == 0) {
            ansi += static_cast<char>(code);
        } else {
            ansi += '?';
        }
    }
}

void AppendUtf16(std::string_view ansi, std::u16string& units) {
    for (std::size_t i = 0; i < ansi.size(); ++i) {
        const auto byte = static_cast<unsigned char>(ansi[i]);
        const char16_t single = cp932::SingleByte[byte];
        if (single != cp932::LeadByte) {
            units += single;
            continue;
        }
        if (i + 1 == ansi.size()) break;
        const auto second = static_cast<unsigned char>(ansi[i + 1]);
        units += cp932::DoubleByte[cp932::LeadRow[byte] * 256u + second];
        // A zero byte is never taken as the second byte of a pair.
        if (second != 0) ++i;
    }
}

bool IsLeadByte(unsigned char byte) { return cp932::SingleByte[byte] == cp932::LeadByte; }

bool ComesBackAsItIs(std::string_view ansi) {
    // Each character is looked up both ways in the tables, as AppendUtf16 and AppendAnsi would.
    for (std::size_t i = 0; i < ansi.size(); ++i) {
        const auto byte = static_cast<unsigned char>(ansi[i]);
        if (byte < 0x80) continue;  // ASCII is itself
        const char16_t single = cp932::SingleByte[byte];
        if (single != cp932::LeadByte) {
            if (cp932::FromUnicode[single] != byte) return false;
            continue;
        }
        if (i + 1 == ansi.size() || ansi[i + 1] == '\0') return false;
        const auto second = static_cast<unsigned char>(ansi[++i]);
        const char16_t unit = cp932::DoubleByte[cp932::LeadRow[byte] * 256u + second];
        if (cp932::FromUnicode[unit] != (byte << 8 | second)) return false;
    }
    return true;
}

}  // namespace quimbalet
