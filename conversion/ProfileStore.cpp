// An INI file held in memory; see ProfileStore.h for the rules it follows.
#include "ProfileStore.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <memory>
#include <utility>

#include "MemoryByteSource.h"
#include "ProfileText.h"
#include "platform/AnsiCodePage.h"

namespace quimbalet {

using namespace profile;

namespace {

// Sections with more lines than this get a hash index of their keys; smaller ones are
// searched line by line, which is faster for the usual button section of 21 keys.
constexpr std::size_t KeyIndexThreshold = 48;
constexpr std::size_t NewSectionLines = 24;

std::string_view WithoutLineEnd(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

bool HasLineEnd(std::string_view line) { return !line.empty() && (line.back() == '\n' || line.back() == '\r'); }

bool IsBlankLine(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return IsBlank(c) || c == '\r' || c == '\n'; });
}

std::string_view WithoutLeadingBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    return text;
}

// Whether a line is a comment: ";" after any blanks. It is no key, whatever it holds.
bool IsComment(std::string_view line) {
    line = WithoutLeadingBlanks(line);
    return !line.empty() && line.front() == ';';
}

// The name of a section header line, or nothing when the line is no header: "[" after any
// blanks, the name up to the first "]" or else to the end of the line, trimmed. A "]" that is
// the second byte of a character ends nothing.
std::optional<std::string_view> HeaderName(std::string_view line) {
    // Asked of every byte of every header: the code page is asked once per byte value.
    static const std::array<bool, 256> leads = [] {
        std::array<bool, 256> table{};
        for (unsigned byte = 0; byte < table.size(); ++byte) table[byte] = IsLeadByte(static_cast<unsigned char>(byte));
        return table;
    }();
    std::string_view text = WithoutLeadingBlanks(WithoutLineEnd(line));
    if (text.empty() || text.front() != '[') return std::nullopt;
    // ASCII up to the "]" (the usual name) is passed over a byte at a time; from the first other
    // byte on, characters are.
    std::size_t close = 1;
    while (close < text.size() && text[close] != ']' && static_cast<unsigned char>(text[close]) < 0x80) ++close;
    while (close < text.size() && text[close] != ']') close += leads[static_cast<unsigned char>(text[close])] ? 2 : 1;
    return Trim(text.substr(1, std::min(close, text.size()) - 1));
}

// The part of a value that counts: up to a zero byte, trimmed.
std::string_view StoredValue(std::string_view value) {
    value = value.substr(0, value.find('\0'));
    return Trim(value);
}

LargeBlock CopyOf(std::string_view content) {
    LargeBlock copy = AllocateLargeBlock(content.size());
    if (!content.empty()) std::memcpy(copy.get(), content.data(), content.size());
    return copy;
}

// The window a file of `size` bytes in memory is read through: no larger than the file.
std::size_t WindowFor(std::size_t size) {
    return std::min(Utf16Text::Piece, std::max<std::size_t>(8, (size + 1) & ~std::size_t{1}));
}

}  // namespace

ProfileStore::ProfileStore() : ProfileStore(std::string_view()) {}

ProfileStore::ProfileStore(std::string_view content)
    : ownBytes_(CopyOf(content)),
      ownFile_(std::make_unique<MemoryByteSource>(std::string_view(ownBytes_.get(), content.size()))),
      text_(FileText(*ownFile_, WindowFor(content.size()))) {
    NewSection();
    Load();
}

ProfileStore::ProfileStore(ByteSource& file, std::size_t piece) : text_(FileText(file, piece)) {
    NewSection();
    Load();
}

void ProfileStore::Load() {
    std::uint32_t sectionStart = 0;
    text_->Read([&](std::string_view piece, std::uint32_t offset) { LoadPiece(piece, offset, sectionStart); });
    sections_.back().text.place = TextPlace{sectionStart, text_->Size() - sectionStart};
    if (text_->Size() == 0) Split(sections_.back());
    fileSections_ = sections_.size();
}

void ProfileStore::LoadPiece(std::string_view piece, std::uint32_t offset, std::uint32_t& sectionStart) {
    // The sections know their lines by places in the file's text. Only headers are looked at
    // here, found by their "[": one that only blanks precede on its line starts a header. (A
    // "[" that is the second byte of a character follows its first byte.) Each section's lines
    // stay one piece of text. A piece starts at the start of a line.
    const char* const begin = piece.data();
    const char* const end = begin + piece.size();
    auto placeOf = [&](const char* at) { return offset + static_cast<std::uint32_t>(at - begin); };
    for (const char* from = begin;;) {
        const auto* bracket = static_cast<const char*>(std::memchr(from, '[', static_cast<std::size_t>(end - from)));
        if (!bracket) break;
        const char* lineStart = bracket;
        while (lineStart > begin && IsBlank(lineStart[-1])) --lineStart;
        if (lineStart > begin && lineStart[-1] != '\r' && lineStart[-1] != '\n') {
            from = bracket + 1;
            continue;
        }
        const char* lineEnd = bracket;
        while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n') ++lineEnd;
        if (lineEnd < end) lineEnd += (*lineEnd == '\r' && lineEnd + 1 < end && lineEnd[1] == '\n') ? 2 : 1;
        const std::string_view line(lineStart, static_cast<std::size_t>(lineEnd - lineStart));
        sections_.back().text.place = TextPlace{sectionStart, placeOf(lineStart) - sectionStart};
        Section& section = NewSection();
        const std::string_view name = *HeaderName(line);
        // The header is kept, beside its place, for its name.
        const std::string_view kept = text_->Keep(line, *arena_);
        section.name = kept.substr(static_cast<std::size_t>(name.data() - line.data()), name.size());
        section.header = Line{kept.data(), static_cast<std::uint32_t>(line.size()), NotAKey, placeOf(lineStart)};
        // Filed while its name is still in the cache.
        if (Findable(name)) IndexSection(static_cast<std::uint32_t>(sections_.size() - 1));
        from = lineEnd;
        sectionStart = placeOf(lineEnd);
    }
}

std::string_view ProfileStore::TextOf(const Section& section) const {
    const Body& body = section.text;
    return body.written ? std::string_view(body.written, body.place.size) : text_->Peek(body.place);
}

std::string_view ProfileStore::LastByteOf(const Body& body) const {
    const std::uint32_t last = body.place.size - 1;
    return body.written ? std::string_view(body.written + last, 1)
                        : text_->Peek(TextPlace{body.place.offset + last, 1});
}

ProfileStore::~ProfileStore() = default;
ProfileStore::ProfileStore(ProfileStore&&) noexcept = default;

ProfileStore::Line ProfileStore::MakeLine(const char* data, std::size_t size) {
    std::string_view text = WithoutLineEnd(std::string_view(data, size));
    std::size_t equals = text.find('=');
    return Line{data, static_cast<std::uint32_t>(size),
                equals == std::string_view::npos || IsComment(text) ? NotAKey : static_cast<std::uint32_t>(equals)};
}

const char* ProfileStore::CopyTo(BlockArena& arena, std::string_view a, std::string_view b, std::string_view c,
                                 std::string_view d) {
    // Every change of the text puts new bytes here, but for the end of the file's last line.
    changed_ = true;
    char* start = arena.Allocate(a.size() + b.size() + c.size() + d.size());
    char* end = start;
    for (std::string_view part : {a, b, c, d}) {
        if (part.empty()) continue;
        std::memcpy(end, part.data(), part.size());
        end += part.size();
    }
    return start;
}

std::size_t ProfileStore::FindSection(std::string_view name) const {
    // Writes come in runs to the same section, and a run over its own earlier result writes
    // the sections in the file's order: try the last one, then the one after it.
    if (lastSection_ != 0 && SameName(sections_[lastSection_].name, name)) return lastSection_;
    if (const std::size_t next = lastSection_ + 1;
        next < sections_.size() && sections_[next].counts && SameName(sections_[next].name, name)) {
        lastSection_ = static_cast<std::uint32_t>(next);
        return next;
    }
    const std::uint32_t found = sectionIndex_.Find(name, SectionNames());
    if (found == NameIndex::NotFound) return NotFound;
    lastSection_ = found;
    return found;
}

void ProfileStore::IndexSection(std::uint32_t index) {
    Section& section = sections_[index];
    section.counts = sectionIndex_.Add(section.name, index, SectionNames());
}

ProfileStore::Section& ProfileStore::NewSection() { return sections_.emplace_back(); }

void ProfileStore::Split(const Section& section) const {
    if (section.table) return;
    Holds(section);
    section.table = std::make_unique<Table>(lines_.get());
    auto& lines = section.table->lines;
    lines.reserve(NewSectionLines);
    const Body& body = section.text;
    const std::string_view text =
        body.written ? std::string_view(body.written, body.place.size) : text_->Hold(body.place, *lines_);
    LineCutter cutter(text);
    std::string_view line;
    const Patch* patch = section.patches;
    const Patch* const patchesEnd = section.patches + section.patchCount;
    while (cutter.Next(line)) {
        const auto at = static_cast<std::uint32_t>(line.data() - text.data());
        if (patch != patchesEnd && at == patch->offset) {
            lines.push_back((patch++)->line);
            continue;
        }
        Line made = MakeLine(line.data(), line.size());
        if (!body.written) made.offset = body.place.offset + at;
        lines.push_back(made);
    }
    section.text = {};
    section.patches = nullptr;
    section.patchCount = 0;
}

// The name of a key line, without the blanks around it.
std::string_view ProfileStore::KeyOf(const Line& line) {
    std::string_view name(line.data, line.equals);
    return (!name.empty() && (IsBlank(name.front()) || IsBlank(name.back()))) ? Trim(name) : name;
}

std::size_t ProfileStore::FindKey(const Section& section, std::string_view key) const {
    Split(section);
    Table& table = *section.table;
    if (table.lines.size() <= KeyIndexThreshold) {
        for (std::size_t i = 0; i < table.lines.size(); ++i) {
            const Line& line = table.lines[i];
            // A key with blanks around it is longer before its trim, never shorter.
            if (line.equals == NotAKey || line.equals < key.size()) continue;
            if (SameName(KeyOf(line), key) && Findable(KeyOf(line))) return i;
        }
        return NotFound;
    }
    if (!table.keyIndex) {
        table.keyIndex = std::make_unique<NameIndex>();
        for (std::uint32_t i = 0; i < table.lines.size(); ++i) IndexKey(section, i);
    }
    const std::uint32_t found = table.keyIndex->Find(key, KeyNames(section));
    return found == NameIndex::NotFound ? NotFound : found;
}

void ProfileStore::IndexKey(const Section& section, std::uint32_t index) const {
    const Line& line = section.table->lines[index];
    if (line.equals != NotAKey && Findable(KeyOf(line)))
        section.table->keyIndex->Add(KeyOf(line), index, KeyNames(section));
}

bool ProfileStore::Findable(std::string_view name) const { return text_->Exact(name); }

std::optional<std::string> ProfileStore::ReadString(std::string_view sectionName, std::string_view key) const {
    std::string sectionBuffer, keyBuffer;
    sectionName = AsStored(sectionName, sectionBuffer);
    key = AsStored(key, keyBuffer);
    const std::size_t section = FindSection(sectionName);
    if (section == NotFound) return std::nullopt;
    const std::size_t index = FindKey(sections_[section], key);
    if (index == NotFound) return std::nullopt;
    std::string_view value = StoredValueOf(sections_[section].table->lines[index]);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

void ProfileStore::EndLine(Line& line) {
    std::string_view text(line.data, line.size);
    if (text.empty() || HasLineEnd(text)) return;
    // Every line written ends so: this is the last line of the file, which is ended where it
    // stands, by the CR LF that follow the file's text (and a line of a file in UTF-16 keeps
    // its units).
    assert(line.offset != NoPlace && line.offset + line.size == text_->Size());
    changed_ = true;
    line.size += static_cast<std::uint32_t>(LineEnd.size());
    line.data = text_->Hold(TextPlace{line.offset, line.size}, *lines_).data();
}

void ProfileStore::EndLastLine() {
    for (auto section = sections_.rbegin(); section != sections_.rend(); ++section) {
        Holds(*section);
        if (!section->table && section->text.place.size != 0) {
            if (HasLineEnd(LastByteOf(section->text))) return;
            Split(*section);
        }
        if (section->table && !section->table->lines.empty()) return EndLine(section->table->lines.back());
        if (section->header.data) return EndLine(section->header);
    }
    // A file in UTF-16 that holds only its mark: Windows starts the first section on the
    // second line.
    if (!text_->Utf16()) return;
    Split(sections_.front());
    sections_.front().table->lines.push_back(
        Line{CopyToArena(LineEnd), static_cast<std::uint32_t>(LineEnd.size()), NotAKey});
}

ProfileStore::Section& ProfileStore::AddSection(std::string_view name) {
    EndLastLine();
    Section& section = NewSection();
    Split(section);  // with room for a button section's keys
    const std::uint32_t headerSize = static_cast<std::uint32_t>(name.size() + 2 + LineEnd.size());
    section.header = Line{CopyTo(*arena_, "[", name, "]", LineEnd), headerSize, NotAKey};
    section.name = std::string_view(section.header.data + 1, name.size());
    lastSection_ = static_cast<std::uint32_t>(sections_.size() - 1);
    IndexSection(lastSection_);
    return sections_.back();
}

void ProfileStore::InsertKey(Section& section, std::string_view key, std::string_view value) {
    // After the last line that is neither blank nor a comment, before the blank lines and
    // comments that end the section.
    auto& lines = section.table->lines;
    std::size_t position = lines.size();
    while (position > 0) {
        const std::string_view line(lines[position - 1].data, lines[position - 1].size);
        if (!IsBlankLine(line) && !IsComment(line)) break;
        --position;
    }
    EndLine(position > 0 ? lines[position - 1] : section.header);
    const std::size_t size = key.size() + 1 + value.size() + LineEnd.size();
    // A key written as a comment (";k") is a comment in the file, and no key.
    const Line line = MakeLine(CopyToArena(key, "=", value, LineEnd), size);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(position), line);
    // Only blank lines and comments follow the new one, so the indexes of keys stay valid.
    if (section.table->keyIndex) IndexKey(section, static_cast<std::uint32_t>(position));
}

void ProfileStore::ReplaceValue(Line& line, std::string_view value) {
    std::string_view text = WithoutLineEnd(std::string_view(line.data, line.size));
    std::string_view storedKey = Trim(text.substr(0, line.equals));
    // A line that already reads so keeps its bytes where they are.
    std::string_view current(line.data, line.size);
    if (TakeWrittenLine(current, storedKey, value) && current.empty()) return;
    const std::size_t size = storedKey.size() + 1 + value.size() + LineEnd.size();
    line = Line{CopyToArena(storedKey, "=", value, LineEnd), static_cast<std::uint32_t>(size),
                static_cast<std::uint32_t>(storedKey.size())};
}

ProfileStore::Section& ProfileStore::SectionToWrite(std::string_view name) {
    const std::size_t found = FindSection(name);
    if (found == NotFound) {
        Section& added = AddSection(name);
        lastWritten_ = sections_.size() - 1;
        return added;
    }
    lastWritten_ = found;
    return sections_[found];
}

// The value a key line holds, as writing compares it.
std::string_view ProfileStore::StoredValueOf(const Line& line) {
    return StoredValue(WithoutLineEnd(std::string_view(line.data, line.size)).substr(line.equals + 1));
}

void ProfileStore::WriteKey(Section& section, std::string_view key, std::string_view value) {
    const std::size_t index = FindKey(section, key);
    if (index == NotFound) {
        InsertKey(section, key, value);
        return;
    }
    // Writing a value that is already stored changes nothing; otherwise the line is rewritten.
    Line& line = section.table->lines[index];
    if (StoredValueOf(line) != value) ReplaceValue(line, value);
}

void ProfileStore::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    std::string sectionBuffer, keyBuffer, valueBuffer;
    WriteKey(SectionToWrite(AsStored(section, sectionBuffer)), AsStored(key, keyBuffer),
             WrittenText::Of(value, valueBuffer).View());
}

void ProfileStore::WriteInTurn(std::string_view sectionName, std::string_view key, std::string_view first,
                               std::string_view last) {
    std::string sectionBuffer, keyBuffer, firstBuffer, lastBuffer;
    sectionName = AsStored(sectionName, sectionBuffer);
    key = AsStored(key, keyBuffer);
    first = WrittenText::Of(first, firstBuffer).View();
    last = WrittenText::Of(last, lastBuffer).View();
    Section& section = SectionToWrite(sectionName);
    const std::size_t index = FindKey(section, key);
    if (index == NotFound) {
        // A key with blanks around it does not find the line it was written as, so the
        // second write looks again.
        InsertKey(section, key, first);
        WriteKey(section, key, last);
        return;
    }
    WriteLineInTurn(section.table->lines[index], first, last);
}

void ProfileStore::WriteLineInTurn(Line& line, std::string_view first, std::string_view last) {
    // The two writes to the same line, without storing the line in between.
    std::string_view stored = StoredValueOf(line);
    std::optional<std::string_view> written;
    if (stored != first) {
        written = first;
        stored = Trim(first);
    }
    if (stored != last) written = last;
    if (written) ReplaceValue(line, *written);
}

std::string ProfileStore::ToString() const {
    std::string text;
    Serialize([&text](const char* data, std::size_t size) { text.append(data, size); });
    return text;
}

}  // namespace quimbalet
