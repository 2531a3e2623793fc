// The sections of an INI file in its own units: where they lie, and their lines as they stand.
// See ProfileSections.h, and ProfileStore.h for the rules.
#include "ProfileSections.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace quimbalet {

using namespace profile;

namespace {

// Where the first "[" at or after `from` lies, or `end`.
template <typename Unit>
const Unit* FindBracket(const Unit* from, const Unit* end) {
    if constexpr (sizeof(Unit) == 1) {
        const void* found = std::memchr(from, '[', static_cast<std::size_t>(end - from));
        return found ? static_cast<const Unit*>(found) : end;
    } else {
        return std::find(from, end, Unit('['));
    }
}

}  // namespace

template <typename Unit>
ProfileSections<Unit>::ProfileSections(LargeBlock block, const Unit* units, std::size_t size, std::size_t mark,
                                       bool oddByte)
    : block_(std::move(block)), text_(units, size), oddByte_(oddByte) {
    // The lines before the first header; a UTF-16 file's mark stands as their header.
    sections_.emplace_back().header = units;
    sections_.front().headerSize = static_cast<std::uint32_t>(mark);
    Load();
    // A file of only the mark counts as a line without its end: the first section written
    // starts on the second line, as Windows starts it.
    openLastLine_ = !text_.empty() && !IsLineEnd(text_.back());
}

template <typename Unit>
void ProfileSections<Unit>::Load() {
    // Only headers are looked at, found by their "[": one that only blanks precede on its line
    // starts a header. (A "[" that is the second byte of a character follows its first byte.)
    const Unit* const begin = text_.data() + sections_.front().headerSize;
    const Unit* const end = text_.data() + text_.size();
    const Unit* sectionStart = begin;  // of the lines after the latest header
    for (const Unit* bracket = FindBracket(begin, end); bracket != end; bracket = FindBracket(bracket + 1, end)) {
        const Unit* lineStart = bracket;
        while (lineStart > begin && IsBlank(lineStart[-1])) --lineStart;
        if (lineStart > begin && !IsLineEnd(lineStart[-1])) continue;
        const std::size_t size = LineSize(Units(lineStart, static_cast<std::size_t>(end - lineStart)));
        const Units line(lineStart, size);
        sections_.back().bodySize = static_cast<std::uint32_t>(lineStart - sectionStart);
        AddSection(line);
        sectionStart = lineStart + size;
        bracket = sectionStart - 1;
    }
    sections_.back().bodySize = static_cast<std::uint32_t>(end - sectionStart);
    fileSections_ = sections_.size();
}

template <typename Unit>
typename ProfileSections<Unit>::Section& ProfileSections<Unit>::AddSection(Units header) {
    Section& section = sections_.emplace_back();
    section.header = header.data();
    section.headerSize = static_cast<std::uint32_t>(header.size());
    const auto index = static_cast<std::uint32_t>(sections_.size() - 1);
    section.counts =
        sectionIndex_.Add(section.Name(), index, [this](std::uint32_t at) { return sections_[at].Name(); });
    return section;
}

template <typename Unit>
std::size_t ProfileSections<Unit>::FindSection(Units name) const {
    // A run writes the sections in the file's order: the one after the last is tried first.
    if (const std::size_t next = lastSection_ + 1;
        next < sections_.size() && sections_[next].counts && SameName(sections_[next].Name(), name))
        return next;
    const std::uint32_t found = sectionIndex_.Find(name, [this](std::uint32_t at) { return sections_[at].Name(); });
    return found == NameIndex::NotFound ? NotFound : found;
}

template <typename Unit>
void ProfileSections<Unit>::LinesOf(const Section& section, std::vector<Line>& lines) const {
    lines.clear();
    const Units body = section.Body();
    const Patch* patch = section.patches;
    const Patch* const patchesEnd = patch + section.patchCount;
    LineCutter<Unit> cutter(body);
    std::uint32_t at = 0;
    for (;;) {
        // The lines put in before the one at `at`, then the line that replaced it, if any.
        for (; patch != patchesEnd && patch->offset == at && patch->IsInserted(); ++patch)
            lines.push_back(Line{patch->Line(), at, 0});
        if (at == body.size()) break;
        const auto size = static_cast<std::uint32_t>(cutter.Next(at));
        if (patch != patchesEnd && patch->offset == at) {
            lines.push_back(Line{patch->Line(), at, size});
            at += size;
            ++patch;
            continue;
        }
        lines.push_back(Line{body.substr(at, size), at, size});
        at += size;
    }
}

template <typename Unit>
std::optional<profile::Text<Unit>> ProfileSections<Unit>::Read(Units sectionName, Units key) const {
    const std::size_t found = FindSection(sectionName);
    if (found == NotFound) return std::nullopt;
    std::vector<Line> lines;
    LinesOf(sections_[found], lines);
    for (const Line& line : lines) {
        const Units text = WithoutLineEnd(line.text);
        const std::size_t equals = text.find(Unit('='));
        if (equals == Units::npos || IsComment(text) || !SameName(Trim(text.substr(0, equals)), key)) continue;
        Units value = StoredValue(text.substr(equals + 1));
        if (value.size() >= 2 && (value.front() == Unit('"') || value.front() == Unit('\'')) &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return std::nullopt;
}

template <typename Unit>
void ProfileSections<Unit>::EndLastLine() {
    if (!openLastLine_) return;
    // The last line lies at the end of the text, in the last section read: its body, or its
    // header when the body is empty. The CR LF that follow the text end it where it stands.
    openLastLine_ = false;
    changed_ = true;
    Section& last = sections_[fileSections_ - 1];
    (last.bodySize > 0 ? last.bodySize : last.headerSize) += LineEndSize;
}

template <typename Unit>
const Unit* ProfileSections<Unit>::Copy(std::initializer_list<Units> parts, BlockArena& arena) {
    std::size_t size = 0;
    for (const Units part : parts) size += part.size();
    auto* const start = reinterpret_cast<Unit*>(arena.Allocate(size * sizeof(Unit), alignof(Unit)));
    Unit* end = start;
    for (const Units part : parts) end = std::copy(part.begin(), part.end(), end);
    return start;
}

template class ProfileSections<char>;
template class ProfileSections<char16_t>;

}  // namespace quimbalet
