// Values as a write leaves them (WrittenText.h), made from the plain texts a test gives, for the
// profile store's writes of whole sections: `store.WriteSection("S", keys, Written(firsts), Written(lasts))`.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "WrittenText.h"

namespace quimbalet::testsupport {

// Neither copied nor moved: the texts may lie in its buffers.
class Written {
public:
    explicit Written(std::span<const std::string_view> values) : buffers_(values.size()) {
        texts_.reserve(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) texts_.push_back(WrittenText::Of(values[i], buffers_[i]));
    }
    Written(const Written&) = delete;
    Written& operator=(const Written&) = delete;

    operator std::span<const WrittenText>() const { return texts_; }

private:
    std::vector<std::string> buffers_;
    std::vector<WrittenText> texts_;
};

}  // namespace quimbalet::testsupport
