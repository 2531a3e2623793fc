// The profile store's writes: a section the file lacks added in one piece, and the keys of a
// section it has written in one pass over its lines. See ProfileStore.h for the rules.
#include <algorithm>
#include <cassert>

#include "ProfileSections.h"

namespace quimbalet {

using namespace profile;

template <typename Unit>
void ProfileSections<Unit>::WriteSection(Units section, std::span<const Units> keys, std::span<const Units> firsts,
                                         std::span<const Units> lasts) {
    assert(keys.size() == firsts.size() && keys.size() == lasts.size() && !keys.empty());
    const std::size_t found = FindSection(section);
    if (found == NotFound) {
        added_.clear();
        for (std::size_t i = 0; i < keys.size(); ++i) added_.push_back(AddedValue(firsts[i], lasts[i]));
        return WriteNewSection(section, keys, added_);
    }
    lastSection_ = found;
    WriteLines(sections_[found], keys, firsts, lasts);
}

template <typename Unit>
void ProfileSections<Unit>::WriteNewSection(Units name, std::span<const Units> keys, std::span<const Units> values) {
    // What the writes give a new section: each key added after the one before it, with the
    // last value it was given.
    static constexpr Unit Open[] = {Unit('[')}, Close[] = {Unit(']')}, Equals[] = {Unit('=')};
    const Units lineEnd(LineEnd<Unit>, LineEndSize);
    std::size_t size = name.size() + 2 + LineEndSize;
    for (std::size_t i = 0; i < keys.size(); ++i) size += keys[i].size() + 1 + values[i].size() + LineEndSize;
    auto* const start = reinterpret_cast<Unit*>(arena_->Allocate(size * sizeof(Unit), alignof(Unit)));
    Unit* end = start;
    auto put = [&end](Units part) { end = std::copy(part.begin(), part.end(), end); };
    put(Units(Open, 1));
    put(name);
    put(Units(Close, 1));
    put(lineEnd);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        put(keys[i]);
        put(Units(Equals, 1));
        put(values[i]);
        put(lineEnd);
    }
    EndLastLine();
    const auto headerSize = static_cast<std::uint32_t>(name.size() + 2 + LineEndSize);
    Section& section = AddSection(Units(start, headerSize));
    section.bodySize = static_cast<std::uint32_t>(size - headerSize);
    lastSection_ = sections_.size() - 1;
    changed_ = true;
}

template <typename Unit>
std::size_t ProfileSections<Unit>::FindLines(std::span<const Units> keys) {
    // One pass over the lines as they stand finds the line each key writes to: the first key
    // line of its name. The keys come in the order a section written by a run has them, so the
    // key after the last one found is tried first.
    found_.assign(keys.size(), NotFound);
    std::size_t content = NotFound;  // the last line that is neither blank nor a comment
    std::size_t next = 0;
    for (std::size_t at = 0; at < lines_.size(); ++at) {
        // The usual line: the next key as the run spells it, and "=" (a key line, and that key's).
        if (next < keys.size() && found_[next] == NotFound && StartsWithKey(lines_[at].text, keys[next]) &&
            IsPlain(keys[next])) {
            content = at;
            found_[next++] = at;
            continue;
        }
        const Units text = WithoutLineEnd(lines_[at].text);
        if (IsBlankLine(text) || IsComment(text)) continue;
        content = at;
        const std::size_t equals = text.find(Unit('='));
        if (equals == Units::npos) continue;
        const Units key = Trim(text.substr(0, equals));
        auto matches = [&](std::size_t i) { return found_[i] == NotFound && SameName(key, keys[i]); };
        std::size_t i = next < keys.size() && matches(next) ? next : 0;
        while (i < keys.size() && !matches(i)) ++i;
        if (i == keys.size()) continue;
        found_[i] = at;
        next = i + 1;
    }
    return content;
}

template <typename Unit>
void ProfileSections<Unit>::WriteLines(Section& section, std::span<const Units> keys, std::span<const Units> firsts,
                                       std::span<const Units> lasts) {
    LinesOf(section, lines_);
    const std::size_t content = FindLines(keys);
    // The lines the writes replace, and those of the keys the section lacks, which go after its
    // last line that is neither blank nor a comment, in the keys' order. A line that already
    // reads as the writes leave it keeps its units. Nothing changes before all is made.
    bool endsLastLine = false;
    std::size_t changes = 0;
    added_.clear();
    static constexpr Unit Equals[] = {Unit('=')};
    const Units lineEnd(LineEnd<Unit>, LineEndSize);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (found_[i] == NotFound) {
            const Units value = AddedValue(firsts[i], lasts[i]);
            const std::size_t size = keys[i].size() + 1 + value.size() + LineEndSize;
            added_.push_back(Units(Copy({keys[i], Units(Equals, 1), value, lineEnd}, *written_), size));
            continue;
        }
        Line& line = lines_[found_[i]];
        const Units written = InTurn(line.text, firsts[i], lasts[i]);
        if (written.data() == line.text.data()) continue;
        ++changes;
        // The last line of the file, rewritten, ends as every written line does.
        if (&section == &sections_[fileSections_ - 1] && line.offset + line.size == section.bodySize)
            endsLastLine = openLastLine_;
        line.text = written;
    }
    if (changes == 0 && added_.empty()) return;
    PutPatches(section, content);
    if (endsLastLine) openLastLine_ = false;
}

template <typename Unit>
void ProfileSections<Unit>::PutPatches(Section& section, std::size_t content) {
    const Units body = section.Body();
    auto isPatch = [&](const Line& line) { return line.size == 0 || line.text.data() != body.data() + line.offset; };
    const auto patchCount =
        static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), isPatch)) + added_.size();
    auto* const patches = reinterpret_cast<Patch*>(written_->Allocate(patchCount * sizeof(Patch), alignof(Patch)));
    // The line before those added must end: only the file's last line may not.
    const Units before = content == NotFound ? Units(section.header, section.headerSize) : lines_[content].text;
    if (!added_.empty() && !before.empty() && !IsLineEnd(before.back())) {
        EndLastLine();
        if (content != NotFound) {
            lines_[content].text = Units(before.data(), before.size() + LineEndSize);
            lines_[content].size += LineEndSize;
        }
    }
    const std::uint32_t insertAt = content == NotFound ? 0 : lines_[content].offset + lines_[content].size;
    Patch* out = patches;
    auto putAdded = [&] {
        for (const Units line : added_)
            *out++ = Patch{line.data(), insertAt, static_cast<std::uint32_t>(line.size()) | Patch::Inserted};
    };
    if (content == NotFound) putAdded();
    for (std::size_t at = 0; at < lines_.size(); ++at) {
        const Line& line = lines_[at];
        const std::uint32_t kind = line.size == 0 ? Patch::Inserted : 0;
        if (isPatch(line))
            *out++ = Patch{line.text.data(), line.offset, static_cast<std::uint32_t>(line.text.size()) | kind};
        if (at == content) putAdded();
    }
    assert(out == patches + patchCount);
    if (section.patchCount == 0) ++holding_;
    section.patches = patches;
    section.patchCount = static_cast<std::uint32_t>(patchCount);
    changed_ = true;
}

template <typename Unit>
profile::Text<Unit> ProfileSections<Unit>::AddedValue(Units first, Units last) {
    // The first write adds the key; the second finds the first value as stored, trimmed.
    return Trim(first) == last ? first : last;
}

template <typename Unit>
profile::Text<Unit> ProfileSections<Unit>::InTurn(Units line, Units first, Units last) {
    // The usual line already reads key=last CR LF, which the writes leave so where the first
    // write leaves the value the last one finds.
    const Units lineEnd(LineEnd<Unit>, LineEndSize);
    const Units text = WithoutLineEnd(line);
    const std::size_t equals = text.find(Unit('='));
    if (line.size() == equals + 1 + last.size() + LineEndSize && line.ends_with(lineEnd) &&
        line.substr(equals + 1, last.size()) == last && equals > 0 && !IsBlank(line.front()) &&
        !IsBlank(line[equals - 1]) && (Trim(last) == first || Trim(first) != last))
        return line;
    // The two writes to the same line, without storing the line in between: each replaces the
    // value unless the line already holds it, as stored (trimmed, up to a zero unit).
    Units stored = StoredValue(text.substr(equals + 1));
    std::optional<Units> written;
    if (stored != first) {
        written = first;
        stored = Trim(first);
    }
    if (stored != last) written = last;
    if (!written) return line;
    // The file's spelling of the key stays; a line that already reads so keeps its units.
    static constexpr Unit Equals[] = {Unit('=')};
    const Units key = Trim(text.substr(0, equals));
    const std::size_t size = key.size() + 1 + written->size() + LineEndSize;
    if (line.size() == size && line.starts_with(key) && line[key.size()] == Unit('=') &&
        line.substr(key.size() + 1, written->size()) == *written && line.ends_with(lineEnd))
        return line;
    return Units(Copy({key, Units(Equals, 1), *written, lineEnd}, *written_), size);
}

template void ProfileSections<char>::WriteSection(Units, std::span<const Units>, std::span<const Units>,
                                                  std::span<const Units>);
template void ProfileSections<char16_t>::WriteSection(Units, std::span<const Units>, std::span<const Units>,
                                                      std::span<const Units>);

}  // namespace quimbalet
