// Implementation of the code page conversions (see AnsiCodePage.h) for systems whose ANSI code
// page is 932, on tables generated at build time: nothing is loaded at run time, so the
// conversion works the same in a statically linked program.
#include "platform/AnsiCodePage.h"

#include <cstdint>
#include <cstring>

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

namespace {

// Bit (lead << 8 | second) for a pair, and bit `byte` for a single byte from 0x80 on: whether it
// comes back from UTF-16 as itself. Worked out once from the tables, both ways, as AppendUtf16
// and AppendAnsi would: every value of a page file is asked, and the tables are too large for
// the caches.
class RoundTripBits {
public:
    RoundTripBits() {
        for (unsigned byte = 0x80; byte < 0x100; ++byte) {
            const char16_t single = cp932::SingleByte[byte];
            if (single != cp932::LeadByte) {
                Set(byte, cp932::FromUnicode[single] == byte);
                continue;
            }
            // A zero second byte is never taken as part of a pair.
            for (unsigned second = 1; second < 0x100; ++second) {
                const char16_t unit = cp932::DoubleByte[cp932::LeadRow[byte] * 256u + second];
                Set(byte << 8 | second, cp932::FromUnicode[unit] == (byte << 8 | second));
            }
        }
    }
    bool operator[](unsigned code) const { return bits_[code >> 6] >> (code & 63) & 1; }

private:
    void Set(unsigned code, bool value) {
        if (value) bits_[code >> 6] |= std::uint64_t{1} << (code & 63);
    }
    std::uint64_t bits_[65536 / 64] = {};
};

}  // namespace

bool ComesBackAsItIs(std::string_view ansi) {
    static const RoundTripBits comesBack;
    for (std::size_t i = 0; i < ansi.size(); ++i) {
        const auto byte = static_cast<unsigned char>(ansi[i]);
        if (byte < 0x80) {
            // ASCII is itself. The bytes after it are passed over eight at a time while they
            // are ASCII too (paths are mostly ASCII); i stays on the last byte passed over.
            for (std::uint64_t word; i + 9 <= ansi.size(); i += 8) {
                std::memcpy(&word, ansi.data() + i + 1, 8);
                if ((word & 0x8080808080808080ull) != 0) break;
            }
            continue;
        }
        if (cp932::SingleByte[byte] != cp932::LeadByte) {
            if (!comesBack[byte]) return false;
            continue;
        }
        if (i + 1 == ansi.size()) return false;
        const auto second = static_cast<unsigned char>(ansi[++i]);
        if (!comesBack[byte << 8 | second]) return false;
    }
    return true;
}

}  // namespace quimbalet
