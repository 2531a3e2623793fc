// The profile store's writes of whole sections: a new section added in one piece, and a section
// written in place, line by line, with the lines a write replaces kept as patches beside its
// text. See ProfileStore.h for what each promises.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "ProfileStore.h"
#include "ProfileText.h"

namespace quimbalet {

using namespace profile;

namespace {

// Copies `part` to `to`. A section is made of many parts of a few bytes (names, "=", numbers,
// line ends): those are copied in two words that may overlap rather than by a call.
inline void CopyPart(char* to, std::string_view part) {
    const char* const from = part.data();
    const std::size_t size = part.size();
    auto copy = [&](auto word) {
        std::memcpy(&word, from, sizeof word);
        std::memcpy(to, &word, sizeof word);
        std::memcpy(&word, from + size - sizeof word, sizeof word);
        std::memcpy(to + size - sizeof word, &word, sizeof word);
    };
    if (size >= 8 && size <= 16) {
        copy(std::uint64_t{});
    } else if (size >= 4 && size < 8) {
        copy(std::uint32_t{});
    } else if (size < 4) {
        for (std::size_t i = 0; i < size; ++i) to[i] = from[i];
    } else {
        std::memcpy(to, from, size);
    }
}

}  // namespace

bool ProfileStore::WriteSectionInTurn(std::string_view sectionName, std::span<const std::string_view> keys,
                                      std::span<const WrittenText> firsts, std::span<const WrittenText> lasts) {
    assert(keys.size() == firsts.size() && keys.size() == lasts.size());
    std::string sectionBuffer;
    const std::size_t found = FindSection(AsStored(sectionName, sectionBuffer));
    if (found == NotFound) return false;
    lastWritten_ = found;
    Section& section = sections_[found];
    if (section.table || section.patchCount != 0) {
        Split(section);
        return WriteLinesInTurn(section.table->lines, keys, firsts, lasts);
    }
    // A section still in one piece stays so: its lines are checked where they stand, and those
    // the writes replace are kept as patches beside its text, which costs less than a table of
    // every line. Nothing is written before the whole section is known to be laid out so.
    std::vector<Line>& lines = sectionLines_;
    std::vector<std::uint32_t>& indexes = sectionIndexes_;
    lines.clear();
    indexes.clear();
    const std::string_view text = TextOf(section);
    std::string_view rest = text;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        assert(IsPlainKey(keys[i]) && IsAscii(keys[i]));
        // The usual line already reads as the writes leave it: the key as the run spells it,
        // the last value and CRLF. It is the line key i finds, and keeps its bytes.
        const std::string_view last = lasts[i].View();
        std::string_view line = rest;
        if (TakeWrittenLine(line, keys[i], last) && Findable(rest.substr(0, keys[i].size())) &&
            KeepsLastValue(firsts[i].View(), last)) {
            rest = line;
            continue;
        }
        if (rest.empty()) return false;
        const Line cut = CutLine(rest);
        if (!IsLineOfKey(cut, keys[i])) return false;
        lines.push_back(cut);
        indexes.push_back(static_cast<std::uint32_t>(i));
        rest.remove_prefix(cut.size);
    }
    if (!rest.empty()) return false;
    std::vector<Patch>& patches = sectionPatches_;
    patches.clear();
    for (std::size_t at = 0; at < lines.size(); ++at) {
        const std::size_t i = indexes[at];
        Line line = lines[at];
        WriteLineInTurn(line, firsts[i].View(), lasts[i].View());
        if (line.data != lines[at].data)
            patches.push_back(Patch{static_cast<std::uint32_t>(lines[at].data - text.data()), lines[at].size, line});
    }
    if (patches.empty()) return true;
    Holds(section);
    auto* const kept = reinterpret_cast<Patch*>(lines_->Allocate(patches.size() * sizeof(Patch), alignof(Patch)));
    std::uninitialized_copy(patches.begin(), patches.end(), kept);
    section.patches = kept;
    section.patchCount = static_cast<std::uint32_t>(patches.size());
    return true;
}

bool ProfileStore::WriteLinesInTurn(std::span<Line> lines, std::span<const std::string_view> keys,
                                    std::span<const WrittenText> firsts, std::span<const WrittenText> lasts) {
    if (lines.size() != keys.size()) return false;
    // Line i is the first that key i finds: the keys differ in any case, so no line before it
    // has that name.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        assert(IsPlainKey(keys[i]) && IsAscii(keys[i]));
        if (!IsLineOfKey(lines[i], keys[i])) return false;
    }
    for (std::size_t i = 0; i < keys.size(); ++i) WriteLineInTurn(lines[i], firsts[i].View(), lasts[i].View());
    return true;
}

bool ProfileStore::IsLineOfKey(const Line& line, std::string_view key) const {
    return line.equals != NotAKey && SameName(KeyOf(line), key) && Findable(KeyOf(line));
}

ProfileStore::Line ProfileStore::CutLine(std::string_view text) {
    std::string_view line;
    LineCutter(text).Next(line);
    return MakeLine(line.data(), line.size());
}

// Whether a line that reads key=`last` CRLF keeps its bytes through the writes of `first`, then
// `last` (both cut): what WriteLineInTurn writes last, if anything, is `last` itself.
bool ProfileStore::KeepsLastValue(std::string_view first, std::string_view last) {
    // The first write leaves the value alone when it already reads so; otherwise the last write
    // finds the first value, trimmed, and writes `last` unless that is what it finds.
    return Trim(last) == first || Trim(first) != last;
}

void ProfileStore::AppendNewSection(std::string_view sectionName, std::span<const std::string_view> keys,
                                    std::span<const WrittenText> values, std::string& text) {
    assert(keys.size() == values.size() && !keys.empty());
    std::string sectionBuffer;
    sectionName = AsStored(sectionName, sectionBuffer);
    std::size_t room = sectionName.size() + 2 + LineEnd.size();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        assert(IsPlainKey(keys[i]) && IsAscii(keys[i]));
        assert(std::none_of(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(i),
                            [&](std::string_view key) { return SameName(key, keys[i]); }));
        room += keys[i].size() + 1 + values[i].View().size() + LineEnd.size();
    }
    // The text grows once; its many small parts are copied by CopyPart.
    const std::size_t start = text.size();
    text.resize(start + room);
    char* end = text.data() + start;
    auto put = [&end](std::string_view part) {
        CopyPart(end, part);
        end += part.size();
    };
    put("[");
    put(sectionName);
    put("]");
    put(LineEnd);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        put(keys[i]);
        put("=");
        put(values[i].View());
        put(LineEnd);
    }
    assert(end == text.data() + text.size());
}

bool ProfileStore::WriteNewSection(std::string_view sectionName, std::span<const std::string_view> keys,
                                   std::span<const WrittenText> values) {
    std::string sectionBuffer;
    const std::string_view storedName = AsStored(sectionName, sectionBuffer);
    if (FindSection(storedName) != NotFound) return false;
    EndLastLine();
    std::string& text = newSectionText_;
    text.clear();
    AppendNewSection(sectionName, keys, values, text);
    const char* const start = CopyTo(*arena_, text);

    const std::size_t headerSize = storedName.size() + 2 + LineEnd.size();
    Section& section = NewSection();
    section.header = Line{start, static_cast<std::uint32_t>(headerSize), NotAKey};
    section.name = std::string_view(start + 1, storedName.size());
    section.text = Body{start + headerSize, TextPlace{0, static_cast<std::uint32_t>(text.size() - headerSize)}};
    lastSection_ = static_cast<std::uint32_t>(sections_.size() - 1);
    lastWritten_ = lastSection_;
    IndexSection(lastSection_);
    return true;
}

}  // namespace quimbalet
