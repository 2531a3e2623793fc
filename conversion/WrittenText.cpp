// A text as a write of the page file leaves it; see WrittenText.h.
#include "WrittenText.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/AnsiCodePage.h"

namespace quimbalet {

namespace {

bool EndsAValue(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= '\r' && (byte == '\0' || byte == '\r' || byte == '\n');
}

}  // namespace

WrittenText WrittenText::Of(std::string_view value, std::string& buffer) {
    // One pass finds the cut (a zero, CR or LF byte, or the end) and whether any byte before it
    // is not ASCII. Text that is ASCII, or Shift-JIS that comes back as it is up to the cut (the
    // usual text), gives the same bytes up to the same CR or LF through the whole round trip.
    // Eight bytes at a time while none of them is a zero, CR or LF byte (a word has a zero byte
    // where (w - 0x01…) & ~w & 0x80… is not zero), then byte by byte up to the cut.
    constexpr std::uint64_t Ones = 0x0101010101010101ull, Highs = 0x8080808080808080ull;
    const auto hasZeroByte = [](std::uint64_t word) { return ((word - Ones) & ~word & Highs) != 0; };
    std::size_t cut = 0;
    std::uint64_t words = 0;
    for (; cut + 8 <= value.size(); cut += 8) {
        std::uint64_t word;
        std::memcpy(&word, value.data() + cut, 8);
        if (hasZeroByte(word) || hasZeroByte(word ^ (Ones * '\r')) || hasZeroByte(word ^ (Ones * '\n'))) break;
        words |= word;
    }
    unsigned char bytes = (words & Highs) != 0 ? 0x80 : 0;
    for (; cut < value.size() && !EndsAValue(value[cut]); ++cut) bytes |= static_cast<unsigned char>(value[cut]);
    const std::string_view text = value.substr(0, cut);
    if (bytes < 0x80 || ComesBackAsItIs(text)) return WrittenText(text);
    // The round trip of everything up to the zero byte, then the cut at its first CR or LF
    // (a character the code page makes one of).
    buffer.clear();
    AppendAsStored(value.substr(0, value.find('\0')), buffer);
    const auto end = std::find_if(buffer.begin(), buffer.end(), EndsAValue);
    return WrittenText(std::string_view(buffer).substr(0, static_cast<std::size_t>(end - buffer.begin())));
}

WrittenText WrittenText::Decimal(std::int32_t number, std::array<char, 12>& digits) {
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), number);
    return WrittenText(std::string_view(digits.data(), static_cast<std::size_t>(written.ptr - digits.data())));
}

WrittenText WrittenText::CopiedTo(std::string& owner) const {
    if (text_.data() == owner.data()) {
        owner.resize(text_.size());  // a part of it already, from its start
    } else {
        owner.assign(text_);
    }
    return WrittenText(owner);
}

}  // namespace quimbalet
