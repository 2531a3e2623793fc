// A text as a write of the page file leaves it, and the cut that makes it.
//
// The profile functions take a value up to its first zero byte, store it through UTF-16 and back
// (in the ANSI code page), and the page file's writer cuts it at its first CR or LF, so that no
// value adds lines to the file. A WrittenText is the result of that cut, and only that: it is
// made by Of(), which cuts, or as the decimal text of a number, which is so already. A value
// that is one therefore goes into the file as it stands, and no promise can be wrong.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quimbalet {

class WrittenText {
public:
    // The empty text.
    constexpr WrittenText() = default;

    // `value` as a write leaves it. The result lies in `value` or, when the round trip changed
    // it, in `buffer`; it lives as long as the one it lies in is left alone.
    static WrittenText Of(std::string_view value, std::string& buffer);
    // The decimal text of `number` (as std::to_string gives it), made in `digits`.
    static WrittenText Decimal(std::int32_t number, std::array<char, 12>& digits);
    // "0", the placeholder of a number.
    static constexpr WrittenText Zero() { return WrittenText("0"); }

    // The same text, copied into `owner`, and lying there from now on.
    WrittenText CopiedTo(std::string& owner) const;

    std::string_view View() const { return text_; }

private:
    constexpr explicit WrittenText(std::string_view text) : text_(text) {}

    // Never without a place, even when empty: a comparison of its bytes may be handed it (a
    // default string_view has none, which memcmp must not be given).
    std::string_view text_ = "";  // NOLINT(readability-redundant-string-init)
};

// The eight texts of a button record (TButtonRecord::Texts) as a write leaves them.
using WrittenTexts = std::array<WrittenText, 8>;

}  // namespace quimbalet
