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
    return ProfileStore(std::move(content));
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
