// Reads the layout numbers of the settings file (zuv.ini).
#pragma once

#include <filesystem>
#include <string_view>

#include "LayoutValues.h"
#include "ProfileStore.h"

namespace quimbalet {

// The settings file's contents; a file that is missing or cannot be read is an empty one. A
// file in UTF-16 LE reads as the ANSI code page has it; a UTF-8 byte order mark is skipped.
ProfileStore LoadSettings(const std::filesystem::path& iniPath);

// The keys of LayoutKeys in `section`, each read as an integer with the default 0.
TLayoutValues ReadLayoutValues(const ProfileStore& settings, std::string_view section);

}  // namespace quimbalet
