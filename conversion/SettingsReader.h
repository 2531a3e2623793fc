// Reads the layout numbers of the settings file (zuv.ini).
#pragma once

#include <filesystem>
#include <string_view>

#include "LayoutValues.h"
#include "ProfileStore.h"

namespace quimbalet {

// The settings file's contents; a file that is missing or cannot be read is an empty one.
ProfileStore LoadSettings(const std::filesystem::path& iniPath);

// The keys of LayoutKeys in `section`, each read as an integer with the default 0.
TLayoutValues ReadLayoutValues(const ProfileStore& settings, std::string_view section);

}  // namespace quimbalet
