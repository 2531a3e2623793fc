// An INI file stored in UTF-16 LE; see Utf16Text.h.
#include "Utf16Text.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <stdexcept>

#include "MemoryByteSource.h"
#include "platform/AnsiCodePage.h"

namespace quimbalet {

namespace {

constexpr char16_t CR = u'\r';
constexpr char16_t LF = u'\n';

void AppendUnit(char16_t unit, std::string& out) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
}

bool IsSurrogate(char16_t unit) { return unit >= 0xD800 && unit < 0xE000; }

// Four units of the file at a time, read as one little-endian word.
static_assert(std::endian::native == std::endian::little);
std::uint64_t LoadWord(const unsigned char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}
// The bits that are zero in four units that are all ASCII.
constexpr std::uint64_t HighBits = 0xFF80FF80FF80FF80;
// The low bytes of four ASCII units, as four bytes of text.
std::uint32_t PackAscii(std::uint64_t word) {
    return static_cast<std::uint32_t>((word & 0xFF) | (word >> 8 & 0xFF00) | (word >> 16 & 0xFF0000) |
                                      (word >> 24 & 0xFF000000));
}
bool HasByte(std::uint32_t four, std::uint8_t byte) {
    const std::uint32_t matched = four ^ (0x01010101u * byte);
    return ((matched - 0x01010101u) & ~matched & 0x80808080u) != 0;
}
bool HasLineEnd(std::uint32_t four) { return HasByte(four, '\r') || HasByte(four, '\n'); }

// Whether the code page bytes `bytes` of `unit` give it back.
bool GiveBack(char16_t unit, std::string_view bytes) {
    std::u16string back;
    AppendUtf16(bytes, back);
    return back.size() == 1 && back[0] == unit;
}

// A character the code page made a line end of would cut the line in two: it reads as "?".
void MaskLineEnds(char* begin, char* end) {
    std::replace_if(
        begin, end, [](char c) { return c == '\r' || c == '\n'; }, '?');
}

}  // namespace

// The code page converts a unit that is no surrogate the same alone as among others, and a
// file holds a few hundred such units over and over: each is converted, and checked to come
// back, once.
class Utf16Text::UnitCodes {
public:
    struct Code {
        char bytes[3];
        std::uint8_t size;  // 0: not known yet, or too long to be kept here
        bool exact;         // the unit comes back from these bytes as itself
    };

    const Code& Of(char16_t unit) {
        Code& code = codes_[unit];
        if (code.size != 0) return code;
        std::string bytes;
        AppendAnsi(std::u16string_view(&unit, 1), bytes);
        if (bytes.empty() || bytes.size() > sizeof code.bytes) return code;
        code.exact = GiveBack(unit, bytes);
        MaskLineEnds(bytes.data(), bytes.data() + bytes.size());
        std::memcpy(code.bytes, bytes.data(), bytes.size());
        code.size = static_cast<std::uint8_t>(bytes.size());
        return code;
    }

private:
    std::vector<Code> codes_ = std::vector<Code>(0x10000);
};

Utf16Text::~Utf16Text() = default;

std::size_t Utf16Text::Fill(std::uint64_t offset) const {
    if (!window_) window_ = std::make_unique<char[]>(piece_);
    std::size_t filled = 0;
    while (filled < piece_) {
        const std::size_t got =
            file_->ReadAt(static_cast<std::int64_t>(offset + filled), window_.get() + filled, piece_ - filled);
        if (got == 0) break;
        filled += got;
    }
    windowStart_ = offset;
    windowSize_ = filled;
    return filled;
}

// One reading of the file, piece by piece, into the object's text and line table. Each piece is
// converted line by line; a line's units are converted until its end or the piece's, four ASCII
// units at a time where they can be, each other character once (UnitCodes), surrogates in runs.
class Utf16Text::Reading {
public:
    explicit Reading(Utf16Text& into) : into_(into) {}

    void ReadAll() {
        assert(into_.piece_ >= 8 && into_.piece_ % 2 == 0);
        // A unit takes two bytes of the file and gives at most two of text in a double-byte
        // code page, three in UTF-8 (which Windows allows as the ANSI code page); a last odd
        // byte one and as many. The text grows should the file have grown since it was opened.
        const auto expected = static_cast<std::size_t>(std::max<std::int64_t>(into_.file_->Size(), 0));
        capacity_ = expected + expected / 2 + 4;
        into_.text_ = AllocateLargeBlock(capacity_);
        into_.lines_.reserve(expected / 32 + 2);
        for (;;) {
            const std::size_t size = into_.Fill(start_);
            assert(start_ != 0 || Marks(std::string_view(into_.window_.get(), size)));
            MakeRoom(size);
            ConvertPiece(size);
            start_ += size;
            if (size < into_.piece_) break;
        }
        ConvertRun(into_.text_.get(), length_);
        into_.fileSize_ = start_;
        into_.textSize_ = length_;
        into_.lines_.push_back({static_cast<std::uint32_t>(length_), static_cast<std::uint32_t>(start_)});
        into_.text_.get()[length_] = '\r';
        into_.text_.get()[length_ + 1] = '\n';
        into_.units_ = std::u16string();
        into_.bytes_ = std::string();
    }

private:
    // Room for a piece of `size` bytes, the surrogates carried over from the last one, and CR LF.
    // Places in the text and in the file are kept in 32 bits: a file whose would not fit is too
    // large to be read.
    void MakeRoom(std::size_t size) {
        const std::size_t needed = length_ + into_.units_.size() * 3 + size + size / 2 + 4;
        if (needed >= UINT32_MAX || start_ + size >= UINT32_MAX) throw std::length_error("UTF-16 file too large");
        if (needed <= capacity_) return;
        capacity_ = std::max(capacity_ * 2, needed);
        LargeBlock grown = AllocateLargeBlock(capacity_);
        std::memcpy(grown.get(), into_.text_.get(), length_);
        into_.text_ = std::move(grown);
    }

    void ConvertPiece(std::size_t size) {
        bytes_ = reinterpret_cast<const unsigned char*>(into_.window_.get());
        size_ = size;
        std::size_t offset = start_ == 0 ? Mark.size() : 0;
        // An LF that ends the line the last piece ended with a CR.
        if (afterCr_ && offset < size && UnitAt(offset) == LF) {
            into_.text_.get()[length_++] = '\n';
            offset += 2;
        }
        afterCr_ = false;
        while (offset < size) {
            if (!lineOpen_) {
                into_.lines_.push_back(
                    {static_cast<std::uint32_t>(length_), static_cast<std::uint32_t>(start_ + offset)});
                lineOpen_ = true;
            }
            offset = ConvertToLineEnd(offset);
            if (offset < size) offset = TakeLineEnd(offset);
        }
    }

    // A last odd byte (the file's: only the last piece is short) is the low half of a unit.
    char16_t UnitAt(std::size_t offset) const {
        return static_cast<char16_t>(bytes_[offset] | (offset + 1 < size_ ? bytes_[offset + 1] << 8 : 0));
    }

    // Converts the units from `offset` up to a line end or the piece's end; returns where it
    // stopped. The text's place is kept in a local meanwhile: a write through `text` could be
    // taken to change a member.
    std::size_t ConvertToLineEnd(std::size_t offset) {
        char* const text = into_.text_.get();
        std::size_t length = length_;
        while (offset < size_) {
            if (TakeFourAscii(offset, text, length)) continue;
            const char16_t unit = UnitAt(offset);
            if (unit == CR || unit == LF) break;
            offset += 2;
            TakeUnit(unit, text, length);
        }
        length_ = length;
        return offset;
    }

    // Four ASCII units at a time, none a line end: ASCII is itself in every ANSI code page.
    bool TakeFourAscii(std::size_t& offset, char* text, std::size_t& length) const {
        if (size_ - offset < 8 || !into_.units_.empty()) return false;
        const std::uint64_t word = LoadWord(bytes_ + offset);
        if ((word & HighBits) != 0) return false;
        const std::uint32_t four = PackAscii(word);
        if (HasLineEnd(four)) return false;
        std::memcpy(text + length, &four, 4);
        length += 4;
        offset += 8;
        return true;
    }

    void TakeUnit(char16_t unit, char* text, std::size_t& length) {
        // Surrogates are converted in runs, a pair being one character in some code pages.
        if (IsSurrogate(unit)) {
            into_.units_ += unit;
            return;
        }
        ConvertRun(text, length);
        if (unit < 0x80) {
            text[length++] = static_cast<char>(unit);
            return;
        }
        const UnitCodes::Code& code = codes_.Of(unit);
        if (code.size == 0) {
            into_.AppendRun(std::u16string_view(&unit, 1), text, length);
            return;
        }
        if (!code.exact) into_.inexact_.push_back(static_cast<std::uint32_t>(length));
        std::memcpy(text + length, code.bytes, code.size);
        length += code.size;
    }

    // The line end at `offset` (CR, LF, or CR LF, whose LF may come in the next piece).
    std::size_t TakeLineEnd(std::size_t offset) {
        char* const text = into_.text_.get();
        const char16_t unit = UnitAt(offset);
        ConvertRun(text, length_);
        text[length_++] = static_cast<char>(unit);
        offset += 2;
        lineOpen_ = false;
        if (unit == CR) {
            if (offset < size_ && UnitAt(offset) == LF) {
                text[length_++] = '\n';
                offset += 2;
            } else if (offset == size_) {
                afterCr_ = true;
            }
        }
        return offset;
    }

    void ConvertRun(char* text, std::size_t& length) {
        if (into_.units_.empty()) return;
        into_.AppendRun(into_.units_, text, length);
        into_.units_.clear();
    }

    Utf16Text& into_;
    UnitCodes codes_;
    std::size_t capacity_ = 0;
    std::size_t length_ = 0;                // of the text so far
    std::uint64_t start_ = 0;               // of the piece in the file
    const unsigned char* bytes_ = nullptr;  // the piece
    std::size_t size_ = 0;
    bool lineOpen_ = false;  // a line has started and not ended
    bool afterCr_ = false;   // the last piece ended in CR, which an LF may follow
};

Utf16Text::Utf16Text(ByteSource& file, std::size_t piece) : file_(&file), piece_(piece) { Reading(*this).ReadAll(); }

Utf16Text::Utf16Text(LargeBlock file, std::size_t size)
    : ownBytes_(std::move(file)),
      ownFile_(std::make_unique<MemoryByteSource>(std::string_view(ownBytes_.get(), size))),
      file_(ownFile_.get()) {
    Reading(*this).ReadAll();
}

void Utf16Text::AppendRun(std::u16string_view units, char* text, std::size_t& length) {
    bytes_.clear();
    AppendAnsi(units, bytes_);
    std::u16string back;
    AppendUtf16(bytes_, back);
    if (back != units) {
        // Some character does not come back as itself (a look-alike, a "?"): found one by
        // one, so that no name holding it is taken for another.
        bytes_.clear();
        for (const char16_t unit : units) {
            const std::size_t start = bytes_.size();
            AppendAnsi(std::u16string_view(&unit, 1), bytes_);
            if (!GiveBack(unit, std::string_view(bytes_).substr(start)))
                inexact_.push_back(static_cast<std::uint32_t>(length + start));
        }
    }
    MaskLineEnds(bytes_.data(), bytes_.data() + bytes_.size());
    std::memcpy(text + length, bytes_.data(), bytes_.size());
    length += bytes_.size();
}

std::size_t Utf16Text::LineAt(std::size_t offset) const {
    // From the line the last piece ended at, steps that double, then a binary search.
    std::size_t low = nextLine_ < lines_.size() && lines_[nextLine_].text <= offset ? nextLine_ : 0;
    std::size_t step = 1;
    while (low + step < lines_.size() && lines_[low + step].text < offset) {
        low += step;
        step *= 2;
    }
    const auto end = lines_.begin() + static_cast<std::ptrdiff_t>(std::min(low + step + 1, lines_.size()));
    const auto found = std::lower_bound(lines_.begin() + static_cast<std::ptrdiff_t>(low), end, offset,
                                        [](const LineStart& line, std::size_t at) { return line.text < at; });
    if (found == end || found->text != offset) return NotALine;
    nextLine_ = static_cast<std::size_t>(found - lines_.begin());
    return nextLine_;
}

bool Utf16Text::Exact(std::string_view part) const {
    if (inexact_.empty()) return true;
    const char* const text = text_.get();
    if (part.data() < text || part.data() > text + textSize_) return true;
    const auto start = static_cast<std::uint32_t>(part.data() - text);
    const auto found = std::lower_bound(inexact_.begin(), inexact_.end(), start);
    return found == inexact_.end() || *found >= start + part.size();
}

void Utf16Text::Begin(Sink sink) const {
    sink_ = std::move(sink);
    out_.clear();
    out_ += Mark;
    nextLine_ = 0;
    oddByteOut_ = false;
}

void Utf16Text::End() const {
    Flush();
    sink_ = nullptr;
}

void Utf16Text::Flush() const {
    if (out_.empty()) return;
    sink_(out_.data(), out_.size());
    out_.clear();
}

void Utf16Text::Append(std::string_view piece) const {
    if (piece.empty()) return;
    const char* text = text_.get();
    if (piece.data() < text || piece.data() >= text + textSize_ + 2) return AppendWritten(piece);
    const std::size_t start = static_cast<std::size_t>(piece.data() - text);
    const std::size_t end = std::min(start + piece.size(), textSize_);
    const std::size_t first = LineAt(start), last = LineAt(end);
    if (first == NotALine || last == NotALine) return AppendWritten(piece);
    SinkFileBytes(lines_[first].file, lines_[last].file);
    if (lines_[last].file == fileSize_ && fileSize_ % 2 != 0) oddByteOut_ = true;
    // The line end taken in after the file's last line.
    if (start + piece.size() > textSize_)
        AppendWritten(std::string_view(text + textSize_, start + piece.size() - textSize_));
}

void Utf16Text::SinkFileBytes(std::uint64_t begin, std::uint64_t end) const {
    if (begin == end) return;
    Flush();
    while (begin < end) {
        if (begin < windowStart_ || begin >= windowStart_ + windowSize_) {
            // The file gave these bytes when it was read: a source that has lost them fails.
            if (Fill(begin) == 0) throw std::logic_error("a file in UTF-16 lost bytes it was read with");
        }
        const auto part = static_cast<std::size_t>(std::min(end, windowStart_ + windowSize_) - begin);
        sink_(window_.get() + (begin - windowStart_), part);
        begin += part;
    }
}

void Utf16Text::AppendWritten(std::string_view piece) const {
    if (oddByteOut_) {
        out_ += '\0';
        oddByteOut_ = false;
    }
    AppendConverted(piece, out_);
    if (out_.size() >= Gathered) Flush();
}

void Utf16Text::AppendConverted(std::string_view piece, std::string& out) const {
    // The profile functions convert a section name, a key and a value each on its own: a lead
    // byte at the end of one must not take the "]" or "=" after it.
    auto convert = [&](std::string_view text) {
        units_.clear();
        AppendUtf16(text, units_);
        for (const char16_t unit : units_) AppendUnit(unit, out);
    };
    while (!piece.empty()) {
        const std::size_t end = std::min(piece.find_first_of("\r\n"), piece.size());
        const std::string_view line = piece.substr(0, end);
        const std::size_t equals = line.find('=');
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            AppendUnit(u'[', out);
            convert(line.substr(1, line.size() - 2));
            AppendUnit(u']', out);
        } else if (equals != std::string_view::npos) {
            convert(line.substr(0, equals));
            AppendUnit(u'=', out);
            convert(line.substr(equals + 1));
        } else {
            convert(line);
        }
        piece.remove_prefix(end);
        if (piece.empty()) break;
        AppendUnit(static_cast<unsigned char>(piece.front()), out);
        piece.remove_prefix(1);
    }
}

}  // namespace quimbalet
