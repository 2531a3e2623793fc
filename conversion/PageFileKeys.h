// Key tables of both INI formats: the settings keys read into TLayoutValues and the
// page file's page and button keys, with the index tables that map record slots onto them.
#pragma once

#include <array>
#include <string_view>

namespace quimbalet {

// Settings keys, slot for slot opposite PageKeys; slot 1 (opposite PageName) has no key.
inline constexpr std::array<std::string_view, 8> LayoutKeys = {
    "VertBtnCount", "", "HorzBtnCount", "BtnHeight", "BtnWidth", "BtnLayout", "BtnType", "BtnIcon",
};

// Keys of a page section, in the order they are written.
inline constexpr std::array<std::string_view, 8> PageKeys = {
    "VertCount", "PageName", "HorzCount", "BtnHeight", "BtnWidth", "BtnLayout", "BtnShowType", "BtnIcon",
};
inline constexpr std::size_t PageNameKey = 1;

// Keys of a button section; their order is the order of the keys in a new section.
inline constexpr std::array<std::string_view, 21> ButtonKeys = {
    "Index",      "UseIcon",   "Name",         "OtherPrograms",      "Parameter",         "WorkFolder",
    "IconPath",   "IconIndex", "Hint",         "Kind",               "Show",              "EnumFiles",
    "EnumFilesExt", "EnumFilesSortValue", "EnumFilesDownSort", "Count", "StopMouseHook", "Confirm",
    "ImageID",    "Priority",  "ProgramPath",
};
// Keys 0 to 7 start as empty texts, the others as 0.
inline constexpr std::size_t FirstNumberPlaceholder = 8;

// For each TButtonRecord::Texts slot: its key's index in ButtonKeys.
inline constexpr std::array<std::size_t, 8> ButtonTextKeys = {2, 20, 4, 5, 6, 3, 8, 12};

// For TButtonRecord::Numbers[0..5], then Flags[0..5]: the key's index in ButtonKeys.
inline constexpr std::array<std::size_t, 12> ButtonNumberKeys = {0, 7, 9, 10, 19, 15, 1, 11, 14, 16, 17, 13};

}  // namespace quimbalet
