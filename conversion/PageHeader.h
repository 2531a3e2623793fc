// TPageHeader: one page chunk's header as the page data reader delivers it.
#pragma once

#include <cstdint>
#include <string>

namespace quimbalet {

struct TPageHeader {
    std::string Name;            // raw bytes of the page name, never converted
    std::int32_t Size = 0;       // S: bytes of the chunk after its size field
    std::int64_t EndOffset = 0;  // offset just past the size field, plus S
    bool HasButtons = false;     // S > 300: button records follow the name
};

}  // namespace quimbalet
