// TButtonRecord: one button record as the page data reader delivers it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quimbalet {

struct TButtonRecord {
    // Name, ProgramPath, Parameter, WorkFolder, IconPath, OtherPrograms, Hint, EnumFilesExt.
    // Raw bytes as stored, a zero byte included; the page file cuts them when it writes them.
    std::array<std::string, 8> Texts;
    // Index, IconIndex, Kind, Show, Priority, Count.
    std::array<std::int32_t, 6> Numbers{};
    // UseIcon, EnumFiles, EnumFilesDownSort, StopMouseHook, Confirm, EnumFilesSortValue: 0 to 255.
    std::array<std::int32_t, 6> Flags{};
};

}  // namespace quimbalet
