// An INI file stored in UTF-16 LE (it starts with the mark FF FE), as the profile store works on
// it: its text in the ANSI code page, line for line, and the way back to the file's own bytes.
// Lines the store hands back as they were read come out as the file had them, unit for unit,
// even characters the code page cannot hold; any other text is converted to UTF-16 LE.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/LargeBlock.h"

namespace quimbalet {

class Utf16Text {
public:
    // The mark that starts such a file, and whether a file of these bytes starts with it.
    static constexpr std::string_view Mark = "\xFF\xFE";
    static bool Marks(std::string_view file) { return file.starts_with(Mark); }

    // Takes over the `size` bytes of `file`, which starts with the mark. CR, LF and CRLF end
    // lines as in any INI file; a last odd byte counts as a unit of its own.
    Utf16Text(LargeBlock file, std::size_t size);

    // The file's text in the code page, each line ending as the file's line does. CR LF follow
    // it in memory: a line that ends the text may take them in, to be ended by them.
    std::string_view Text() const { return std::string_view(text_.get(), textSize_); }
    // Whether the part of Text() `part` holds only characters that come back from the code page
    // as the file has them: a name is compared as Windows compares it, in UTF-16, so a name
    // with a look-alike or a "?" in the code page is none that can be asked for. Any text
    // that is not part of Text() is exact.
    bool Exact(std::string_view part) const;
    // Whether `end` is the end of Text(), so that a line ending there may take in CR LF.
    bool Ends(const char* end) const { return end == text_.get() + textSize_; }

    // The file's bytes: Begin() appends the mark to `out`, then Append() the UTF-16 LE bytes of
    // each piece of the store's text in turn. A piece of whole lines of Text() gives the file's
    // own bytes for them (and CR LF in UTF-16 for the two that follow the text); any other
    // piece must be whole lines too, and is converted line by line. When the file ends in an
    // odd byte and text follows it, the byte is made a whole unit first.
    void Begin(std::string& out) const;
    void Append(std::string_view piece, std::string& out) const;

private:
    class UnitCodes;
    // Appends to `text` at `length` the code page bytes of `units`, noting those of characters
    // that do not come back as themselves.
    void AppendRun(std::u16string_view units, char* text, std::size_t& length);
    void AppendWritten(std::string_view piece, std::string& out) const;
    void AppendConverted(std::string_view piece, std::string& out) const;
    // The index of the line starting at `offset` into Text(), or NotALine. Pieces come in the
    // order of the file: the search starts at the line where the last one ended.
    std::size_t LineAt(std::size_t offset) const;
    static constexpr std::size_t NotALine = SIZE_MAX;

    struct LineStart {
        std::uint32_t text;  // in text_
        std::uint32_t file;  // in file_
    };

    LargeBlock file_;
    std::size_t fileSize_;
    LargeBlock text_;  // Text(), then CR LF
    std::size_t textSize_ = 0;
    // Where in text_ each character that does not come back as itself starts, in order.
    std::vector<std::uint32_t> inexact_;
    // Where each line starts, then where the texts end.
    std::vector<LineStart> lines_;
    mutable std::size_t nextLine_ = 0;
    mutable bool oddByteOut_ = false;  // the file's last odd byte was the last one appended
    mutable std::u16string units_;     // conversion buffers
    mutable std::string bytes_;
};

}  // namespace quimbalet
