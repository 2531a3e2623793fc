// The sections of an INI file in the file's own units, the bytes of the code page (char) or
// UTF-16 code units (char16_t), and the rules by which the profile store reads and writes them
// (ProfileStore.h states them). The file's text is read once and held as it is; a section is
// its header line and the lines after it, which lie in the text, and the lines a write has
// replaced or put in, kept beside them as patches. So a section read again costs its own
// units, in any order, and every line not written goes out as the file had it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "BlockArena.h"
#include "NameIndex.h"
#include "ProfileText.h"
#include "platform/LargeBlock.h"

namespace quimbalet {

template <typename Unit>
class ProfileSections {
public:
    using Units = profile::Text<Unit>;
    // Hands the file's bytes out: sink(data, size).
    using Sink = std::function<void(const char* data, std::size_t size)>;

    // The file's text: `size` units at `units`, in `block`, with room for a line end after
    // them. The first `mark` units (a UTF-16 file's byte order mark) come before any line.
    // `oddByte`: the file's last unit is the low half of one, its last byte.
    ProfileSections(LargeBlock block, const Unit* units, std::size_t size, std::size_t mark, bool oddByte);
    ProfileSections(ProfileSections&&) noexcept = default;
    ProfileSections& operator=(ProfileSections&&) = delete;

    // The value of `key` in `section` as a read gives it: up to a zero unit, trimmed, one pair
    // of matching quotes dropped; nothing when the section or key is missing.
    std::optional<Units> Read(Units section, Units key) const;
    // For each i in turn: writes firsts[i], then lasts[i], to keys[i] in `section`; a section
    // the file lacks is added in one piece. See ProfileStore::WriteSection.
    void WriteSection(Units section, std::span<const Units> keys, std::span<const Units> firsts,
                      std::span<const Units> lasts);

    // The names of the sections that lookups find, in the file's order.
    template <typename Visit>
    void ForEachSectionName(Visit&& visit) const {
        for (const Section& section : sections_)
            if (section.counts) visit(section.Name());
    }
    // The hand-out in steps of ProfileStore.h.
    void BeginWriteOut(Sink sink) { sink_ = std::move(sink); }
    template <typename Done>
    void WriteOutDone(Done&& done);
    void EndWriteOut();
    bool Changed() const { return changed_; }

private:
    // A line that a write replaced (the line at `offset` in the section's body) or put in
    // before the line at `offset`: what stands there, with its line end.
    struct Patch {
        static constexpr std::uint32_t Inserted = std::uint32_t{1} << 31;  // in sizeAndKind
        const Unit* line = nullptr;
        std::uint32_t offset = 0;
        std::uint32_t sizeAndKind = 0;  // the line's size, and Inserted for a line put in

        Units Line() const { return Units(line, sizeAndKind & ~Inserted); }
        bool IsInserted() const { return (sizeAndKind & Inserted) != 0; }
    };
    // The size of the line a patch replaced, in `body`.
    static std::uint32_t ReplacedSize(const Patch& patch, Units body) {
        return patch.IsInserted() ? 0 : static_cast<std::uint32_t>(profile::LineSize(body.substr(patch.offset)));
    }
    struct Section {
        // The header line, with its line end; the lines after it follow it. For the lines
        // before the first header, the mark of a UTF-16 file, or nothing.
        const Unit* header = nullptr;
        const Patch* patches = nullptr;  // in the body's order, in written_
        std::uint32_t headerSize = 0;
        std::uint32_t bodySize = 0;
        std::uint32_t patchCount = 0;
        bool counts = false;  // the first section of its name, which lookups find

        // Found in the header each time: a store holds one section for each of the file's.
        Units Name() const { return profile::HeaderName(Units(header, headerSize)).value_or(Units()); }
        Units Body() const { return Units(header + headerSize, bodySize); }
    };
    // A line of a section as it stands now: in the body at `offset` (`size` units) or put in
    // before the line there (`size` 0), and its text.
    struct Line {
        Units text;
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
    };

    void Load();
    Section& AddSection(Units header);
    static constexpr std::size_t NotFound = SIZE_MAX;
    std::size_t FindSection(Units name) const;
    // The lines of a section as they stand now, in order.
    void LinesOf(const Section& section, std::vector<Line>& lines) const;
    void WriteNewSection(Units name, std::span<const Units> keys, std::span<const Units> values);
    // Finds in lines_ the line of each key (found_), and returns the last line that is neither
    // blank nor a comment, or NotFound.
    std::size_t FindLines(std::span<const Units> keys);
    // Puts the lines of lines_ that differ from the body's, and those of added_ after the line
    // `content`, in place as the section's patches.
    void PutPatches(Section& section, std::size_t content);
    void WriteLines(Section& section, std::span<const Units> keys, std::span<const Units> firsts,
                    std::span<const Units> lasts);
    // The value of a key added by the writes of `first`, then `last`.
    static Units AddedValue(Units first, Units last);
    // The line `line` becomes through the writes of `first`, then `last`, to its key.
    Units InTurn(Units line, Units first, Units last);
    // Ends the file's last line, when it has no line end, with the CR LF that follow the text.
    void EndLastLine();
    const Unit* Copy(std::initializer_list<Units> parts, BlockArena& arena);
    void HandOut(std::size_t end);
    void Emit(const Unit* data, std::size_t size);
    void Flush();

    LargeBlock block_;
    Units text_;  // the whole file
    bool oddByte_;
    // The last line of the file has no line end: it is in the last section read.
    bool openLastLine_ = false;
    // The sections and the sections added; the lines written, which are given back once no
    // section not yet handed out holds any. On the heap, so that what points into them stays
    // valid when the object moves.
    std::unique_ptr<BlockArena> arena_ = std::make_unique<BlockArena>();
    std::unique_ptr<BlockArena> written_ = std::make_unique<BlockArena>();
    std::pmr::deque<Section> sections_{arena_.get()};  // [0]: the lines before the first header
    std::size_t fileSections_ = 0;                     // those read from the file
    NameIndex sectionIndex_;
    std::size_t lastSection_ = 0;  // the one written last
    bool changed_ = false;
    // Kept to spare allocations per write.
    std::vector<Line> lines_;
    std::vector<std::size_t> found_;
    std::vector<Units> added_;
    // Handing out.
    Sink sink_;
    std::size_t handedOut_ = 0;
    std::size_t holding_ = 0;    // sections not handed out with patches in written_
    Units pending_;              // units to go out next, gathered while they follow each other
    bool highHalfOwed_ = false;  // the file's odd last byte went out, and a unit follows it
};

template <typename Unit>
template <typename Done>
void ProfileSections<Unit>::WriteOutDone(Done&& done) {
    if (!changed_) return;
    std::size_t end = handedOut_;
    while (end <= lastSection_ && end + 1 < fileSections_ && (end == lastSection_ || done(sections_[end].Name())))
        ++end;
    if (end > handedOut_) HandOut(end);
}

}  // namespace quimbalet
