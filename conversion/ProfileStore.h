// An INI file held in memory, read and updated the way the Windows profile functions
// (GetPrivateProfileString / WritePrivateProfileString) treat it on Windows itself, where
// Wine, which our contract test runs them under, does otherwise (docs/code-page.md and the
// contract test name the evidence):
//
// - CR, LF and CRLF each end a line.
// - A file that starts with the UTF-16 LE mark (FF FE) is held in UTF-16: it reads as the ANSI
//   code page has it, and written lines go back to the file in UTF-16 LE, while every line not
//   written keeps its units, also those of characters the code page cannot hold (Utf16Text.h).
//   A file of only the mark gets a line end before its first section. Any other file is
//   bytes: a UTF-8 byte order mark is part of the first line, so that a header there is none
//   (as Windows reads the page file; the settings reader skips the mark before it hands the
//   file over), and a UTF-16 BE mark is two bytes like any other.
// - Blanks are spaces, tabs and vertical tabs.
// - A section header is "[" after any blanks, its name up to the first "]" (not the second
//   byte of a Shift-JIS character) or, with none, to the end of the line, trimmed; the rest
//   of the line is ignored. A comment is a line that starts with ";" after any blanks. Any
//   other line with an "=" is a key line: split at the first "=", blanks around name and
//   value ignored. A line without "=" is no key. Lines before the first header belong to no
//   section that can be looked up.
// - Section and key names match without regard to ASCII case, and otherwise exactly: in a
//   file in UTF-16 a name with a character the code page does not hold (which it would give
//   as "?" or a look-alike) is found by no name. With duplicates, the first section and,
//   within it, the first key are the ones read and written.
// - Reading a value drops one pair of matching quotes ("…" or '…') around it and ends it at a
//   zero byte.
// - Writing replaces a key's value where it stands, keeping the file's spelling of its name;
//   a new key goes after the last line of its section that is neither blank nor a comment (so
//   the comments and blank lines that end a section stay below it), a new section at the end
//   of the file. Writing the value a key already has changes nothing. Written lines end in
//   CRLF; every line not written stays byte for byte.
// - Names and values are code page bytes, stored as the ANSI functions store them: each taken
//   to UTF-16 and back (AppendAsStored in platform/AnsiCodePage.h), which keeps valid Shift-JIS as it
//   is, drops a lead byte at the end and makes a pair that is no character 81 45. A written
//   value ends at its first zero byte, and after that round trip at its first CR or LF, so
//   that no value can add lines, keys or sections to the file. A file in UTF-16 gets them
//   converted each on its own, as the profile functions do.
//
// Lookups go through hash indexes of names (NameIndex.h), so the cost of a write does not grow
// with the size of the file.
// The store knows the existing file's lines by places in its text (ProfileFileText.h): a file
// read through a ByteSource (in the code page or in UTF-16) is read again, a window at a time,
// when a section is written and when the result is written out, so that what the store holds
// does not grow with the file. A section's lines stay one piece of text, as read or as added whole, until a key in
// it is looked up: the usual run adds sections and never looks into them again. A section
// rewritten in place by WriteSectionInTurn (the usual update) stays so too, with its replaced
// lines kept beside the text, until it is handed out (BeginWriteOut).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "BlockArena.h"
#include "NameIndex.h"
#include "ProfileFileText.h"
#include "Utf16Text.h"
#include "WrittenText.h"
#include "platform/LargeBlock.h"

namespace quimbalet {

class ProfileStore {
public:
    ProfileStore();
    // A store holding the lines of an existing file, whose bytes are copied.
    explicit ProfileStore(std::string_view content);
    // A store of the lines of an existing file read through `file`, `piece` bytes at a time (an
    // even number, 8 or more), which is read again as the store needs its lines and when it is
    // serialised: it must outlive the store, and give the same bytes again or throw. The store
    // keeps only places in it; see ProfileFileText.h.
    explicit ProfileStore(ByteSource& file, std::size_t piece = Utf16Text::Piece);
    ~ProfileStore();
    ProfileStore(ProfileStore&&) noexcept;
    // Not assignable: the sections must go before the memory that holds their lines.
    ProfileStore& operator=(ProfileStore&&) = delete;

    // The value of `key` in `section`, or nothing when the section or key is missing.
    std::optional<std::string> ReadString(std::string_view section, std::string_view key) const;

    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    // The same as WriteString(section, key, first) followed by WriteString(section, key, last),
    // with one lookup and nothing stored for the value in between.
    void WriteInTurn(std::string_view section, std::string_view key, std::string_view first, std::string_view last);
    // When the file has no section of that name, adds it in one piece with keys[i] = values[i]
    // in order, the same bytes as WriteString(section, keys[i], values[i]) for each i in turn,
    // and returns true. Otherwise changes nothing and returns false. There must be at least one
    // key, and the keys must be plain ASCII names: no "=", no blanks around them, no ";" first,
    // no two alike in any case. The values are as a write leaves them (WrittenText.h).
    bool WriteNewSection(std::string_view section, std::span<const std::string_view> keys,
                         std::span<const WrittenText> values);
    // Appends to `text` the bytes WriteNewSection gives that section in a file that does not
    // have it and ends with a line end: what a file written section by section is made of.
    static void AppendNewSection(std::string_view section, std::span<const std::string_view> keys,
                                 std::span<const WrittenText> values, std::string& text);

    // When the file's section of that name is made of one key line for each of `keys`, in
    // order, and nothing else, does WriteInTurn(section, keys[i], firsts[i], lasts[i]) for each
    // i in turn, without looking the keys up, and returns true. Otherwise changes nothing and
    // returns false. The keys are plain ASCII names as for WriteNewSection.
    // The values are as a write leaves them (WrittenText.h).
    bool WriteSectionInTurn(std::string_view section, std::span<const std::string_view> keys,
                            std::span<const WrittenText> firsts, std::span<const WrittenText> lasts);

    // Calls `visit(name)` for each section that lookups find (the first of each name), in the
    // order of the file.
    template <typename Visit>
    void ForEachSectionName(Visit&& visit) const {
        for (const auto& section : sections_)
            if (section.counts) visit(section.name);
    }

    // The file's bytes, handed to `sink(data, size)` piece by piece; one serialisation at a
    // time, and none once a hand-out in steps began.
    template <typename Sink>
    void Serialize(Sink&& sink) const;
    // The file's bytes handed out in steps as they are written: BeginWriteOut(sink) names the
    // sink; each WriteOutDone(done) hands to it the sections not yet handed out, in the file's
    // order, up to the one the latest write went to, as long as done(name) holds of each before
    // that one, but never the section that holds the file's last line (a section added after it
    // ends that line); EndWriteOut() hands out the rest. Nothing goes out while the text is
    // unchanged (Changed()). A section handed out is no longer the store's: `done`, and the call
    // itself for the section last written, promise that no write comes to it again. The memory
    // of the lines written is given back whenever no section left holds any, so that a file
    // updated in its own order costs the store little more than its section names.
    void BeginWriteOut(ProfileFileText::Sink sink);
    template <typename Done>
    void WriteOutDone(Done&& done);
    void EndWriteOut();
    // Whether a write has changed the text since the file was read. While not, Serialize()
    // gives the file's bytes as they were read.
    bool Changed() const { return changed_; }
    // Whether the file is held in UTF-16.
    bool IsUtf16() const { return text_->Utf16(); }
    std::string ToString() const;

private:
    static constexpr std::uint32_t NoPlace = UINT32_MAX;
    struct Line {
        const char* data = nullptr;
        std::uint32_t size = 0;          // with its line end
        std::uint32_t equals = 0;        // offset of the first "=", or NotAKey
        std::uint32_t offset = NoPlace;  // where a line not written lies in the file's text
    };
    // A line of a section's text that a write has replaced.
    struct Patch {
        std::uint32_t offset = 0;  // where the line starts in the text
        std::uint32_t size = 0;    // its size there, with its line end
        Line line;                 // what stands in its place
    };
    // The lines of a section as one piece of text: written ones, or those at a place in the
    // file's text (no `written` bytes).
    struct Body {
        const char* written = nullptr;
        TextPlace place;  // of the written bytes, only the size counts
    };
    // The lines of a section split into a table, and the index of their keys.
    struct Table {
        explicit Table(std::pmr::memory_resource* memory) : lines(memory) {}
        std::pmr::vector<Line> lines;
        // Built on the first lookup in a big section.
        std::unique_ptr<NameIndex> keyIndex;
    };
    // A section costs little while it is not split: a store holds one for each of the file's.
    struct Section {
        std::string_view name;  // empty for the lines before the first header
        Line header;            // no data for the lines before the first header
        // The lines after the header: one piece of text, with the lines that WriteSectionInTurn
        // replaced in it as patches (in order), until the first lookup of a key splits it
        // into a table.
        mutable Body text;
        mutable const Patch* patches = nullptr;
        mutable std::uint32_t patchCount = 0;
        bool counts = false;                   // the first section of its name, which lookups find
        mutable bool holds = false;            // some of its lines or patches lie in lines_
        mutable std::unique_ptr<Table> table;  // once split
    };
    static constexpr std::uint32_t NotAKey = UINT32_MAX;

    // Reads the section headers of the file's text.
    void Load();
    // The same for a piece of whole lines at `offset` in the text; the lines from
    // `sectionStart` on belong to the latest section.
    void LoadPiece(std::string_view piece, std::uint32_t offset, std::uint32_t& sectionStart);
    // Hands sections_[from, to) to text_ as the pieces of text in the store.
    void WriteOut(std::size_t from, std::size_t to) const;
    // Hands out the sections up to `end`.
    void HandOut(std::size_t end);
    // Notes that `section` holds memory of lines_.
    void Holds(const Section& section) const;
    // The bytes of a section's text, valid until the file's text is read again.
    std::string_view TextOf(const Section& section) const;
    // The last byte of a section's text, which is not empty.
    std::string_view LastByteOf(const Body& body) const;
    static Line MakeLine(const char* data, std::size_t size);
    // Copies a line written, or a new section (in `arena`), made of the parts.
    const char* CopyToArena(std::string_view a, std::string_view b = {}, std::string_view c = {},
                            std::string_view d = {}) {
        return CopyTo(*lines_, a, b, c, d);
    }
    const char* CopyTo(BlockArena& arena, std::string_view a, std::string_view b = {}, std::string_view c = {},
                       std::string_view d = {});
    static constexpr std::size_t NotFound = SIZE_MAX;
    // Index into sections_ of the section that counts for `name`, or NotFound.
    std::size_t FindSection(std::string_view name) const;
    // Puts sections_[index] into the index of names, unless an earlier section has its name.
    void IndexSection(std::uint32_t index);
    Section& AddSection(std::string_view name);
    // The names filed under each number in the index of sections, and of a section's keys.
    auto SectionNames() const {
        return [this](std::uint32_t index) { return sections_[index].name; };
    }
    static auto KeyNames(const Section& section) {
        return [&section](std::uint32_t index) { return KeyOf(section.table->lines[index]); };
    }
    void Split(const Section& section) const;
    Section& NewSection();
    static std::string_view KeyOf(const Line& line);
    // Index into the section's lines of the line that counts for `key`, or NotFound.
    std::size_t FindKey(const Section& section, std::string_view key) const;
    // Puts line `index` into the section's index of keys, unless an earlier line has its name.
    void IndexKey(const Section& section, std::uint32_t index) const;
    Section& SectionToWrite(std::string_view name);
    // Whether a name read from the file can be asked for: in a file in UTF-16, only when each
    // of its characters is one the code page holds.
    bool Findable(std::string_view name) const;
    static std::string_view StoredValueOf(const Line& line);
    // One write of a value already cut.
    void WriteKey(Section& section, std::string_view key, std::string_view value);
    void InsertKey(Section& section, std::string_view key, std::string_view value);
    // The two writes of WriteInTurn to a key line, values already cut.
    void WriteLineInTurn(Line& line, std::string_view first, std::string_view last);
    // WriteSectionInTurn over a section's table of lines.
    bool WriteLinesInTurn(std::span<Line> lines, std::span<const std::string_view> keys,
                          std::span<const WrittenText> firsts, std::span<const WrittenText> lasts);
    // Whether a line is a key line that `key` finds.
    bool IsLineOfKey(const Line& line, std::string_view key) const;
    // The first line of `text`, with its line end.
    static Line CutLine(std::string_view text);
    static bool KeepsLastValue(std::string_view first, std::string_view last);
    // Gives a key line `value`, keeping the file's spelling of the key.
    void ReplaceValue(Line& line, std::string_view value);
    void EndLastLine();
    void EndLine(Line& line);

    // The bytes a store of a string was given, and the file it reads them as.
    LargeBlock ownBytes_;
    std::unique_ptr<ByteSource> ownFile_;
    // The existing file's text, which the sections know by places.
    std::unique_ptr<ProfileFileText> text_;
    // The sections, their headers and the sections added; and the lines written to the file's
    // sections, their patches and line tables. On the heap, so that the pointers to them stay
    // valid when the store moves.
    std::unique_ptr<BlockArena> arena_ = std::make_unique<BlockArena>();
    std::unique_ptr<BlockArena> lines_ = std::make_unique<BlockArena>();
    std::pmr::deque<Section> sections_{arena_.get()};  // [0]: the lines before the first header
    std::size_t fileSections_ = 0;                     // those read from the file
    mutable std::size_t holding_ = 0;                  // sections not handed out that hold lines_
    // Handing out in steps.
    ProfileFileText::Sink writeOut_;
    std::size_t handedOut_ = 0;
    std::size_t lastWritten_ = 0;  // the section the latest write went to
    bool writingOut_ = false;
    // The sections that lookups find, by name.
    NameIndex sectionIndex_;
    mutable std::uint32_t lastSection_ = 0;
    std::string newSectionText_;  // kept to spare an allocation per new section
    // The lines of a section being written in place and those replaced, kept likewise.
    std::vector<Line> sectionLines_;
    std::vector<Patch> sectionPatches_;
    std::vector<std::uint32_t> sectionIndexes_;  // the key of each of sectionLines_
    bool changed_ = false;
};

template <typename Sink>
void ProfileStore::Serialize(Sink&& sink) const {
    text_->Begin([&sink](const char* data, std::size_t size) { sink(data, size); });
    WriteOut(0, sections_.size());
    text_->End();
}

template <typename Done>
void ProfileStore::WriteOutDone(Done&& done) {
    if (!changed_) return;
    std::size_t end = handedOut_;
    while (end <= lastWritten_ && end + 1 < fileSections_ && (end == lastWritten_ || done(sections_[end].name))) ++end;
    if (end > handedOut_) HandOut(end);
}

}  // namespace quimbalet
