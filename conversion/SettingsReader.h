// Reads the layout numbers of the settings file (zuv.ini).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "LayoutValues.h"
#include "ProfileStore.h"

namespace quimbalet {

// The settings file that goes with a page data file: "zuv.ini" in the same folder, found in any
// ASCII case of its name as Windows finds it (the exact name first). `found` is false when no
// file of that name is there (a folder does not count); `path` then names "zuv.ini" there.
struct SettingsBeside {
    std::filesystem::path path;
    bool found = false;
};
SettingsBeside FindSettingsBeside(const std::filesystem::path& datPath);

// The settings file's contents. No file at the path (nothing there, or a folder, a device or a
// pipe, which are never opened) is an empty one; a file that is there but cannot be opened or
// read throws FileOpenError(iniPath), as does a path whose folders cannot be looked into (see
// ReadWholeFile() in platform/FileSystem.h). A file in UTF-16 LE reads as the ANSI code page
// has it; a UTF-8 byte order mark is skipped.
ProfileStore LoadSettings(const std::filesystem::path& iniPath);

// The keys of LayoutKeys in `section`, each read as an integer with the default 0.
TLayoutValues ReadLayoutValues(const ProfileStore& settings, std::string_view section);

}  // namespace quimbalet
