// An INI file stored in UTF-16 LE; see Utf16Text.h.
#include "Utf16Text.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <stdexcept>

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

std::size_t Utf16Text::Fill(std::uint64_t offset) {
    if (!pieceBytes_) pieceBytes_ = std::make_unique<char[]>(piece_);
    const std::size_t filled = ReadFully(*file_, static_cast<std::int64_t>(offset), pieceBytes_.get(), piece_);
    pieceStart_ = offset;
    pieceSize_ = filled;
    return filled;
}

// One conversion of whole lines of the file into the window, piece by piece of the file. Each
// piece is converted line by line; a line's units are converted until its end or the piece's,
// four ASCII units at a time where they can be, each other character once (UnitCodes),
// surrogates in runs.
class Utf16Text::Converting {
public:
    Converting(Utf16Text& into, LineStart from, std::size_t wanted)
        : into_(into), codes_(*into.codes_), start_(from.file), wanted_(wanted) {
        into_.windowLength_ = 0;
        into_.lines_.clear();
        into_.lineCursor_ = 0;
        into_.inexact_.clear();
        into_.textStart_ = from.text;
        into_.windowEndsText_ = false;
    }

    void Run() {
        assert(into_.piece_ >= 8 && into_.piece_ % 2 == 0);
        for (;;) {
            // The piece read last may hold where this one starts already.
            const bool held = start_ >= into_.pieceStart_ && start_ < into_.pieceStart_ + into_.pieceSize_;
            if (!held) into_.Fill(start_);
            const auto skip = static_cast<std::size_t>(start_ - into_.pieceStart_);
            const std::size_t size = into_.pieceSize_ - skip;
            if (start_ == 0 && !Marks(std::string_view(into_.pieceBytes_.get(), into_.pieceSize_)))
                throw std::logic_error("a file in UTF-16 lost its mark");
            MakeRoom(size);
            bytes_ = reinterpret_cast<const unsigned char*>(into_.pieceBytes_.get()) + skip;
            size_ = size;
            if (ConvertPiece()) return;
            start_ += size;
            // Only the file's last piece is short.
            if (into_.pieceSize_ < into_.piece_) return Finish();
        }
    }

private:
    // Room for a piece of `size` bytes, the surrogates carried over from the last one, and CR LF.
    // Places in the text and in the file are kept in 32 bits: a file whose would not fit is too
    // large to be read.
    void MakeRoom(std::size_t size) {
        // A unit takes two bytes of the file and gives at most two of text in a double-byte
        // code page, three in UTF-8 (which Windows allows as the ANSI code page); a last odd
        // byte one and as many.
        const std::size_t needed = into_.windowLength_ + into_.units_.size() * 3 + size + size / 2 + 4;
        if (into_.textStart_ + needed >= UINT32_MAX || start_ + size >= UINT32_MAX)
            throw std::length_error("UTF-16 file too large");
        if (needed <= into_.windowCapacity_) return;
        const std::size_t capacity = std::max(into_.windowCapacity_ * 2, needed);
        auto grown = std::make_unique<char[]>(capacity);
        if (into_.windowLength_ > 0) std::memcpy(grown.get(), into_.window_.get(), into_.windowLength_);
        into_.window_ = std::move(grown);
        into_.windowCapacity_ = capacity;
    }

    // Converts the piece, or up to where a line starts once the window holds what is wanted:
    // returns true when it stopped there.
    bool ConvertPiece() {
        std::size_t offset = start_ == 0 ? Mark.size() : 0;
        // An LF that ends the line the last piece ended with a CR.
        if (afterCr_ && offset < size_ && UnitAt(offset) == LF) {
            into_.window_.get()[into_.windowLength_++] = '\n';
            offset += 2;
        }
        afterCr_ = false;
        while (offset < size_) {
            if (!lineOpen_) {
                const LineStart here{into_.textStart_ + static_cast<std::uint32_t>(into_.windowLength_),
                                     static_cast<std::uint32_t>(start_ + offset)};
                into_.lines_.push_back(here);
                if (into_.windowLength_ >= wanted_) return true;  // the window's end
                lineOpen_ = true;
            }
            offset = ConvertToLineEnd(offset);
            if (offset < size_) offset = TakeLineEnd(offset);
        }
        return false;
    }

    // The end of the file: CR LF follow the window's text.
    void Finish() {
        ConvertRun(into_.windowLength_);
        into_.lines_.push_back(
            {into_.textStart_ + static_cast<std::uint32_t>(into_.windowLength_), static_cast<std::uint32_t>(start_)});
        into_.window_.get()[into_.windowLength_] = '\r';
        into_.window_.get()[into_.windowLength_ + 1] = '\n';
        into_.windowEndsText_ = true;
    }

    // A last odd byte (the file's: only the last piece is short) is the low half of a unit.
    char16_t UnitAt(std::size_t offset) const {
        return static_cast<char16_t>(bytes_[offset] | (offset + 1 < size_ ? bytes_[offset + 1] << 8 : 0));
    }

    // Converts the units from `offset` up to a line end or the piece's end; returns where it
    // stopped. The window's length is kept in a local meanwhile: a write through `text` could
    // be taken to change a member.
    std::size_t ConvertToLineEnd(std::size_t offset) {
        char* const text = into_.window_.get();
        std::size_t length = into_.windowLength_;
        while (offset < size_) {
            if (TakeFourAscii(offset, text, length)) continue;
            const char16_t unit = UnitAt(offset);
            if (unit == CR || unit == LF) break;
            offset += 2;
            TakeUnit(unit, text, length);
        }
        into_.windowLength_ = length;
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
        ConvertRun(length);
        if (unit < 0x80) {
            text[length++] = static_cast<char>(unit);
            return;
        }
        const UnitCodes::Code& code = codes_.Of(unit);
        if (code.size == 0) {
            into_.AppendRun(std::u16string_view(&unit, 1), length);
            return;
        }
        if (!code.exact) into_.inexact_.push_back(static_cast<std::uint32_t>(length));
        std::memcpy(text + length, code.bytes, code.size);
        length += code.size;
    }

    // The line end at `offset` (CR, LF, or CR LF, whose LF may come in the next piece).
    std::size_t TakeLineEnd(std::size_t offset) {
        char* const text = into_.window_.get();
        const char16_t unit = UnitAt(offset);
        ConvertRun(into_.windowLength_);
        text[into_.windowLength_++] = static_cast<char>(unit);
        offset += 2;
        lineOpen_ = false;
        if (unit == CR) {
            if (offset < size_ && UnitAt(offset) == LF) {
                text[into_.windowLength_++] = '\n';
                offset += 2;
            } else if (offset == size_) {
                afterCr_ = true;
            }
        }
        return offset;
    }

    void ConvertRun(std::size_t& length) {
        if (into_.units_.empty()) return;
        into_.AppendRun(into_.units_, length);
        into_.units_.clear();
    }

    Utf16Text& into_;
    UnitCodes& codes_;
    std::uint64_t start_;                   // of the piece in the file
    std::size_t wanted_;                    // bytes of text
    const unsigned char* bytes_ = nullptr;  // the piece
    std::size_t size_ = 0;
    bool lineOpen_ = false;  // a line has started and not ended
    bool afterCr_ = false;   // the last piece ended in CR, which an LF may follow
};

Utf16Text::Utf16Text(ByteSource& file, std::size_t piece)
    : file_(&file), piece_(piece), codes_(std::make_unique<UnitCodes>()) {}

void Utf16Text::Convert(LineStart from, std::size_t wanted) {
    Converting(*this, from, wanted).Run();
    units_.clear();
}

void Utf16Text::AppendRun(std::u16string_view units, std::size_t& length) {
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
    std::memcpy(window_.get() + length, bytes_.data(), bytes_.size());
    length += bytes_.size();
}

void Utf16Text::Read(const Visit& visit) {
    // A piece of text at a time, each from the line where the last one ended.
    LineStart from{0, 0};
    for (;;) {
        Convert(from, piece_);
        if (windowLength_ > 0) visit(Window(), textStart_);
        if (windowEndsText_) break;
        from = lines_.back();
    }
    textSize_ = lines_.back().text;
    fileSize_ = lines_.back().file;
}

namespace {

// The first line start in `lines` (ordered by their place in the text) at or after `text`.
template <typename Lines>
auto FindLine(const Lines& lines, std::uint32_t text) {
    return std::lower_bound(lines.begin(), lines.end(), text,
                            [](const auto& line, std::uint32_t at) { return line.text < at; });
}

}  // namespace

std::vector<Utf16Text::LineStart>::const_iterator Utf16Text::WindowLine(std::uint32_t text) const {
    // The places asked for come in the file's order: from the line found last, in steps that
    // double, then a binary search.
    std::size_t low = lineCursor_ < lines_.size() && lines_[lineCursor_].text <= text ? lineCursor_ : 0;
    std::size_t step = 1;
    while (low + step < lines_.size() && lines_[low + step].text <= text) {
        low += step;
        step *= 2;
    }
    const auto end = lines_.begin() + static_cast<std::ptrdiff_t>(std::min(low + step + 1, lines_.size()));
    const auto found = std::lower_bound(lines_.begin() + static_cast<std::ptrdiff_t>(low), end, text,
                                        [](const LineStart& line, std::uint32_t at) { return line.text < at; });
    if (found != end) lineCursor_ = static_cast<std::size_t>(found - lines_.begin());
    return found == end ? lines_.end() : found;
}

std::string_view Utf16Text::Keep(std::string_view part, BlockArena& arena) {
    // A header line of the window, which starts a line, and the line after it.
    const auto start = textStart_ + static_cast<std::uint32_t>(part.data() - window_.get());
    for (const std::uint32_t at : {start, start + static_cast<std::uint32_t>(part.size())}) {
        const auto line = WindowLine(at);
        if (line != lines_.end() && line->text == at && (known_.empty() || known_.back().text < at))
            known_.push_back(*line);
    }
    char* copy = arena.Allocate(part.size());
    std::memcpy(copy, part.data(), part.size());
    return std::string_view(copy, part.size());
}

Utf16Text::LineStart Utf16Text::KnownBefore(std::uint32_t offset) const {
    LineStart best{0, 0};  // the file's start, before its mark
    const auto known = FindLine(known_, offset + 1);
    if (known != known_.begin()) best = known[-1];
    if (!lines_.empty() && lines_.front().text <= offset) {
        const auto line = FindLine(lines_, offset + 1);
        if (line != lines_.begin() && line[-1].text > best.text) best = line[-1];
    }
    return best;
}

std::string_view Utf16Text::Peek(TextPlace place) {
    const std::size_t end = std::size_t{place.offset} + place.size;
    const std::size_t windowEnd = textStart_ + windowLength_ + (windowEndsText_ ? 2 : 0);
    if (place.offset < textStart_ || end > windowEnd) {
        const LineStart from = KnownBefore(place.offset);
        Convert(from, std::max(end - from.text, piece_));
    }
    return std::string_view(window_.get() + (place.offset - textStart_), place.size);
}

std::string_view Utf16Text::Hold(TextPlace place, BlockArena&) {
    const std::string_view text = Peek(place);
    char* copy = held_.Allocate(text.size());
    std::memcpy(copy, text.data(), text.size());
    const std::size_t start = place.offset - textStart_;
    for (auto at = std::lower_bound(inexact_.begin(), inexact_.end(), start);
         at != inexact_.end() && *at < start + text.size(); ++at)
        heldInexact_.insert(copy + (*at - start));
    return std::string_view(copy, text.size());
}

bool Utf16Text::WindowInexact(std::size_t start, std::size_t size) const {
    const auto found = std::lower_bound(inexact_.begin(), inexact_.end(), start);
    return found != inexact_.end() && *found < start + size;
}

bool Utf16Text::Exact(std::string_view part) const {
    const char* const window = window_.get();
    if (window && part.data() >= window && part.data() <= window + windowLength_)
        return !WindowInexact(static_cast<std::size_t>(part.data() - window), part.size());
    const auto held = heldInexact_.lower_bound(part.data());
    return held == heldInexact_.end() || *held >= part.data() + part.size();
}

bool Utf16Text::FileOffsetOf(std::uint32_t offset, std::uint32_t& file) {
    if (offset == textSize_) {
        file = fileSize_;
        return true;
    }
    auto found = [&](const auto& lines, auto line) {
        if (line == lines.end() || line->text != offset) return false;
        file = line->file;
        return true;
    };
    if (found(lines_, WindowLine(offset)) || found(known_, FindLine(known_, offset))) return true;
    const LineStart from = KnownBefore(offset);
    Convert(from, std::max<std::size_t>(offset - from.text, piece_));
    return found(lines_, WindowLine(offset));
}

void Utf16Text::Begin(Sink sink) {
    sink_ = std::move(sink);
    out_.clear();
    out_ += Mark;
    oddByteOut_ = false;
}

void Utf16Text::End() {
    Flush();
    sink_ = nullptr;
}

void Utf16Text::Flush() {
    if (out_.empty()) return;
    sink_(out_.data(), out_.size());
    out_.clear();
}

void Utf16Text::Original(TextPlace place) {
    if (place.size == 0) return;
    const std::uint32_t start = place.offset;
    const std::uint32_t end = std::min<std::uint32_t>(start + place.size, textSize_);
    std::uint32_t first = 0, last = 0;
    if (!FileOffsetOf(start, first) || !FileOffsetOf(end, last)) {
        // No whole lines: converted as any text.
        const std::string_view text = Peek(place);
        return Written(std::string(text));
    }
    SinkFileBytes(first, last);
    if (last == fileSize_ && fileSize_ % 2 != 0) oddByteOut_ = true;
    // The line end taken in after the file's last line.
    if (start + place.size > textSize_) Written(std::string_view("\r\n").substr(0, start + place.size - textSize_));
}

void Utf16Text::SinkFileBytes(std::uint64_t begin, std::uint64_t end) {
    if (begin == end) return;
    Flush();
    while (begin < end) {
        if (begin < pieceStart_ || begin >= pieceStart_ + pieceSize_) {
            // The file gave these bytes when it was read: a source that has lost them fails.
            if (Fill(begin) == 0) throw std::logic_error("a file in UTF-16 lost bytes it was read with");
        }
        const auto part = static_cast<std::size_t>(std::min(end, pieceStart_ + pieceSize_) - begin);
        sink_(pieceBytes_.get() + (begin - pieceStart_), part);
        begin += part;
    }
}

void Utf16Text::Written(std::string_view piece) {
    if (piece.empty()) return;
    if (oddByteOut_) {
        out_ += '\0';
        oddByteOut_ = false;
    }
    AppendConverted(piece, out_);
    if (out_.size() >= Gathered) Flush();
}

void Utf16Text::AppendConverted(std::string_view piece, std::string& out) {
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
