// What the platforms' ReplacementFile implementations share: the injected write fault and the
// names of temporary files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quimbalet {

// Whether the write fault installed by SetWriteFaultForTesting() fails a write of `size` bytes.
bool WriteFaultStrikes(std::size_t size);

// A fresh temporary file name: ".quimbalet-" + 8 random letters or digits + ".tmp". Short and
// of fixed length, so that it fits beside any file name the folder allows.
std::string NewTemporaryName();

// Whether `name` has the form NewTemporaryName() gives.
bool IsTemporaryName(std::string_view name);

}  // namespace quimbalet
