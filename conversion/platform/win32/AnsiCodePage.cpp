// Windows implementation of the code page conversions (see AnsiCodePage.h): the system's own
// functions, on the ANSI code page, with the system's defaults for what does not convert.
#include "AnsiCodePage.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <climits>
#include <stdexcept>

namespace quimbalet {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

int Length(std::size_t size) {
    if (size > INT_MAX / 2) throw std::length_error("text too long to convert");
    return static_cast<int>(size);
}

}  // namespace

void AppendAnsi(std::u16string_view units, std::string& ansi) {
    if (units.empty()) return;
    const auto* wide = reinterpret_cast<const wchar_t*>(units.data());
    const int length = Length(units.size());
    // At most two bytes a unit in a double-byte code page.
    const std::size_t start = ansi.size();
    ansi.resize(start + 2 * units.size());
    const int written = ::WideCharToMultiByte(CP_ACP, 0, wide, length, ansi.data() + start,
                                              Length(2 * units.size()), nullptr, nullptr);
    ansi.resize(start + static_cast<std::size_t>(written > 0 ? written : 0));
}

void AppendUtf16(std::string_view ansi, std::u16string& units) {
    // A lead byte at the end is left out: the system would make it U+30FB.
    std::size_t whole = 0;
    while (whole < ansi.size()) {
        const bool lead = ::IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(ansi[whole])) != 0;
        if (lead && whole + 1 == ansi.size()) break;
        whole += lead ? 2 : 1;
    }
    if (whole == 0) return;
    const int length = Length(whole);
    const std::size_t start = units.size();
    units.resize(start + whole);
    const int written = ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), length,
                                              reinterpret_cast<wchar_t*>(units.data() + start), length);
    units.resize(start + static_cast<std::size_t>(written > 0 ? written : 0));
}

}  // namespace quimbalet
