// Fuzz target: the profile store. An arbitrary existing page file, a sequence of writes, then
// save and reload. Every written key must read back its value, every key not written must keep
// its value, the file must gain exactly the sections and keys that were new, and an untouched
// file must come out byte for byte as it went in.
//
// Input: a 16-bit length and that many bytes of existing file, then up to MaxWrites writes,
// each an op byte (bit 0: integer or text), a section name, a key name, and the value: a
// 32-bit number, or a length byte and that many bytes. A name is one byte: below 0x80 it picks
// a name from NamePool, otherwise it is followed by the letters of a made-up name.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "ProfileStore.h"

namespace quimbalet::fuzz {
namespace {

constexpr int MaxWrites = 64;
constexpr std::size_t MaxProbes = 48;

// Names of our page files, with case variants, and Shift-JIS names whose trail bytes are
// '\' and '['.
const std::array<std::string_view, 24> NamePool = {
    "FileInfo", "Version", "Static", "PageName", "Page0",    "page0", "PAGE0", "Page0Button0",
    "Index",    "index",   "Name",   "Hint",     "ProgramPath", "ImageID", "VertCount", "Mine",
    "Keep",     "Sec",     "SEC",    "key",      "KEY",      "a",     "\x95\x5c",  "\x83\x79\x81\x5b\x83\x57",
};
// Letters of made-up names: a name never starts with '[' or a blank, never ends with a blank,
// and holds no '=', ']', CR, LF or zero byte, so that it stays one name in the file.
constexpr std::string_view NameLetters = "aAbBzZ09_.- \x83\x5c\x5b\xe9";

std::string TakeName(InputReader& input) {
    const std::uint8_t pick = input.Byte();
    if (pick < 0x80) return std::string(NamePool[pick % NamePool.size()]);
    std::string name;
    for (int i = 0, length = 1 + pick % 8; i < length; ++i) name += NameLetters[input.Byte() % NameLetters.size()];
    while (!name.empty() && (name.front() == ' ' || name.front() == '[')) name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name.empty() ? "k" : name;
}

std::string Fold(std::string_view name) {
    std::string folded(name);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// What reading gives back after writing `value`: cut at a line end or zero byte, trimmed, and
// one pair of matching quotes dropped.
std::string ReadBack(std::string_view value) {
    value = Trim(value.substr(0, value.find_first_of(std::string_view("\0\r\n", 3))));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

// The file's lines as the profile functions see them: CR, LF and CRLF end a line, a UTF-8
// byte order mark is not part of the first. Each line is classed as a section header (with
// its name), a key (with its name) or other.
struct LineClass {
    enum Kind { Header, Key, Other } kind;
    std::string name;
};

std::vector<LineClass> Classify(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<LineClass> lines;
    while (!text.empty()) {
        std::size_t end = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, end);
        if (end == std::string_view::npos) {
            text = {};
        } else {
            text.remove_prefix(end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1));
        }
        std::string_view start = line;
        while (!start.empty() && (start.front() == ' ' || start.front() == '\t')) start.remove_prefix(1);
        const std::size_t close = start.rfind(']');
        if (!start.empty() && start.front() == '[' && close != std::string_view::npos && close > 0) {
            lines.push_back({LineClass::Header, std::string(Trim(start.substr(1, close - 1)))});
        } else if (line.find('=') != std::string_view::npos) {
            lines.push_back({LineClass::Key, std::string(Trim(line.substr(0, line.find('='))))});
        } else {
            lines.push_back({LineClass::Other, {}});
        }
    }
    return lines;
}

std::vector<std::string> Headers(const std::vector<LineClass>& lines) {
    std::vector<std::string> names;
    for (const auto& line : lines)
        if (line.kind == LineClass::Header) names.push_back(line.name);
    return names;
}

std::size_t KeyLines(const std::vector<LineClass>& lines) {
    std::size_t count = 0;
    for (const auto& line : lines) count += line.kind == LineClass::Key;
    return count;
}

}  // namespace
}  // namespace quimbalet::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quimbalet::fuzz;
    using quimbalet::ProfileStore;
    InputReader input(data, size);
    const std::string existing(input.Bytes(input.Uint16()));

    const ProfileStore original{std::string(existing)};
    // Nothing written: the file comes out as it went in.
    FUZZ_CHECK(original.ToString() == existing);
    const auto originalLines = Classify(existing);
    std::set<std::string> sectionsBefore;
    for (const auto& name : Headers(originalLines)) sectionsBefore.insert(Fold(name));

    ProfileStore store{std::string(existing)};
    std::map<std::pair<std::string, std::string>, std::string> expected;  // folded names: read-back value
    std::vector<std::string> newSections;
    std::set<std::string> sectionsNow = sectionsBefore;
    std::size_t newKeys = 0;
    std::vector<std::string> sectionProbes(NamePool.begin(), NamePool.end());
    std::vector<std::string> keyProbes(NamePool.begin(), NamePool.end());

    for (int write = 0; write < MaxWrites && !input.Empty(); ++write) {
        const bool integer = input.Byte() & 1;
        const std::string section = TakeName(input);
        const std::string key = TakeName(input);
        std::string value;
        if (integer) {
            const auto bits = static_cast<std::uint32_t>(input.Uint16()) | static_cast<std::uint32_t>(input.Uint16()) << 16;
            const auto number = static_cast<std::int32_t>(bits);
            store.WriteInteger(section, key, number);
            value = std::to_string(number);
        } else {
            value = std::string(input.Bytes(input.Byte()));
            store.WriteString(section, key, value);
        }
        const auto slot = std::make_pair(Fold(section), Fold(key));
        if (!expected.count(slot) && !original.ReadString(section, key)) ++newKeys;
        expected[slot] = ReadBack(value);
        if (sectionsNow.insert(Fold(section)).second) newSections.push_back(section);
        sectionProbes.push_back(section);
        keyProbes.push_back(key);
    }

    const std::string saved = store.ToString();
    const ProfileStore reloaded{std::string(saved)};
    FUZZ_CHECK(reloaded.ToString() == saved);
    FUZZ_CHECK((existing.substr(0, 3) == "\xEF\xBB\xBF") == (saved.substr(0, 3) == "\xEF\xBB\xBF"));

    // Written keys read back their last value, before and after the reload.
    for (const auto& [slot, value] : expected) {
        FUZZ_CHECK(store.ReadString(slot.first, slot.second) == value);
        FUZZ_CHECK(reloaded.ReadString(slot.first, slot.second) == value);
    }

    // No section or key appears that nobody wrote: the old headers, then the new sections in
    // the order they were first written; one more key line per new key.
    const auto savedLines = Classify(saved);
    auto headers = Headers(originalLines);
    headers.insert(headers.end(), newSections.begin(), newSections.end());
    FUZZ_CHECK(Headers(savedLines) == headers);
    FUZZ_CHECK(KeyLines(savedLines) == KeyLines(originalLines) + newKeys);

    // Keys not written keep their values, wherever the names come from.
    for (const auto* lines : {&originalLines, &savedLines}) {
        for (const auto& line : *lines) {
            if (line.kind == LineClass::Header && sectionProbes.size() < 2 * MaxProbes) sectionProbes.push_back(line.name);
            if (line.kind == LineClass::Key && keyProbes.size() < 2 * MaxProbes) keyProbes.push_back(line.name);
        }
    }
    for (const auto& section : sectionProbes) {
        for (const auto& key : keyProbes) {
            if (expected.count({Fold(section), Fold(key)})) continue;
            FUZZ_CHECK(reloaded.ReadString(section, key) == original.ReadString(section, key));
        }
    }
    return 0;
}
