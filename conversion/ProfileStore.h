// An INI file held in memory, read and updated the way the Windows profile functions
// (GetPrivateProfileString / WritePrivateProfileString) treat it:
//
// - CR, LF and CRLF each end a line. A UTF-8 byte order mark at the start is skipped when
//   reading and kept when writing.
// - A section header is "[" up to the last "]" on its line, its name trimmed; a key line is a
//   name, "=", a value: split at the first "=", spaces and tabs around name and value ignored.
//   Lines before the first header belong to no section that can be looked up.
// - Section and key names match without regard to ASCII case. With duplicates, the first
//   section and, within it, the first key are the ones read and written.
// - Reading a value drops one pair of matching quotes ("…" or '…') around it and ends it at a
//   zero byte.
// - Writing replaces a key's value where it stands, keeping the file's spelling of its name;
//   a new key goes after the last line of its section that is not blank, a new section at the
//   end of the file. Writing the value a key already has changes nothing. Written lines end
//   in CRLF; every line not written stays byte for byte.
// - Values and names are raw bytes, never converted. A written value ends at its first zero,
//   CR or LF byte, so that no value can add lines, keys or sections to the file.
//
// Lookups use hash indexes, so the cost of a write does not grow with the size of the file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quimbalet {

class ProfileStore {
public:
    ProfileStore();
    // A store holding the lines of an existing file.
    explicit ProfileStore(std::string content);
    ~ProfileStore();
    ProfileStore(ProfileStore&&) noexcept;
    ProfileStore& operator=(ProfileStore&&) noexcept;

    // The value of `key` in `section`, or nothing when the section or key is missing.
    std::optional<std::string> ReadString(std::string_view section, std::string_view key) const;
    // Whether a section of that name (any ASCII case) is in the file.
    bool HasSection(std::string_view section) const;

    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);

    // The file's bytes, handed to `sink(data, size)` piece by piece.
    template <typename Sink>
    void Serialize(Sink&& sink) const;
    std::string ToString() const;

private:
    struct Line {
        const char* data = nullptr;
        std::uint32_t size = 0;    // with its line end
        std::uint32_t equals = 0;  // offset of the first "=", or NotAKey
    };
    struct Section {
        std::string_view name;  // empty for the lines before the first header
        Line header;            // no data for the lines before the first header
        std::vector<Line> lines;
        // Built on the first lookup in a big section.
        mutable std::unique_ptr<std::unordered_map<std::string, std::uint32_t>> keyIndex;
    };
    static constexpr std::uint32_t NotAKey = UINT32_MAX;

    void Parse();
    Line MakeLine(const char* data, std::size_t size) const;
    const char* Store(std::string_view a, std::string_view b = {}, std::string_view c = {},
                      std::string_view d = {});
    static constexpr std::size_t NotFound = SIZE_MAX;
    // Index into sections_ of the section that counts for `name`, or NotFound.
    std::size_t FindSection(std::string_view name) const;
    Section& AddSection(std::string_view name);
    // Index into section.lines of the line that counts for `key`, or NotFound.
    std::size_t FindKey(const Section& section, std::string_view key) const;
    void InsertKey(Section& section, std::string_view key, std::string_view value);
    void EndLastLine();
    void EndLine(Line& line);

    std::vector<std::unique_ptr<char[]>> blocks_;
    char* free_ = nullptr;
    std::size_t freeSize_ = 0;
    bool byteOrderMark_ = false;
    std::vector<Section> sections_;  // sections_[0]: the lines before the first header
    std::unordered_map<std::string, std::uint32_t> sectionIndex_;
    mutable std::uint32_t lastSection_ = 0;
};

template <typename Sink>
void ProfileStore::Serialize(Sink&& sink) const {
    if (byteOrderMark_) sink("\xEF\xBB\xBF", 3);
    for (const auto& section : sections_) {
        if (section.header.data) sink(section.header.data, section.header.size);
        for (const auto& line : section.lines) sink(line.data, line.size);
    }
}

}  // namespace quimbalet
