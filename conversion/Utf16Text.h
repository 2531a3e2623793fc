// An INI file stored in UTF-16 LE (it starts with the mark FF FE), as the profile store works on
// it: its text in the ANSI code page, line for line, and the way back to the file's own bytes.
// Lines the store hands back as they were read come out as the file had them, unit for unit,
// even characters the code page cannot hold; any other text is converted to UTF-16 LE.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ByteSource.h"
#include "platform/LargeBlock.h"

namespace quimbalet {

class Utf16Text {
public:
    // The mark that starts such a file, and whether a file of these bytes starts with it.
    static constexpr std::string_view Mark = "\xFF\xFE";
    static bool Marks(std::string_view file) { return file.starts_with(Mark); }
    // The size of the pieces the file is read in.
    static constexpr std::size_t Piece = std::size_t{1} << 18;

    // Reads the file through `file`, which starts with the mark, `piece` bytes at a time (an
    // even number, 8 or more), keeping none of its bytes: the lines handed back as they were
    // read are read again when the text is written. `file` must outlive the object, and give
    // the same bytes again or throw. CR, LF and CRLF end lines as in any INI file; a last odd
    // byte counts as a unit of its own.
    explicit Utf16Text(ByteSource& file, std::size_t piece = Piece);
    // The same for the `size` bytes of `file`, which the object keeps.
    Utf16Text(LargeBlock file, std::size_t size);
    ~Utf16Text();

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

    // The file's bytes, handed to `sink(data, size)` in a few large pieces: Begin() gives the
    // mark, then Append() the UTF-16 LE bytes of each piece of the store's text in turn, and
    // End() the rest. A piece of whole lines of Text() gives the file's own bytes for them (and
    // CR LF in UTF-16 for the two that follow the text); any other piece must be whole lines
    // too, and is converted line by line. When the file ends in an odd byte and text follows
    // it, the byte is made a whole unit first. One serialisation at a time.
    using Sink = std::function<void(const char* data, std::size_t size)>;
    void Begin(Sink sink) const;
    void Append(std::string_view piece) const;
    void End() const;

private:
    class UnitCodes;
    // Reads and converts the whole file.
    class Reading;
    // Reads the file from `offset` into the window, up to a piece; returns how much it got.
    std::size_t Fill(std::uint64_t offset) const;
    // Appends to `text` at `length` the code page bytes of `units`, noting those of characters
    // that do not come back as themselves.
    void AppendRun(std::u16string_view units, char* text, std::size_t& length);
    // Hands the file's bytes from `begin` to `end` to the sink.
    void SinkFileBytes(std::uint64_t begin, std::uint64_t end) const;
    void AppendWritten(std::string_view piece) const;
    void AppendConverted(std::string_view piece, std::string& out) const;
    void Flush() const;
    // The index of the line starting at `offset` into Text(), or NotALine. Pieces come in the
    // order of the file: the search starts at the line where the last one ended.
    std::size_t LineAt(std::size_t offset) const;
    static constexpr std::size_t NotALine = SIZE_MAX;
    // Converted bytes are gathered so that the sink gets a few large pieces.
    static constexpr std::size_t Gathered = std::size_t{1} << 16;

    struct LineStart {
        std::uint32_t text;  // in text_
        std::uint32_t file;  // in the file
    };

    LargeBlock ownBytes_;
    std::unique_ptr<ByteSource> ownFile_;
    ByteSource* file_;
    std::size_t piece_ = Piece;
    std::uint64_t fileSize_ = 0;
    LargeBlock text_;  // Text(), then CR LF
    std::size_t textSize_ = 0;
    // Where in text_ each character that does not come back as itself starts, in order.
    std::vector<std::uint32_t> inexact_;
    // Where each line starts, then where the texts end.
    std::vector<LineStart, LargeBlockAllocator<LineStart>> lines_;
    // A piece of the file as last read, from windowStart_.
    mutable std::unique_ptr<char[]> window_;
    mutable std::uint64_t windowStart_ = 0;
    mutable std::size_t windowSize_ = 0;
    mutable Sink sink_;
    mutable std::string out_;  // converted bytes not yet handed to the sink
    mutable std::size_t nextLine_ = 0;
    mutable bool oddByteOut_ = false;  // the file's last odd byte was the last one appended
    mutable std::u16string units_;     // conversion buffers
    mutable std::string bytes_;
};

}  // namespace quimbalet
