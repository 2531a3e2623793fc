// The text of the file a profile store was read from, which the store knows by places: an
// offset into the text and a size. The store asks for the bytes of a place when it needs them,
// and hands the file back, when it is written out, as the places of the text it keeps and the
// bytes of the lines it wrote. The text lies in the file itself, read again a window at a time
// whenever the store asks (through a ByteSource), so that what the store holds of an existing
// file does not grow with the file, of which an update writes a few lines here and there. A
// file in UTF-16 is converted to the code page a window of lines at a time, and its own units
// come back for the places of its text (Utf16Text.h).
//
// CR LF follow the text: a place that ends the text may take them in, to end the file's last
// line. Places are measured in 32 bits; a longer text cannot be read (std::length_error).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "BlockArena.h"
#include "ByteSource.h"

namespace quimbalet {

struct TextPlace {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

class ProfileFileText {
public:
    virtual ~ProfileFileText() = default;

    // The file's text, handed to `visit(piece, offset)` in pieces of whole lines from the
    // start, each at its offset in the text; called once, before anything else.
    using Visit = std::function<void(std::string_view piece, std::uint32_t offset)>;
    virtual void Read(const Visit& visit) = 0;
    // The bytes of `part` of a piece Read() handed out, valid as long as `arena` and this
    // object.
    virtual std::string_view Keep(std::string_view part, BlockArena& arena) = 0;
    // The size of the text that Read() handed out.
    virtual std::uint32_t Size() const = 0;

    // The bytes at `place`, valid until the next call of Peek, Hold or Original.
    virtual std::string_view Peek(TextPlace place) = 0;
    // The bytes at `place`, valid as long as `arena` and this object.
    virtual std::string_view Hold(TextPlace place, BlockArena& arena) = 0;
    // Whether `part`, which Peek() or Hold() gave or Read() handed out, holds only characters
    // that come back as the file has them (see Utf16Text::Exact); any other text is exact.
    virtual bool Exact(std::string_view) const { return true; }
    // Whether the file is held in UTF-16.
    virtual bool Utf16() const { return false; }

    // The file's bytes, handed to `sink(data, size)`: Begin(), then Original() for each place
    // of the text and Written() for each piece of other text, whole lines in the file's order,
    // then End(). One serialisation at a time.
    using Sink = std::function<void(const char* data, std::size_t size)>;
    virtual void Begin(Sink sink) { sink_ = std::move(sink); }
    virtual void Original(TextPlace place) = 0;
    virtual void Written(std::string_view bytes) { sink_(bytes.data(), bytes.size()); }
    virtual void End() {}

protected:
    Sink sink_;
};

// The text of an existing file read through `file`, `piece` bytes at a time (an even number, 8
// or more), and read again in windows of that size: a file in UTF-16 as Utf16Text reads it.
// `file` must outlive the object, and give the same bytes again or throw.
std::unique_ptr<ProfileFileText> FileText(ByteSource& file, std::size_t piece);

}  // namespace quimbalet
