// An INI file held in memory, read and updated the way the Windows profile functions
// (GetPrivateProfileString / WritePrivateProfileString) treat it on Windows itself, where
// Wine, which our contract test runs them under, does otherwise (docs/code-page.md and the
// contract test name the evidence):
//
// - The file is read once, whole, and worked on in its own units: a file that starts with the
//   UTF-16 LE mark (FF FE) in UTF-16 code units, any other in the bytes of the code page. A
//   UTF-8 byte order mark is part of the first line, so that a header there is none (as Windows
//   reads the page file; the settings reader skips the mark before it hands the file over), and
//   a UTF-16 BE mark is two bytes like any other. A UTF-16 file's last odd byte is the low half
//   of a unit, and goes out as it was unless more follows it. A file of only the UTF-16 mark gets
//   a line end before its first section.
// - CR, LF and CRLF each end a line. Blanks are spaces, tabs and vertical tabs.
// - A section header is "[" after any blanks, its name up to the first "]" (not the second
//   byte of a Shift-JIS character) or, with none, to the end of the line, trimmed; the rest
//   of the line is ignored. A comment is a line that starts with ";" after any blanks. Any
//   other line with an "=" is a key line: split at the first "=", blanks around name and
//   value ignored. A line without "=" is no key. Lines before the first header belong to no
//   section that can be looked up.
// - Section and key names match without regard to ASCII case, and otherwise exactly, in the
//   file's units: a name in a UTF-16 file with a character the code page does not hold is found
//   by no name the run writes. With duplicates, the first section and, within it, the first key
//   are the ones read and written.
// - Reading a value drops one pair of matching quotes ("…" or '…') around it and ends it at a
//   zero unit.
// - Writing replaces a key's value where it stands, keeping the file's spelling of its name;
//   a new key goes after the last line of its section that is neither blank nor a comment (so
//   the comments and blank lines that end a section stay below it), a new section at the end
//   of the file. Writing the value a key already has (compared in the file's units, as read:
//   trimmed, up to a zero unit) changes nothing. Written lines end in CRLF; every line not
//   written stays unit for unit.
// - Names and values are code page bytes, stored as the ANSI functions store them: in a file
//   in the code page each taken to UTF-16 and back (AppendAsStored in platform/AnsiCodePage.h),
//   which keeps valid Shift-JIS as it is, drops a lead byte at the end and makes a pair that is
//   no character 81 45; in a UTF-16 file converted to UTF-16 once. A written value is cut as
//   WrittenText.h says, so that no value can add lines, keys or sections to the file.
//
// Sections are found through a hash index of their names (NameIndex.h), so the cost of a write
// does not grow with the size of the file nor with the order of its sections; a section is read
// again at the cost of its own lines (ProfileSections.h).
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ByteSource.h"
#include "ProfileSections.h"
#include "WrittenText.h"

namespace quimbalet {

class ProfileStore {
public:
    // A store of an empty file.
    ProfileStore();
    // A store of the lines of an existing file, whose bytes are copied.
    explicit ProfileStore(std::string_view content);
    // A store of the lines of an existing file, read whole through `file`, once. A file whose
    // places do not fit in 32 bits cannot be read (std::length_error).
    explicit ProfileStore(ByteSource& file);

    // The value of `key` in `section`, or nothing when the section or key is missing.
    std::optional<std::string> ReadString(std::string_view section, std::string_view key) const;

    // For each i in turn, the two writes of firsts[i], then lasts[i], to keys[i] in `section`, as
    // WritePrivateProfileString makes them: a key the section lacks is added with the last
    // value, after the keys before it; a section the file lacks is added in one piece. There must
    // be at least one key; the keys are plain ASCII names (no "=", no blanks around them, no ";"
    // first), no two alike in any case. The values are as a write leaves them (WrittenText.h).
    void WriteSection(std::string_view section, std::span<const std::string_view> keys,
                      std::span<const WrittenText> firsts, std::span<const WrittenText> lasts);
    // Appends to `text` the bytes that WriteSection(section, keys, values, values) gives a section
    // in a code page file that lacks it and ends with a line end: what a file written section by
    // section is made of.
    static void AppendNewSection(std::string_view section, std::span<const std::string_view> keys,
                                 std::span<const WrittenText> values, std::string& text);

    // Calls `visit(name)` for each section that lookups find (the first of each name), in the
    // order of the file; a name that is not ASCII comes as an empty one.
    template <typename Visit>
    void ForEachSectionName(Visit&& visit) const;

    // The file's bytes handed out in steps as they are written: BeginWriteOut(sink) names the
    // sink, sink(data, size); each WriteOutDone(done) hands to it the sections not yet handed
    // out, in the file's order, up to the one the latest write went to, as long as done(name)
    // (the name as ForEachSectionName gives it) holds of each before that one, but never the
    // section that holds the file's last line (a section added after it ends that line);
    // EndWriteOut() hands out the rest. Nothing goes out while the text is unchanged
    // (Changed()). A section handed out is no longer the store's: `done`, and the call itself
    // for the section last written, promise that no write comes to it again. The memory of the
    // lines written is given back whenever no section left holds any, so that a file updated in
    // its own order costs the store little more than its text and its section names.
    using Sink = std::function<void(const char* data, std::size_t size)>;
    void BeginWriteOut(Sink sink);
    template <typename Done>
    void WriteOutDone(Done&& done);
    void EndWriteOut();
    // Whether a write has changed the text since the file was read.
    bool Changed() const;
    // Whether the file is held in UTF-16.
    bool IsUtf16() const { return sections_.index() == 1; }

private:
    using Sections = std::variant<ProfileSections<char>, ProfileSections<char16_t>>;
    static Sections Read(ByteSource& file);
    // A name of the file as ForEachSectionName gives it; `buffer` holds it when it is not `name`.
    static std::string_view Narrow(std::string_view name, std::string&) { return name; }
    static std::string_view Narrow(std::u16string_view name, std::string& buffer);

    Sections sections_;
    // Kept to spare allocations per write: the names and values in the file's units.
    std::vector<std::u16string> converted_;
    std::vector<std::u16string_view> units16_;
    std::vector<std::string_view> units8_;
};

template <typename Visit>
void ProfileStore::ForEachSectionName(Visit&& visit) const {
    std::visit(
        [&visit](const auto& sections) {
            std::string buffer;
            sections.ForEachSectionName([&](auto name) { visit(Narrow(name, buffer)); });
        },
        sections_);
}

template <typename Done>
void ProfileStore::WriteOutDone(Done&& done) {
    std::visit(
        [&done](auto& sections) {
            std::string buffer;
            sections.WriteOutDone([&](auto name) { return done(Narrow(name, buffer)); });
        },
        sections_);
}

}  // namespace quimbalet
