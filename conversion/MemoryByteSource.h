// A ByteSource over bytes already in memory.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/FileSystem.h"

namespace quimbalet {

class MemoryByteSource final : public ByteSource {
public:
    explicit MemoryByteSource(std::string_view bytes) : bytes_(bytes) {}

    std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }
    std::size_t ReadAt(std::int64_t offset, char* buffer, std::size_t count) override {
        if (offset < 0 || offset >= Size()) return 0;
        const std::size_t n = std::min(count, bytes_.size() - static_cast<std::size_t>(offset));
        std::memcpy(buffer, bytes_.data() + offset, n);
        return n;
    }

private:
    std::string_view bytes_;
};

}  // namespace quimbalet
