// Implementation of the code page conversions (see AnsiCodePage.h) for systems whose ANSI code
// page is 932, on tables generated at build time: nothing is loaded at run time, so the
// conversion works the same in a statically linked program.
#include "AnsiCodePage.h"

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

}  // namespace quimbalet
