// Windows implementation of the code page conversions (see AnsiCodePage.h): the system's own
// functions, on the ANSI code page, with the system's defaults for what does not convert.
#include "platform/AnsiCodePage.h"

#include <windows.h>

#include <algorithm>
#include <array>

namespace quimbalet {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

// The functions count in int: longer texts go in pieces of this many units or bytes, cut
// between characters.
constexpr std::size_t Piece = std::size_t{1} << 24;

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit < 0xDC00; }

}  // namespace

void AppendAnsi(std::u16string_view units, std::string& ansi) {
    while (!units.empty()) {
        std::size_t count = std::min(units.size(), Piece);
        if (count < units.size() && IsHighSurrogate(units[count - 1])) --count;
        // At most two bytes a unit in a double-byte code page, three in UTF-8.
        const std::size_t start = ansi.size();
        ansi.resize(start + 3 * count);
        const int written =
            ::WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t*>(units.data()), static_cast<int>(count),
                                  ansi.data() + start, static_cast<int>(3 * count), nullptr, nullptr);
        ansi.resize(start + static_cast<std::size_t>(std::max(written, 0)));
        units.remove_prefix(count);
    }
}

void AppendUtf16(std::string_view ansi, std::u16string& units) {
    while (!ansi.empty()) {
        // Whole characters only; a lead byte at the end is left out (the system would make it
        // U+30FB).
        std::size_t whole = 0;
        while (whole < ansi.size() && whole < Piece) {
            const bool lead = ::IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(ansi[whole])) != 0;
            if (lead && whole + 1 == ansi.size()) {
                ansi = ansi.substr(0, whole);
                break;
            }
            whole += lead ? 2 : 1;
        }
        if (whole == 0) return;
        const std::size_t start = units.size();
        units.resize(start + whole);
        const int written =
            ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(whole),
                                  reinterpret_cast<wchar_t*>(units.data() + start), static_cast<int>(whole));
        units.resize(start + static_cast<std::size_t>(std::max(written, 0)));
        ansi.remove_prefix(whole);
    }
}

bool ComesBackAsItIs(std::string_view ansi) {
    if (std::all_of(ansi.begin(), ansi.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return true;
    std::string back;
    AppendAsStored(ansi, back);
    return back == ansi;
}

bool IsLeadByte(unsigned char byte) {
    // Asked of every byte of a section header: the system is asked once per byte value.
    static const auto leads = [] {
        std::array<bool, 256> table{};
        for (unsigned value = 0; value < table.size(); ++value)
            table[value] = ::IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(value)) != 0;
        return table;
    }();
    return leads[byte];
}

}  // namespace quimbalet
