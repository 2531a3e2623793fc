// Reads the layout numbers of the settings file.
#include "SettingsReader.h"

#include <fstream>
#include <iterator>

#include "PageFileKeys.h"
#include "ProfileInteger.h"

namespace quimbalet {

ProfileStore LoadSettings(const std::filesystem::path& iniPath) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(iniPath, error)) return ProfileStore();
    std::ifstream file(iniPath, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return ProfileStore();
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
