// Reads the layout numbers of the settings file.
#include "SettingsReader.h"

#include "FolderLookup.h"
#include "PageFileKeys.h"
#include "ProfileInteger.h"
#include "platform/FileSystem.h"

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
    // No file there (nothing, or a folder, a device or a pipe of that name, which are never
    // opened): the values read as 0. A file that is there but cannot be read (no permission; on
    // Windows, held by a program that shares no reading), or a place we cannot even look into,
    // fails the run: zeros would overwrite the user's layout.
    const auto content = ReadWholeFile(iniPath);
    if (!content) return ProfileStore();
    // A UTF-8 byte order mark is read as its author meant it: a mark, not part of the first
    // line. (The page file keeps it in the line, as the launcher sees it; see ProfileStore.h.)
    std::string_view text = *content;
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
