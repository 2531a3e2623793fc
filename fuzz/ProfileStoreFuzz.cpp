// Fuzz target: the profile store. An arbitrary existing page file, a sequence of writes, then
// save and reload. Every written key must read back its value, every key not written must keep
// its value, the file must gain exactly the sections and keys that were new, and an untouched
// file must come out byte for byte as it went in. The writes of several keys and of two values
// in turn (WriteSection) must give the same bytes as a second store fed the single writes
// they stand for, and reads between the writes must agree between the two stores; the store
// under test hands its sections out in steps, as a run does. Names and values are taken through
// UTF-16 and back, as the ANSI profile functions store them (a lead byte at the end is lost,
// a pair that is no character becomes 81 45). An existing file that starts with FF FE is in
// UTF-16 LE: it is checked as the text it reads as. The store under test reads the file in
// pieces. The file's lines are classed as Windows reads them: a header's name ends at its
// first "]" (not the second byte of a character) or the line's end, a line starting with ";"
// is a comment, vertical tabs are blanks.
//
// Input: a 16-bit length and that many bytes of existing file, then up to MaxOps ops, each an
// op byte and its operands. Bit 0 of the op byte: values are 32-bit numbers (written as
// decimal text) rather than a length byte and that many bytes. Bits 1-2 choose the op:
//   0: a write: section name, key name, value (a number's decimal text, or bytes)
//   1: two values in turn: section name, key name, first value, last value
//   2: a section's keys: section name, a count byte (1 + count % MaxNewKeys keys), then for
//      each key a byte picking a name from KeyPool (taken names are passed over, so the keys
//      stay distinct) and its value. A section that is new gets the values; one that is there
//      already gets their placeholders ("" or, for numbers, "0") and then the values, as a run
//      writes a button. Bit 3 of the op byte is not used. The values are as a write leaves
//      them (WrittenText::Of); with bit 4 set, cut twice.
//   3: a read: section name, key name
// A name is one byte: below 0x80 it picks a name from NamePool, otherwise it is followed by
// the letters of a made-up name.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MemoryByteSource.h"
#include "platform/AnsiCodePage.h"
#include "FuzzSupport.h"
#include "ProfileStore.h"
#include "WrittenText.h"

namespace quimbalet::fuzz {
namespace {

constexpr int MaxOps = 64;
constexpr std::size_t MaxProbes = 48;
constexpr int MaxNewKeys = 8;

// Names of our page files, with case variants, and Shift-JIS names whose trail bytes are
// '\' and '['.
const std::array<std::string_view, 24> NamePool = {
    "FileInfo", "Version", "Static", "PageName", "Page0",    "page0", "PAGE0", "Page0Button0",
    "Index",    "index",   "Name",   "Hint",     "ProgramPath", "ImageID", "VertCount", "Mine",
    "Keep",     "Sec",     "SEC",    "key",      "KEY",      "a",     "\x95\x5c",  "\x83\x79\x81\x5b\x83\x57",
};
// Keys of sections written whole: plain ASCII names as a run writes them, distinct in any case,
// some of them a case variant of a name in NamePool so that later writes find them.
const std::array<std::string_view, 12> KeyPool = {
    "Name", "Hint", "ProgramPath", "ImageID", "Index", "VertCount",
    "KEEP", "key",  "a",           "Btn Height", "SEC", "PageName",
};
// Letters of made-up names: a name never starts with '[', ';' or a blank, never ends with a
// blank, and holds no '=', ']', CR, LF or zero byte, so that it stays one name in the file.
constexpr std::string_view NameLetters = "aAbBzZ09_.- \v;\x83\x5c\x5b\xe9";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v'; }

// Code page bytes as they come back from UTF-16.
std::string RoundTrip(std::string_view bytes) {
    std::u16string units;
    quimbalet::AppendUtf16(bytes, units);
    std::string back;
    quimbalet::AppendAnsi(units, back);
    return back;
}

// A name as the store keeps it: through UTF-16 and back, where a lead byte lost at the end may
// leave a blank there.
std::string TakeName(InputReader& input) {
    const std::uint8_t pick = input.Byte();
    if (pick < 0x80) return std::string(NamePool[pick % NamePool.size()]);
    std::string name;
    for (int i = 0, length = 1 + pick % 8; i < length; ++i) name += NameLetters[input.Byte() % NameLetters.size()];
    name = RoundTrip(name);
    while (!name.empty() && (IsBlank(name.front()) || name.front() == '[' || name.front() == ';')) name.erase(0, 1);
    while (!name.empty() && IsBlank(name.back())) name.pop_back();
    return name.empty() ? "k" : name;
}

std::int32_t TakeNumber(InputReader& input) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(input.Uint16()) |
                                     static_cast<std::uint32_t>(input.Uint16()) << 16);
}

std::string TakeValue(InputReader& input, bool integer) {
    return integer ? std::to_string(TakeNumber(input)) : std::string(input.Bytes(input.Byte()));
}

// A name as the comparison sees it: ASCII capitals made small where they stand as characters of
// their own; a Shift-JIS lead byte (81-9F, E0-FC) and the byte after it kept as they are.
std::string Fold(std::string_view name) {
    std::string folded(name);
    for (std::size_t i = 0; i < folded.size(); ++i) {
        const auto byte = static_cast<unsigned char>(folded[i]);
        if (((byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC)) && i + 1 < folded.size()) {
            ++i;
            continue;
        }
        if (byte >= 'A' && byte <= 'Z') folded[i] = static_cast<char>(byte - 'A' + 'a');
    }
    return folded;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// What is stored for `value`: up to a zero byte, through UTF-16 and back, up to a CR or LF.
std::string Stored(std::string_view value) {
    const std::string back = RoundTrip(value.substr(0, value.find('\0')));
    return back.substr(0, back.find_first_of("\r\n"));
}

// What reading gives back after writing `value`: stored, trimmed, and one pair of matching
// quotes dropped.
std::string ReadBack(std::string_view written) {
    const std::string stored = Stored(written);
    std::string_view value = Trim(stored);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

// The file's lines as the profile functions see them: CR, LF and CRLF end a line, a UTF-8
// byte order mark is part of the first. Each line is classed as a section header (with its
// name), a key (with its name) or other.
struct LineClass {
    enum Kind { Header, Key, Other } kind;
    std::string name;
};

std::vector<LineClass> Classify(std::string_view text) {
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
        while (!start.empty() && IsBlank(start.front())) start.remove_prefix(1);
        if (!start.empty() && start.front() == '[') {
            // The first "]" that is a character of its own.
            std::size_t close = 1;
            while (close < start.size() && start[close] != ']') {
                std::u16string units;
                quimbalet::AppendUtf16(start.substr(close, 1), units);
                close += units.empty() ? 2 : 1;  // a lead byte alone converts to nothing
            }
            lines.push_back({LineClass::Header, std::string(Trim(start.substr(1, std::min(close, start.size()) - 1)))});
        } else if (!start.empty() && start.front() == ';') {
            lines.push_back({LineClass::Other, {}});
        } else if (line.find('=') != std::string_view::npos) {
            lines.push_back({LineClass::Key, std::string(Trim(line.substr(0, line.find('='))))});
        } else {
            lines.push_back({LineClass::Other, {}});
        }
    }
    return lines;
}

bool IsUtf16(std::string_view file) { return file.substr(0, 2) == "\xFF\xFE"; }

// The text a file reads as: a file in UTF-16 LE its units in the code page (a last odd byte a
// unit of its own), a character that does not come back as itself as 7F; any other file its
// bytes.
std::string TextOf(std::string_view file) {
    if (!IsUtf16(file)) return std::string(file);
    std::string text;
    for (std::size_t at = 2; at < file.size(); at += 2) {
        const auto low = static_cast<unsigned char>(file[at]);
        const auto unit = static_cast<char16_t>(at + 1 < file.size() ? low | static_cast<unsigned char>(file[at + 1]) << 8 : low);
        std::string bytes;
        quimbalet::AppendAnsi(std::u16string_view(&unit, 1), bytes);
        std::u16string back;
        quimbalet::AppendUtf16(bytes, back);
        // A character that does not come back as itself is no part of any name we ask for
        // (and never a line end): 7F is in none.
        text += back == std::u16string_view(&unit, 1) ? bytes : "\x7F";
    }
    return text;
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
    using quimbalet::WrittenText;
    InputReader input(data, size);
    const std::string existing(input.Bytes(input.Uint16()));

    const ProfileStore original{std::string(existing)};
    // Nothing written: the file comes out as it went in.
    ProfileStore untouched{std::string(existing)};
    FUZZ_CHECK(WrittenOut(untouched) == existing);
    const bool utf16 = IsUtf16(existing);
    FUZZ_CHECK(original.IsUtf16() == utf16);
    const auto originalLines = Classify(TextOf(existing));
    auto takeName = [&] { return TakeName(input); };
    std::set<std::string> sectionsBefore;
    for (const auto& name : Headers(originalLines)) sectionsBefore.insert(Fold(name));

    // The file is read in pieces that end anywhere, from a file that hands out three bytes a read.
    quimbalet::MemoryByteSource source(existing, 3);
    ProfileStore store(source);
    // Receives only plain writes: what the shortcut writes stand for.
    ProfileStore plain{std::string(existing)};
    std::map<std::pair<std::string, std::string>, std::string> expected;  // folded names: read-back value
    std::vector<std::string> newSections;
    std::set<std::string> sectionsNow = sectionsBefore;
    std::size_t newKeys = 0;
    std::vector<std::string> sectionProbes(NamePool.begin(), NamePool.end());
    std::vector<std::string> keyProbes(NamePool.begin(), NamePool.end());
    auto written = [&](const std::string& section, const std::string& key, std::string_view value) {
        const auto slot = std::make_pair(Fold(section), Fold(key));
        if (!expected.count(slot) && !original.ReadString(section, key)) ++newKeys;
        expected[slot] = ReadBack(value);
        if (sectionsNow.insert(Fold(section)).second) newSections.push_back(section);
        sectionProbes.push_back(section);
        keyProbes.push_back(key);
    };

    for (int op = 0; op < MaxOps && !input.Empty(); ++op) {
        const std::uint8_t code = input.Byte();
        const bool integer = code & 1;
        const std::string section = takeName();
        switch ((code >> 1) & 3) {
        case 0: {
            const std::string key = takeName();
            std::string value;
            if (integer) {
                value = std::to_string(TakeNumber(input));
            } else {
                value = TakeValue(input, false);
            }
            WriteOne(store, section, key, value);
            WriteOne(plain, section, key, value);
            written(section, key, value);
            break;
        }
        case 1: {
            const std::string key = takeName();
            const std::string first = TakeValue(input, integer);
            const std::string last = TakeValue(input, integer);
            std::string keyBuffer, firstBuffer, lastBuffer;
            const std::string_view keys[] = {quimbalet::profile::AsStored(key, keyBuffer)};
            const WrittenText firsts[] = {WrittenText::Of(first, firstBuffer)};
            const WrittenText lasts[] = {WrittenText::Of(last, lastBuffer)};
            store.WriteSection(section, keys, firsts, lasts);
            WriteOne(plain, section, key, first);
            WriteOne(plain, section, key, last);
            written(section, key, last);
            break;
        }
        case 2: {
            const int count = 1 + input.Byte() % MaxNewKeys;
            std::array<bool, KeyPool.size()> taken{};
            std::vector<std::string_view> keys;
            std::vector<std::string> values;
            for (int i = 0; i < count; ++i) {
                std::size_t pick = input.Byte() % KeyPool.size();
                while (taken[pick]) pick = (pick + 1) % KeyPool.size();
                taken[pick] = true;
                keys.push_back(KeyPool[pick]);
                values.push_back(TakeValue(input, integer));
            }
            // The values as a write leaves them; with bit 4, cut a second time, which must change
            // nothing.
            std::vector<std::string> buffers(values.size()), again(values.size());
            std::vector<WrittenText> writtenValues;
            for (std::size_t i = 0; i < values.size(); ++i) {
                WrittenText cut = WrittenText::Of(values[i], buffers[i]);
                if (code & 16) cut = WrittenText::Of(cut.View(), again[i]);
                writtenValues.push_back(cut);
            }
            const bool isNew = !sectionsNow.count(Fold(section));
            if (isNew) {
                store.WriteSection(section, keys, writtenValues, writtenValues);
                for (int i = 0; i < count; ++i) {
                    WriteOne(plain, section, keys[i], values[i]);
                    written(section, std::string(keys[i]), values[i]);
                }
                break;
            }
            const std::vector<std::string_view> placeholders(keys.size(), integer ? "0" : "");
            const std::vector<WrittenText> writtenPlaceholders(keys.size(), integer ? WrittenText::Zero() : WrittenText());
            store.WriteSection(section, keys, writtenPlaceholders, writtenValues);
            for (int i = 0; i < count; ++i) {
                WriteOne(plain, section, keys[i], placeholders[i]);
                WriteOne(plain, section, keys[i], values[i]);
                written(section, std::string(keys[i]), values[i]);
            }
            break;
        }
        case 3: {
            // Reads split sections that were kept whole, at other times in the two stores.
            const std::string key = takeName();
            const auto value = store.ReadString(section, key);
            FUZZ_CHECK(value == plain.ReadString(section, key));
            const auto slot = expected.find({Fold(section), Fold(key)});
            if (slot != expected.end()) FUZZ_CHECK(value == slot->second);
            break;
        }
        }
    }

    // Written keys read back their last value, before the file is handed out and after it is
    // read again. Handed out in steps, sections up to the latest written, some at each step, the
    // file comes out as the single writes leave it.
    for (const auto& [slot, value] : expected) FUZZ_CHECK(store.ReadString(slot.first, slot.second) == value);
    std::string saved;
    store.BeginWriteOut([&](const char* bytes, std::size_t count) { saved.append(bytes, count); });
    for (std::size_t step = 0; step < 4; ++step)
        store.WriteOutDone([&](std::string_view name) { return (name.size() + step) % 3 != 0; });
    store.EndWriteOut();
    FUZZ_CHECK(saved == WrittenOut(plain));
    ProfileStore reloaded{std::string(saved)};
    FUZZ_CHECK((existing.substr(0, 3) == "\xEF\xBB\xBF") == (saved.substr(0, 3) == "\xEF\xBB\xBF"));
    FUZZ_CHECK(IsUtf16(saved) == utf16);
    for (const auto& [slot, value] : expected) FUZZ_CHECK(reloaded.ReadString(slot.first, slot.second) == value);

    // No section or key appears that nobody wrote: the old headers, then the new sections in
    // the order they were first written; one more key line per new key.
    const auto savedLines = Classify(TextOf(saved));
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
            // A name read from a file is looked up as it is stored (through UTF-16 and back), and
            // so may stand for a written one: "\x83\x9B", which cp932 lacks, is looked up as the
            // written "\x81\x45".
            if (expected.count({Fold(RoundTrip(section)), Fold(RoundTrip(key))})) continue;
            FUZZ_CHECK(reloaded.ReadString(section, key) == original.ReadString(section, key));
        }
    }

    FUZZ_CHECK(WrittenOut(reloaded) == saved);
    return 0;
}
