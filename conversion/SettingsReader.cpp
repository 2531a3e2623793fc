// Reads the layout numbers of the settings file.
#include "SettingsReader.h"

#include <fstream>
#include <iterator>

#include "ConversionErrors.h"
#include "FolderLookup.h"
#include "PageFileKeys.h"
#include "ProfileInteger.h"

namespace quimbalet {

namespace {

constexpr std::string_view SettingsFileName = "zuv.ini";

}  // namespace

SettingsBeside FindSettingsBeside(const std::filesystem::path& datPath) {
    const auto folder = datPath.parent_path();
    if (auto found = FindInFolder(folder, SettingsFileName, EntryKind::File)) return {*found, true};
    return {folder / SettingsFileName, false};
}

ProfileStore LoadSettings(const std::filesystem::path& iniPath) {
    std::error_code error;
    const auto type = std::filesystem::status(iniPath, error).type();
    // No file there (nothing, or a folder, a device or a pipe of that name, which are never
    // opened): the values read as 0. A place we cannot even look into is no proof of that.
    if (type == std::filesystem::file_type::not_found || (!error && type != std::filesystem::file_type::regular)) {
        return ProfileStore();
    }
    if (error) throw FileOpenError(iniPath);
    // A file that is there but cannot be read (no permission; on Windows, held by a program
    // that shares no reading) fails the run: zeros would overwrite the user's layout.
    std::ifstream file(iniPath, std::ios::binary);
    if (!file.is_open()) {
        const bool gone = std::filesystem::status(iniPath, error).type() == std::filesystem::file_type::not_found;
        if (gone) return ProfileStore();
        throw FileOpenError(iniPath);
    }
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) throw FileOpenError(iniPath);
    // A UTF-8 byte order mark is read as its author meant it: a mark, not part of the first
    // line. (The page file keeps it in the line, as the launcher sees it; see ProfileStore.h.)
    std::string_view text = content;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return ProfileStore(text);
}

TLayoutValues ReadLayoutValues(const ProfileStore& settings, std::string_view section) {
    TLayoutValues values;
    for (std::size_t slot = 0; slot < LayoutSlots.size(); ++slot) {
        if (!LayoutSlots[slot]) continue;
        auto text = settings.ReadString(section, LayoutKeys[slot]);
        values.*LayoutSlots[slot] = text ? ParseProfileInteger(*text) : 0;
    }
    return values;
}

}  // namespace quimbalet
