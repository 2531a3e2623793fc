// How the profile store reads the lines of an INI text, in the file's own units: the bytes of
// the code page (char) or UTF-16 code units (char16_t). Every character the rules look at is
// ASCII, which both units spell the same way. Used by the store's files only.
#pragma once

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/AnsiCodePage.h"

namespace quimbalet::profile {

template <typename Unit>
using Text = std::basic_string_view<Unit>;

template <typename Unit>
constexpr Unit LineEnd[] = {Unit('\r'), Unit('\n')};
constexpr std::size_t LineEndSize = 2;

template <typename Unit>
bool IsLineEnd(Unit c) {
    return c == Unit('\r') || c == Unit('\n');
}

// Space, tab and vertical tab.
template <typename Unit>
bool IsBlank(Unit c) {
    return c == Unit(' ') || c == Unit('\t') || c == Unit('\v');
}

template <typename Unit>
Text<Unit> Trim(Text<Unit> text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

template <typename Unit>
Text<Unit> WithoutLineEnd(Text<Unit> line) {
    if (!line.empty() && line.back() == Unit('\n')) line.remove_suffix(1);
    if (!line.empty() && line.back() == Unit('\r')) line.remove_suffix(1);
    return line;
}

template <typename Unit>
bool IsBlankLine(Text<Unit> line) {
    return std::all_of(line.begin(), line.end(), [](Unit c) { return IsBlank(c) || IsLineEnd(c); });
}

// A comment is a line that starts with ";" after any blanks. It is no key, whatever it holds.
template <typename Unit>
bool IsComment(Text<Unit> line) {
    const auto first = std::find_if_not(line.begin(), line.end(), IsBlank<Unit>);
    return first != line.end() && *first == Unit(';');
}

// Cuts a text into lines, each with its line end (CR, LF or CRLF); the last may have none.
// In the code page the next CR and the next LF are each searched for once, so that a text of
// long lines or without any CR costs one pass.
template <typename Unit>
class LineCutter {
public:
    explicit LineCutter(Text<Unit> text) : text_(text) {}

    // The size of the line at `at`, which is where the last one ended.
    std::size_t Next(std::size_t at) {
        std::size_t end;
        if constexpr (sizeof(Unit) == 1) {
            if (cr_ < at || cr_ == NotYet) cr_ = Find('\r', at);
            if (lf_ < at || lf_ == NotYet) lf_ = Find('\n', at);
            end = std::min(cr_, lf_);
        } else {
            end = at;
            while (end < text_.size() && !IsLineEnd(text_[end])) ++end;
        }
        if (end < text_.size())
            end += (text_[end] == Unit('\r') && end + 1 < text_.size() && text_[end + 1] == Unit('\n')) ? 2 : 1;
        return end - at;
    }

private:
    static constexpr std::size_t NotYet = SIZE_MAX;
    std::size_t Find(char c, std::size_t from) const {
        const void* found = std::memchr(text_.data() + from, c, text_.size() - from);
        return found ? static_cast<std::size_t>(static_cast<const Unit*>(found) - text_.data()) : text_.size();
    }

    Text<Unit> text_;
    std::size_t cr_ = NotYet, lf_ = NotYet;
};

// The size of the line that starts `text`, with its line end.
template <typename Unit>
std::size_t LineSize(Text<Unit> text) {
    return LineCutter<Unit>(text).Next(0);
}

// Whether a key has no blanks around it and is no comment, as the run's keys are.
template <typename Unit>
bool IsPlain(Text<Unit> key) {
    return !key.empty() && !IsBlank(key.front()) && !IsBlank(key.back()) && key.front() != Unit(';');
}

// Whether `line` starts with `key` and "=" after it.
template <typename Unit>
bool StartsWithKey(Text<Unit> line, Text<Unit> key) {
    return line.size() > key.size() && line[key.size()] == Unit('=') && line.starts_with(key);
}

// The name of a section header line, or nothing when the line is no header: "[" after any
// blanks, the name up to the first "]" or else to the end of the line, trimmed. A "]" that is
// the second byte of a character of the code page ends nothing.
template <typename Unit>
std::optional<Text<Unit>> HeaderName(Text<Unit> line) {
    line = WithoutLineEnd(line);
    const auto bracket = std::find_if_not(line.begin(), line.end(), IsBlank<Unit>);
    if (bracket == line.end() || *bracket != Unit('[')) return std::nullopt;
    const Text<Unit> rest = line.substr(static_cast<std::size_t>(bracket - line.begin()) + 1);
    std::size_t close = 0;
    while (close < rest.size() && rest[close] != Unit(']')) {
        if constexpr (sizeof(Unit) == 1) {
            if (static_cast<unsigned char>(rest[close]) >= 0x80 && IsLeadByte(static_cast<unsigned char>(rest[close])))
                ++close;
        }
        ++close;
    }
    return Trim(rest.substr(0, std::min(close, rest.size())));
}

// The part of a value that counts: up to a zero unit, trimmed.
template <typename Unit>
Text<Unit> StoredValue(Text<Unit> value) {
    return Trim(value.substr(0, value.find(Unit(0))));
}

[[maybe_unused]] inline bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A name as the profile functions store and look it up in a file in the code page: through
// UTF-16 and back (ASCII, which all our names are, as it is). `buffer` holds the result when it
// is not `name`.
inline std::string_view AsStored(std::string_view name, std::string& buffer) {
    if (ComesBackAsItIs(name)) return name;
    buffer.clear();
    AppendAsStored(name, buffer);
    return buffer;
}

// Code page text in UTF-16, as the ANSI profile functions convert it, in `buffer`.
inline std::u16string_view InUnits(std::string_view text, std::u16string& buffer) {
    buffer.clear();
    if (IsAscii(text)) {
        buffer.assign(text.begin(), text.end());
    } else {
        AppendUtf16(text, buffer);
    }
    return buffer;
}

}  // namespace quimbalet::profile
