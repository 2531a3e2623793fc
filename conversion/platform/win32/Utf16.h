// Conversions between the UTF-8 texts of the core, the window logic and the command line and
// the UTF-16 of the wide Windows functions.
#pragma once

#include <string>
#include <string_view>

namespace quimbalet::win32 {

std::wstring Utf16(std::string_view utf8);
std::string Utf8(std::wstring_view utf16);

}  // namespace quimbalet::win32
