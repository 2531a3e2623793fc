// The names of the temporary files ReplacementFile makes, on every platform.
#pragma once

#include <string>
#include <string_view>

namespace quimbalet {

// A fresh temporary file name: ".quimbalet-" + 8 random letters or digits + ".tmp". Short and
// of fixed length, so that it fits beside any file name the folder allows.
std::string NewTemporaryName();

// Whether `name` has the form NewTemporaryName() gives.
bool IsTemporaryName(std::string_view name);

}  // namespace quimbalet
