// Key tables of both INI formats: the settings keys read into TLayoutValues and the
// page file's page and button keys, with the index tables that map record slots onto them;
// and the names of the page file's sections.
#pragma once

#include <array>
#include <string_view>

namespace quimbalet {

// Settings keys, slot for slot opposite PageKeys; slot 1 (opposite PageName) has no key.
inline constexpr std::array<std::string_view, 8> LayoutKeys = {
    "VertBtnCount", "", "HorzBtnCount", "BtnHeight", "BtnWidth", "BtnLayout", "BtnType", "BtnIcon",
};

// The page file's sections, in the order a run writes them: "FileInfo"; "Static" for the first
// page, then "StaticButton0", "StaticButton1" … for its buttons; "Page0" for the next page and
// "Page0Button0" … for its buttons; "Page1" …
inline constexpr std::string_view FileInfoSection = "FileInfo";
inline constexpr std::string_view StaticSection = "Static";
inline constexpr std::string_view PageSectionPrefix = "Page";
inline constexpr std::string_view ButtonSectionInfix = "Button";

// Keys of a page section, in the order they are written.
inline constexpr std::array<std::string_view, 8> PageKeys = {
    "VertCount", "PageName", "HorzCount", "BtnHeight", "BtnWidth", "BtnLayout", "BtnShowType", "BtnIcon",
};
inline constexpr std::size_t PageNameKey = 1;

// Keys of a button section; their order is the order of the keys in a new section.
// clang-format off
inline constexpr std::array<std::string_view, 21> ButtonKeys = {
    "Index",      "UseIcon",   "Name",         "OtherPrograms",      "Parameter",         "WorkFolder",
    "IconPath",   "IconIndex", "Hint",         "Kind",               "Show",              "EnumFiles",
    "EnumFilesExt", "EnumFilesSortValue", "EnumFilesDownSort", "Count", "StopMouseHook", "Confirm",
    "ImageID",    "Priority",  "ProgramPath",
};
// clang-format on
// Keys 0 to 7 start as empty texts, the others as 0.
inline constexpr std::size_t FirstNumberPlaceholder = 8;

// For each TButtonRecord::Texts slot: its key's index in ButtonKeys.
inline constexpr std::array<std::size_t, 8> ButtonTextKeys = {2, 20, 4, 5, 6, 3, 8, 12};

// For TButtonRecord::Numbers[0..5], then Flags[0..5]: the key's index in ButtonKeys.
inline constexpr std::array<std::size_t, 12> ButtonNumberKeys = {0, 7, 9, 10, 19, 15, 1, 11, 14, 16, 17, 13};

// The tables pinned at compile time: a slip in one of them would write a value under the wrong
// key in every page file.
namespace keychecks {

constexpr bool SameNameIgnoringAsciiCase(std::string_view one, std::string_view other) {
    if (one.size() != other.size()) return false;
    for (std::size_t i = 0; i < one.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(one[i]) != lower(other[i])) return false;
    }
    return true;
}

template <std::size_t N>
constexpr bool NamesDistinct(const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = i + 1; j < N; ++j)
            if (!names[i].empty() && SameNameIgnoringAsciiCase(names[i], names[j])) return false;
    return true;
}

// Every button key but ImageID receives exactly one record slot; ImageID none.
constexpr bool EachButtonKeyWrittenOnce() {
    std::array<int, ButtonKeys.size()> uses{};
    for (std::size_t key : ButtonTextKeys) {
        if (key >= ButtonKeys.size()) return false;
        ++uses[key];
    }
    for (std::size_t key : ButtonNumberKeys) {
        if (key >= ButtonKeys.size()) return false;
        ++uses[key];
    }
    for (std::size_t key = 0; key < ButtonKeys.size(); ++key)
        if (uses[key] != (ButtonKeys[key] == "ImageID" ? 0 : 1)) return false;
    return true;
}

template <std::size_t N, std::size_t M>
constexpr bool KeysAre(const std::array<std::size_t, N>& indexes, const std::array<std::string_view, M>& names) {
    static_assert(N == M);
    for (std::size_t i = 0; i < N; ++i)
        if (ButtonKeys[indexes[i]] != names[i]) return false;
    return true;
}

static_assert(NamesDistinct(LayoutKeys) && NamesDistinct(PageKeys) && NamesDistinct(ButtonKeys));
static_assert(LayoutKeys[PageNameKey].empty() && PageKeys[PageNameKey] == "PageName");
static_assert(EachButtonKeyWrittenOnce());
static_assert(KeysAre(ButtonTextKeys,
                      std::array<std::string_view, 8>{"Name", "ProgramPath", "Parameter", "WorkFolder", "IconPath",
                                                      "OtherPrograms", "Hint", "EnumFilesExt"}));
static_assert(KeysAre(ButtonNumberKeys,
                      std::array<std::string_view, 12>{"Index", "IconIndex", "Kind", "Show", "Priority", "Count",
                                                       "UseIcon", "EnumFiles", "EnumFilesDownSort", "StopMouseHook",
                                                       "Confirm", "EnumFilesSortValue"}));
// The first eight keys start as empty texts, the rest as 0.
static_assert(ButtonKeys[FirstNumberPlaceholder - 1] == "IconIndex" && ButtonKeys[FirstNumberPlaceholder] == "Hint");

}  // namespace keychecks

}  // namespace quimbalet
