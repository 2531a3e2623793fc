// What the platforms' ReplacementFile implementations share: the injected write fault.
#pragma once

#include <cstddef>

namespace quimbalet {

// Whether the write fault installed by SetWriteFaultForTesting() fails a write of `size` bytes.
bool WriteFaultStrikes(std::size_t size);

}  // namespace quimbalet
