// TLayoutValues: the seven layout numbers of one settings section ("Page" or "Btnbar").
#pragma once

#include <array>
#include <cstdint>

namespace quimbalet {

struct TLayoutValues {
    std::int32_t VertBtnCount = 0;
    std::int32_t HorzBtnCount = 0;
    std::int32_t BtnHeight = 0;
    std::int32_t BtnWidth = 0;
    std::int32_t BtnLayout = 0;
    std::int32_t BtnType = 0;
    std::int32_t BtnIcon = 0;
};

// The fields slot for slot opposite LayoutKeys and PageKeys; slot 1, opposite PageName, has none.
inline constexpr std::array<std::int32_t TLayoutValues::*, 8> LayoutSlots = {
    &TLayoutValues::VertBtnCount, nullptr,
    &TLayoutValues::HorzBtnCount, &TLayoutValues::BtnHeight,
    &TLayoutValues::BtnWidth,     &TLayoutValues::BtnLayout,
    &TLayoutValues::BtnType,      &TLayoutValues::BtnIcon,
};

}  // namespace quimbalet
