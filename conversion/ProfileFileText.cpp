// The text of the file a profile store was read from; see ProfileFileText.h.
#include "ProfileFileText.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "Utf16Text.h"

namespace quimbalet {

namespace {

constexpr std::string_view LineEnd = "\r\n";

std::string_view CopyTo(BlockArena& arena, std::string_view bytes) {
    char* copy = arena.Allocate(bytes.size());
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    return std::string_view(copy, bytes.size());
}

// Where the last line ending in the first `size` bytes of `text` ends, or 0: after its LF, or
// after a CR that is not the last byte (an LF may follow it in the bytes to come).
std::size_t AfterLastLineEnd(const char* text, std::size_t size) {
    for (std::size_t end = size; end > 0; --end) {
        const char c = text[end - 1];
        if (c == '\n' || (c == '\r' && end < size)) return end;
    }
    return 0;
}

// A text in the code page, read from the file again whenever asked, through a window of the
// file that is read anew when a place lies outside it. The store asks in the file's order, as
// a run updates the file, so each pass over the file reads each byte once.
class InFile final : public ProfileFileText {
public:
    InFile(ByteSource& file, std::size_t piece)
        : file_(file), capacity_(piece), window_(std::make_unique<char[]>(piece + LineEnd.size())) {}

    void Read(const Visit& visit) override {
        std::uint64_t start = 0;  // where window_ starts in the file
        std::size_t held = 0;     // bytes of the file in window_
        for (;;) {
            const std::size_t got =
                file_.ReadAt(static_cast<std::int64_t>(start + held), window_.get() + held, capacity_ - held);
            held += got;
            if (start + held >= UINT32_MAX) throw std::length_error("profile file too large");
            if (got != 0 && held < capacity_) continue;
            // The window is full, or the file at its end: it is handed out up to its last
            // line end, and what follows starts the next window.
            const std::size_t cut = got == 0 ? held : AfterLastLineEnd(window_.get(), held);
            if (cut == 0 && got != 0) {
                Grow(held);  // a line longer than the window
                continue;
            }
            if (cut > 0) visit(std::string_view(window_.get(), cut), static_cast<std::uint32_t>(start));
            if (got == 0) {
                size_ = static_cast<std::uint32_t>(start + held);
                break;
            }
            std::memmove(window_.get(), window_.get() + cut, held - cut);
            start += cut;
            held -= cut;
        }
        windowSize_ = 0;  // what it holds is no window of the text
    }
    std::string_view Keep(std::string_view part, BlockArena& arena) override { return CopyTo(arena, part); }
    std::uint32_t Size() const override { return size_; }

    std::string_view Peek(TextPlace place) override {
        if (place.offset < windowStart_ || place.offset + place.size > windowStart_ + windowSize_) Fill(place);
        return std::string_view(window_.get() + (place.offset - windowStart_), place.size);
    }
    std::string_view Hold(TextPlace place, BlockArena& arena) override { return CopyTo(arena, Peek(place)); }

    void Original(TextPlace place) override {
        // A window at a time: a place may be much of the file.
        while (place.size > 0) {
            const std::uint32_t part = std::min<std::uint32_t>(place.size, static_cast<std::uint32_t>(capacity_));
            const std::string_view bytes = Peek(TextPlace{place.offset, part});
            sink_(bytes.data(), bytes.size());
            place.offset += part;
            place.size -= part;
        }
    }

private:
    // Makes room for `needed` bytes of the file, keeping the first `kept`.
    void Grow(std::size_t kept, std::size_t needed = 0) {
        const std::size_t capacity = std::max(needed, capacity_ * 2);
        auto window = std::make_unique<char[]>(capacity + LineEnd.size());
        if (kept > 0) std::memcpy(window.get(), window_.get(), kept);
        window_ = std::move(window);
        capacity_ = capacity;
    }

    // Reads the window anew from the start of `place`, which lies in the text or in the CR LF
    // after it: as much of the text as fits, and the CR LF when the text ends in it.
    void Fill(TextPlace place) {
        windowSize_ = 0;
        if (place.size > capacity_) Grow(0, place.size);
        const std::size_t wanted = std::min<std::size_t>(capacity_, size_ - std::min(place.offset, size_));
        std::size_t held = ReadFully(file_, place.offset, window_.get(), wanted);
        if (held < wanted) throw std::logic_error("a profile file lost bytes it was read with");
        if (place.offset + held == size_) {
            std::memcpy(window_.get() + held, LineEnd.data(), LineEnd.size());
            held += LineEnd.size();
        }
        windowStart_ = place.offset;
        windowSize_ = held;
    }

    ByteSource& file_;
    std::size_t capacity_;
    std::unique_ptr<char[]> window_;  // capacity_ bytes, and room for CR LF after them
    std::uint32_t windowStart_ = 0;
    std::size_t windowSize_ = 0;
    std::uint32_t size_ = 0;
};

bool StartsWithMark(ByteSource& file) {
    char start[Utf16Text::Mark.size()];
    return Utf16Text::Marks(std::string_view(start, ReadFully(file, 0, start, sizeof start)));
}

}  // namespace

std::unique_ptr<ProfileFileText> FileText(ByteSource& file, std::size_t piece) {
    if (StartsWithMark(file)) return std::make_unique<Utf16Text>(file, piece);
    return std::make_unique<InFile>(file, piece);
}

}  // namespace quimbalet
