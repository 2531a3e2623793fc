// How the profile store reads and writes the lines of an INI text: what its files share. Used
// by ProfileStore.cpp and ProfileSectionWrites.cpp only.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/AnsiCodePage.h"

namespace quimbalet::profile {

constexpr std::string_view LineEnd = "\r\n";

// Space, tab and vertical tab.
inline bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v'; }

inline std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Cuts a text into lines, each with its line end (CR, LF or CRLF); the last may have none.
// The next CR and the next LF are each searched for once, so a text of long lines or without
// any CR costs one pass.
class LineCutter {
public:
    explicit LineCutter(std::string_view text) : text_(text), cr_(Find('\r', 0)), lf_(Find('\n', 0)) {}

    bool Next(std::string_view& line) {
        if (position_ == text_.size()) return false;
        if (cr_ < position_) cr_ = Find('\r', position_);
        if (lf_ < position_) lf_ = Find('\n', position_);
        std::size_t end = std::min(cr_, lf_);
        if (end < text_.size()) end += (end == cr_ && end + 1 == lf_ && lf_ < text_.size()) ? 2 : 1;
        line = text_.substr(position_, end - position_);
        position_ = end;
        return true;
    }

private:
    std::size_t Find(char c, std::size_t from) const {
        const void* found = std::memchr(text_.data() + from, c, text_.size() - from);
        return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text_.data()) : text_.size();
    }

    std::string_view text_;
    std::size_t position_ = 0;
    std::size_t cr_, lf_;
};

[[maybe_unused]] inline bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A name as the profile functions store and look it up: through UTF-16 and back (ASCII, which
// all our names are, as it is). `buffer` holds the result when it is not `name`.
inline std::string_view AsStored(std::string_view name, std::string& buffer) {
    if (ComesBackAsItIs(name)) return name;
    buffer.clear();
    AppendAsStored(name, buffer);
    return buffer;
}

// Takes the written line `key`=`value` CRLF off the front of `text`, if that is how it starts.
inline bool TakeWrittenLine(std::string_view& text, std::string_view key, std::string_view value) {
    const std::size_t size = key.size() + 1 + value.size() + LineEnd.size();
    if (text.size() < size) return false;
    const char* const at = text.data();
    if (std::memcmp(at, key.data(), key.size()) != 0 || at[key.size()] != '=' ||
        (!value.empty() && std::memcmp(at + key.size() + 1, value.data(), value.size()) != 0) || at[size - 2] != '\r' ||
        at[size - 1] != '\n')
        return false;
    text.remove_prefix(size);
    return true;
}

[[maybe_unused]] inline bool IsPlainKey(std::string_view key) {
    return !key.empty() && key.find('=') == std::string_view::npos && !IsBlank(key.front()) && !IsBlank(key.back()) &&
           key.front() != ';';
}

}  // namespace quimbalet::profile
