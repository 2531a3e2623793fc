// An INI file stored in UTF-16 LE (it starts with the mark FF FE), as the profile store works on
// it: its text in the ANSI code page, line for line, and the way back to the file's own bytes.
// Lines the store hands back as they were read come out as the file had them, unit for unit,
// even characters the code page cannot hold; any other text is converted to UTF-16 LE.
//
// None of the text is kept: the file is converted a window of whole lines at a time, once as it
// is read and again whenever the store asks for a place of it, starting from the nearest place
// it knows the file's offset of (the starts of the sections and of their lines, noted as the
// headers were read, and the lines of the window). The store asks in the file's order as a run
// updates it, so each pass converts each unit once.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ByteSource.h"
#include "ProfileFileText.h"
#include "platform/LargeBlock.h"

namespace quimbalet {

class Utf16Text final : public ProfileFileText {
public:
    // The mark that starts such a file, and whether a file of these bytes starts with it.
    static constexpr std::string_view Mark = "\xFF\xFE";
    static bool Marks(std::string_view file) { return file.starts_with(Mark); }
    // The size of the pieces the file is read in.
    static constexpr std::size_t Piece = std::size_t{1} << 18;

    // Reads the file through `file`, which starts with the mark, `piece` bytes at a time (an
    // even number, 8 or more). `file` must outlive the object, and give the same bytes again or
    // throw. CR, LF and CRLF end lines as in any INI file; a last odd byte counts as a unit of
    // its own.
    explicit Utf16Text(ByteSource& file, std::size_t piece = Piece);
    ~Utf16Text() override;

    void Read(const Visit& visit) override;
    // Also notes where the header line `part` and the line after it start in the file.
    std::string_view Keep(std::string_view part, BlockArena& arena) override;
    std::uint32_t Size() const override { return textSize_; }
    std::string_view Peek(TextPlace place) override;
    // Held in an arena of the object's own, which keeps what the exactness of the copy needs.
    std::string_view Hold(TextPlace place, BlockArena& arena) override;
    // Whether `part` holds only characters that come back from the code page as the file has
    // them: a name is compared as Windows compares it, in UTF-16, so a name with a look-alike or
    // a "?" in the code page is none that can be asked for.
    bool Exact(std::string_view part) const override;
    bool Utf16() const override { return true; }

    // The mark, then the file's own bytes for each place (and CR LF in UTF-16 for the two that
    // follow the text), each written piece converted line by line. When the file ends in an
    // odd byte and text follows it, the byte is made a whole unit first.
    void Begin(Sink sink) override;
    void Original(TextPlace place) override;
    void Written(std::string_view piece) override;
    void End() override;

private:
    class UnitCodes;
    class Converting;
    struct LineStart {
        std::uint32_t text;  // in the text
        std::uint32_t file;  // in the file
    };

    // Makes the window the text of the whole lines from `from` on, at least `wanted` bytes of
    // it or up to the end of the file.
    void Convert(LineStart from, std::size_t wanted);
    // The first line start of the window at or after `text`, or lines_.end().
    std::vector<LineStart>::const_iterator WindowLine(std::uint32_t text) const;
    // The nearest place known at or before `offset` in the text.
    LineStart KnownBefore(std::uint32_t offset) const;
    // Where in the file the line that starts at `offset` in the text starts, converting what
    // it must; false when no line starts there.
    bool FileOffsetOf(std::uint32_t offset, std::uint32_t& file);
    // Reads the file from `offset` into the piece buffer, up to a piece; returns how much it got.
    std::size_t Fill(std::uint64_t offset);
    // Hands the file's bytes from `begin` to `end` to the sink.
    void SinkFileBytes(std::uint64_t begin, std::uint64_t end);
    void AppendConverted(std::string_view piece, std::string& out);
    // Appends to the window at `length` the code page bytes of `units`, noting those of
    // characters that do not come back as themselves.
    void AppendRun(std::u16string_view units, std::size_t& length);
    std::string_view Window() const { return std::string_view(window_.get(), windowLength_); }
    void Flush();
    // Whether the part of the window from `start` (in the window) on for `size` bytes holds
    // a character that does not come back as itself.
    bool WindowInexact(std::size_t start, std::size_t size) const;

    ByteSource* file_;
    std::size_t piece_ = Piece;
    std::unique_ptr<UnitCodes> codes_;
    std::uint32_t fileSize_ = 0;
    std::uint32_t textSize_ = 0;
    // The window: the text of whole lines from textStart_, CR LF after it where it ends the
    // file; where each of its lines starts, then where it ends; and where in it (from its
    // start) each character that does not come back as itself starts, in order.
    std::unique_ptr<char[]> window_;
    std::size_t windowCapacity_ = 0;
    std::size_t windowLength_ = 0;
    std::uint32_t textStart_ = 0;
    bool windowEndsText_ = false;
    std::vector<LineStart> lines_;
    mutable std::size_t lineCursor_ = 0;  // where WindowLine() found the last line
    std::vector<std::uint32_t> inexact_;
    // Places noted as the headers were read, in order.
    std::vector<LineStart> known_;
    // Copies handed out by Hold(), and where in them each inexact character starts.
    BlockArena held_;
    std::set<const char*> heldInexact_;
    // A piece of the file as last read, from pieceStart_.
    std::unique_ptr<char[]> pieceBytes_;
    std::uint64_t pieceStart_ = 0;
    std::size_t pieceSize_ = 0;
    // Writing out.
    std::string out_;          // converted bytes not yet handed to the sink
    bool oddByteOut_ = false;  // the file's last odd byte was the last one appended
    std::u16string units_;     // conversion buffers
    std::string bytes_;
    // Converted bytes are gathered so that the sink gets a few large pieces.
    static constexpr std::size_t Gathered = std::size_t{1} << 16;
};

}  // namespace quimbalet
