// The bytes of a file stored in UTF-16 LE, for tests of INI files in UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace quimbalet::testsupport {

// `text` in UTF-16 LE, after the mark FF FE.
inline std::string Utf16File(std::u16string_view text) {
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

}  // namespace quimbalet::testsupport
