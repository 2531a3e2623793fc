// An INI file held in memory; see ProfileStore.h for the rules it follows.
#include "ProfileStore.h"

#include <algorithm>
#include <cstring>

namespace quimbalet {

namespace {

constexpr std::size_t BlockSize = 1 << 20;
// Sections with more lines than this get a hash index of their keys; smaller ones are
// searched line by line, which is faster for the usual button section of 21 keys.
constexpr std::size_t KeyIndexThreshold = 48;
constexpr std::string_view LineEnd = "\r\n";
constexpr std::size_t NewSectionLines = 24;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

std::string FoldedName(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) c = FoldCase(c);
    return folded;
}

std::string_view WithoutLineEnd(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

bool HasLineEnd(std::string_view line) { return !line.empty() && (line.back() == '\n' || line.back() == '\r'); }

bool IsBlankLine(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return IsBlank(c) || c == '\r' || c == '\n'; });
}

// The name of a section header line, or nothing when the line is no header.
std::optional<std::string_view> HeaderName(std::string_view line) {
    std::string_view text = WithoutLineEnd(line);
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    if (text.empty() || text.front() != '[') return std::nullopt;
    std::size_t close = text.rfind(']');
    if (close == std::string_view::npos || close == 0) return std::nullopt;
    return Trim(text.substr(1, close - 1));
}

// The part of a value that counts: up to a zero byte, trimmed.
std::string_view StoredValue(std::string_view value) {
    value = value.substr(0, value.find('\0'));
    return Trim(value);
}

}  // namespace

ProfileStore::ProfileStore() { sections_.emplace_back(); }

ProfileStore::ProfileStore(std::string content) {
    sections_.emplace_back();
    if (content.empty()) return;
    // The lines point into one block holding the whole file.
    auto block = std::make_unique_for_overwrite<char[]>(content.size());
    std::memcpy(block.get(), content.data(), content.size());
    std::string_view text(block.get(), content.size());
    blocks_.push_back(std::move(block));

    if (text.starts_with("\xEF\xBB\xBF")) {
        byteOrderMark_ = true;
        text.remove_prefix(3);
    }
    while (!text.empty()) {
        std::size_t end = text.find_first_of("\r\n");
        if (end == std::string_view::npos) {
            end = text.size();
        } else {
            end += (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1;
        }
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end);

        if (auto name = HeaderName(line)) {
            Section& section = sections_.emplace_back();
            section.name = *name;
            section.header = Line{line.data(), static_cast<std::uint32_t>(line.size()), NotAKey};
            // The first of duplicate sections is the one that counts.
            sectionIndex_.try_emplace(FoldedName(*name), static_cast<std::uint32_t>(sections_.size() - 1));
        } else {
            sections_.back().lines.push_back(MakeLine(line.data(), line.size()));
        }
    }
}

ProfileStore::~ProfileStore() = default;
ProfileStore::ProfileStore(ProfileStore&&) noexcept = default;
ProfileStore& ProfileStore::operator=(ProfileStore&&) noexcept = default;

ProfileStore::Line ProfileStore::MakeLine(const char* data, std::size_t size) const {
    std::string_view text = WithoutLineEnd(std::string_view(data, size));
    std::size_t equals = text.find('=');
    return Line{data, static_cast<std::uint32_t>(size),
                equals == std::string_view::npos ? NotAKey : static_cast<std::uint32_t>(equals)};
}

const char* ProfileStore::Store(std::string_view a, std::string_view b, std::string_view c, std::string_view d) {
    const std::size_t size = a.size() + b.size() + c.size() + d.size();
    if (size > freeSize_) {
        const std::size_t blockSize = std::max(size, BlockSize);
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(blockSize));
        free_ = blocks_.back().get();
        freeSize_ = blockSize;
    }
    char* start = free_;
    for (std::string_view part : {a, b, c, d}) {
        if (part.empty()) continue;
        std::memcpy(free_, part.data(), part.size());
        free_ += part.size();
    }
    freeSize_ -= size;
    return start;
}

std::size_t ProfileStore::FindSection(std::string_view name) const {
    // Writes come in runs to the same section; try the last one first.
    if (lastSection_ != 0 && SameName(sections_[lastSection_].name, name)) return lastSection_;
    auto found = sectionIndex_.find(FoldedName(name));
    if (found == sectionIndex_.end()) return NotFound;
    lastSection_ = found->second;
    return found->second;
}

std::size_t ProfileStore::FindKey(const Section& section, std::string_view key) const {
    auto keyOf = [](const Line& line) {
        std::string_view key(line.data, line.equals);
        return (!key.empty() && (IsBlank(key.front()) || IsBlank(key.back()))) ? Trim(key) : key;
    };
    if (section.lines.size() <= KeyIndexThreshold) {
        for (std::size_t i = 0; i < section.lines.size(); ++i) {
            const Line& line = section.lines[i];
            if (line.equals != NotAKey && SameName(keyOf(line), key)) return i;
        }
        return NotFound;
    }
    if (!section.keyIndex) {
        section.keyIndex = std::make_unique<std::unordered_map<std::string, std::uint32_t>>();
        for (std::uint32_t i = 0; i < section.lines.size(); ++i) {
            const Line& line = section.lines[i];
            if (line.equals != NotAKey) section.keyIndex->try_emplace(FoldedName(keyOf(line)), i);
        }
    }
    auto found = section.keyIndex->find(FoldedName(key));
    return found == section.keyIndex->end() ? NotFound : found->second;
}

std::optional<std::string> ProfileStore::ReadString(std::string_view sectionName, std::string_view key) const {
    const std::size_t section = FindSection(sectionName);
    if (section == NotFound) return std::nullopt;
    const std::size_t index = FindKey(sections_[section], key);
    if (index == NotFound) return std::nullopt;
    const Line& line = sections_[section].lines[index];
    std::string_view text = WithoutLineEnd(std::string_view(line.data, line.size));
    std::string_view value = StoredValue(text.substr(line.equals + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

bool ProfileStore::HasSection(std::string_view sectionName) const { return FindSection(sectionName) != NotFound; }

void ProfileStore::EndLine(Line& line) {
    std::string_view text(line.data, line.size);
    if (text.empty() || HasLineEnd(text)) return;
    line.data = Store(text, LineEnd);
    line.size += static_cast<std::uint32_t>(LineEnd.size());
}

void ProfileStore::EndLastLine() {
    for (auto section = sections_.rbegin(); section != sections_.rend(); ++section) {
        if (!section->lines.empty()) return EndLine(section->lines.back());
        if (section->header.data) return EndLine(section->header);
    }
}

ProfileStore::Section& ProfileStore::AddSection(std::string_view name) {
    EndLastLine();
    Section& section = sections_.emplace_back();
    // Room for a button section's keys without growing.
    section.lines.reserve(NewSectionLines);
    const std::uint32_t headerSize = static_cast<std::uint32_t>(name.size() + 2 + LineEnd.size());
    section.header = Line{Store("[", name, "]", LineEnd), headerSize, NotAKey};
    section.name = std::string_view(section.header.data + 1, name.size());
    lastSection_ = static_cast<std::uint32_t>(sections_.size() - 1);
    sectionIndex_.try_emplace(FoldedName(name), lastSection_);
    return section;
}

void ProfileStore::InsertKey(Section& section, std::string_view key, std::string_view value) {
    // After the last line that is not blank, before the blank lines that end the section.
    std::size_t position = section.lines.size();
    while (position > 0 && IsBlankLine(std::string_view(section.lines[position - 1].data,
                                                         section.lines[position - 1].size))) {
        --position;
    }
    EndLine(position > 0 ? section.lines[position - 1] : section.header);
    const std::size_t size = key.size() + 1 + value.size() + LineEnd.size();
    Line line{Store(key, "=", value, LineEnd), static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(key.size())};
    section.lines.insert(section.lines.begin() + static_cast<std::ptrdiff_t>(position), line);
    // Only blank lines follow the new one, so the indexes of earlier keys stay valid.
    if (section.keyIndex) section.keyIndex->try_emplace(FoldedName(key), static_cast<std::uint32_t>(position));
}

void ProfileStore::WriteString(std::string_view sectionName, std::string_view key, std::string_view value) {
    value = value.substr(0, value.find_first_of(std::string_view("\0\r\n", 3)));

    const std::size_t found = FindSection(sectionName);
    Section& section = found == NotFound ? AddSection(sectionName) : sections_[found];
    const std::size_t index = FindKey(section, key);
    if (index == NotFound) return InsertKey(section, key, value);

    Line& line = section.lines[index];
    std::string_view text = WithoutLineEnd(std::string_view(line.data, line.size));
    if (StoredValue(text.substr(line.equals + 1)) == value) return;
    // The file's own spelling of the key stays.
    std::string_view storedKey = Trim(text.substr(0, line.equals));
    const std::size_t size = storedKey.size() + 1 + value.size() + LineEnd.size();
    line = Line{Store(storedKey, "=", value, LineEnd), static_cast<std::uint32_t>(size),
                static_cast<std::uint32_t>(storedKey.size())};
}

void ProfileStore::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
    WriteString(section, key, std::to_string(value));
}

std::string ProfileStore::ToString() const {
    std::string text;
    Serialize([&text](const char* data, std::size_t size) { text.append(data, size); });
    return text;
}

}  // namespace quimbalet
