// Whether the program runs from inside the temporary folder; see TemporaryFolder.h.
#include "TemporaryFolder.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quimbalet::ui {

namespace {

// The Greek letters whose capitals do not lie 0x20 below them: the vowels with tonos, final sigma.
constexpr std::pair<char32_t, char32_t> GreekPairs[] = {{0x3AC, 0x386}, {0x3AD, 0x388}, {0x3AE, 0x389}, {0x3AF, 0x38A},
                                                        {0x3CC, 0x38C}, {0x3CD, 0x38E}, {0x3CE, 0x38F}, {0x3C2, 0x3A3}};

// The upper case of a letter, as Windows compares names: the letters of ASCII, Latin-1, Greek,
// Cyrillic and the full-width Latin ones, which user names hold; others stay as they are.
char32_t UpperCase(char32_t c) {
    if ((c >= U'a' && c <= U'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) ||
        (c >= 0x430 && c <= 0x44F) || (c >= 0xFF41 && c <= 0xFF5A)) {
        return c - 0x20;
    }
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;  // Cyrillic ѐ to џ
    for (const auto& [lower, upper] : GreekPairs) {
        if (c == lower) return upper;
    }
    return c;
}

bool IsSeparator(char32_t c) { return c == U'/' || c == U'\\'; }

// A path taken apart: how many separators it starts with (0, 1, or 2 for a share), then its
// names, upper-cased, with "." and ".." resolved.
struct Parts {
    int rootSeparators = 0;
    std::vector<std::u32string> names;

    // The names that make up its root: a drive ("C:"), a share's server and name.
    std::size_t RootNames() const {
        if (rootSeparators == 2) return 2;
        return !names.empty() && names.front().size() == 2 && names.front()[1] == U':' ? 1 : 0;
    }
};

Parts Split(const std::filesystem::path& path) {
    std::u32string text = path.u32string();
    // The prefix that passes a path to the file system unparsed: \\?\C:\... and \\?\UNC\server\...
    for (std::u32string_view prefix : {U"\\\\?\\UNC\\", U"//?/UNC/"}) {
        if (std::u32string_view(text).starts_with(prefix)) text.replace(0, prefix.size(), U"\\\\");
    }
    for (std::u32string_view prefix : {U"\\\\?\\", U"//?/"}) {
        if (std::u32string_view(text).starts_with(prefix)) text.erase(0, prefix.size());
    }
    Parts parts;
    std::size_t at = 0;
    while (at < text.size() && IsSeparator(text[at])) ++at;
    parts.rootSeparators = at >= 2 ? 2 : static_cast<int>(at);
    while (at < text.size()) {
        std::size_t end = at;
        while (end < text.size() && !IsSeparator(text[end])) ++end;
        std::u32string name = text.substr(at, end - at);
        for (char32_t& c : name) c = UpperCase(c);
        if (name == U"..") {
            if (parts.names.size() > parts.RootNames()) parts.names.pop_back();
        } else if (name != U".") {
            parts.names.push_back(std::move(name));
        }
        at = end;
        while (at < text.size() && IsSeparator(text[at])) ++at;
    }
    return parts;
}

}  // namespace

bool LiesInTemporaryFolder(const std::filesystem::path& programFolder, const std::filesystem::path& temporaryFolder) {
    const Parts temporary = Split(temporaryFolder);
    if (temporary.names.size() <= temporary.RootNames()) return false;
    const Parts program = Split(programFolder);
    if (program.rootSeparators != temporary.rootSeparators || program.names.size() < temporary.names.size())
        return false;
    for (std::size_t i = 0; i < temporary.names.size(); ++i) {
        if (program.names[i] != temporary.names[i]) return false;
    }
    return true;
}

}  // namespace quimbalet::ui
