// An INI file held in memory; see ProfileStore.h for the rules it follows.
#include "ProfileStore.h"

#include <bit>
#include <cassert>
#include <cstring>
#include <stdexcept>

#include "MemoryByteSource.h"

namespace quimbalet {

using namespace profile;

namespace {

static_assert(std::endian::native == std::endian::little, "a UTF-16 LE file is read as the machine's own units");

constexpr std::string_view Utf16Mark = "\xFF\xFE";
// Room after the text: half a unit to make an odd last byte whole, and a line end in UTF-16.
constexpr std::size_t Room = 1 + 2 * LineEndSize * sizeof(char16_t);

// The whole file, in a block with Room to spare after it; its size.
std::pair<LargeBlock, std::size_t> ReadWhole(ByteSource& file) {
    if (file.Size() >= std::int64_t{UINT32_MAX}) throw std::length_error("profile file too large");
    std::size_t capacity = static_cast<std::size_t>(std::max<std::int64_t>(file.Size(), 0)) + 1;
    LargeBlock block = AllocateLargeBlock(capacity + Room);
    std::size_t held = 0;
    // Read to its end, which may lie past the size it had when it was opened.
    while (const std::size_t got =
               ReadFully(file, static_cast<std::int64_t>(held), block.get() + held, capacity - held)) {
        held += got;
        if (held >= UINT32_MAX) throw std::length_error("profile file too large");
        if (held < capacity) break;
        LargeBlock grown = AllocateLargeBlock(2 * capacity + Room);
        std::memcpy(grown.get(), block.get(), held);
        block = std::move(grown);
        capacity *= 2;
    }
    return {std::move(block), held};
}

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

ProfileStore::Sections ProfileStore::Read(ByteSource& file) {
    auto [block, size] = ReadWhole(file);
    char* const bytes = block.get();
    if (!std::string_view(bytes, size).starts_with(Utf16Mark)) {
        std::memcpy(bytes + size, LineEnd<char>, LineEndSize);
        return Sections(std::in_place_index<0>, std::move(block), bytes, size, 0, false);
    }
    // The units follow each other from the mark on; an odd last byte is the low half of one.
    const bool oddByte = size % 2 != 0;
    if (oddByte) bytes[size++] = '\0';
    const std::size_t units = size / 2;
    for (std::size_t i = 0; i < LineEndSize; ++i) {
        const auto unit = static_cast<char16_t>(LineEnd<char16_t>[i]);
        std::memcpy(bytes + size + i * sizeof unit, &unit, sizeof unit);
    }
    const auto* const text = reinterpret_cast<const char16_t*>(bytes);
    return Sections(std::in_place_index<1>, std::move(block), text, units, 1, oddByte);
}

ProfileStore::ProfileStore() : ProfileStore(std::string_view()) {}

ProfileStore::ProfileStore(std::string_view content)
    : sections_([content] {
          MemoryByteSource file(content);
          return Read(file);
      }()) {}

ProfileStore::ProfileStore(ByteSource& file) : sections_(Read(file)) {}

std::string_view ProfileStore::Narrow(std::u16string_view name, std::string& buffer) {
    buffer.clear();
    for (const char16_t unit : name) {
        if (unit >= 0x80) return {};
        buffer += static_cast<char>(unit);
    }
    return buffer;
}

std::optional<std::string> ProfileStore::ReadString(std::string_view section, std::string_view key) const {
    if (const auto* sections = std::get_if<0>(&sections_)) {
        std::string sectionBuffer, keyBuffer;
        const auto value = sections->Read(AsStored(section, sectionBuffer), AsStored(key, keyBuffer));
        return value ? std::optional<std::string>(*value) : std::nullopt;
    }
    std::u16string sectionBuffer, keyBuffer;
    const auto value = std::get<1>(sections_).Read(InUnits(section, sectionBuffer), InUnits(key, keyBuffer));
    if (!value) return std::nullopt;
    std::string ansi;
    AppendAnsi(*value, ansi);
    return ansi;
}

void ProfileStore::WriteSection(std::string_view section, std::span<const std::string_view> keys,
                                std::span<const WrittenText> firsts, std::span<const WrittenText> lasts) {
    assert(keys.size() == firsts.size() && keys.size() == lasts.size());
    if (auto* sections = std::get_if<0>(&sections_)) {
        // The keys and values are as a file in the code page stores them already.
        std::vector<std::string_view>& units = units8_;
        units.clear();
        for (const auto text : {firsts, lasts})
            for (const WrittenText& value : text) units.push_back(value.View());
        std::string nameBuffer;
        const std::span<const std::string_view> values(units);
        return sections->WriteSection(AsStored(section, nameBuffer), keys, values.first(keys.size()),
                                      values.last(keys.size()));
    }
    // In UTF-16, each converted once: the section's name, the keys, the first values, the last.
    std::vector<std::u16string>& converted = converted_;
    if (converted.size() < 1 + 3 * keys.size()) converted.resize(1 + 3 * keys.size());
    std::vector<std::u16string_view>& units = units16_;
    units.clear();
    std::size_t next = 0;
    auto convert = [&](std::string_view text) { units.push_back(InUnits(text, converted[next++])); };
    for (const std::string_view key : keys) convert(key);
    for (const auto text : {firsts, lasts})
        for (const WrittenText& value : text) convert(value.View());
    std::u16string name;
    const std::span<const std::u16string_view> all(units);
    std::get<1>(sections_).WriteSection(InUnits(section, name), all.first(keys.size()),
                                        all.subspan(keys.size(), keys.size()), all.last(keys.size()));
}

void ProfileStore::BeginWriteOut(Sink sink) {
    std::visit([&sink](auto& sections) { sections.BeginWriteOut(std::move(sink)); }, sections_);
}

void ProfileStore::EndWriteOut() {
    std::visit([](auto& sections) { sections.EndWriteOut(); }, sections_);
}

bool ProfileStore::Changed() const {
    return std::visit([](const auto& sections) { return sections.Changed(); }, sections_);
}

void ProfileStore::AppendNewSection(std::string_view section, std::span<const std::string_view> keys,
                                    std::span<const WrittenText> values, std::string& text) {
    assert(keys.size() == values.size() && !keys.empty());
    std::string nameBuffer;
    section = AsStored(section, nameBuffer);
    std::size_t room = section.size() + 2 + LineEndSize;
    for (std::size_t i = 0; i < keys.size(); ++i) room += keys[i].size() + 1 + values[i].View().size() + LineEndSize;
    // The text grows once; its many small parts are copied by CopyPart.
    const std::size_t start = text.size();
    text.resize(start + room);
    char* end = text.data() + start;
    auto put = [&end](std::string_view part) {
        CopyPart(end, part);
        end += part.size();
    };
    const std::string_view lineEnd(LineEnd<char>, LineEndSize);
    put("[");
    put(section);
    put("]");
    put(lineEnd);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        put(keys[i]);
        put("=");
        put(values[i].View());
        put(lineEnd);
    }
    assert(end == text.data() + text.size());
}

}  // namespace quimbalet
