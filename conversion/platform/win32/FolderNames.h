// The Windows listing of a folder, for the portable code that looks a name up in one.
#pragma once

#include <filesystem>
#include <vector>

namespace quimbalet::win32 {

// The names of the entries of a folder ("." and ".." left out), by the system's listing: the C
// runtime's, which std::filesystem uses, stops at MAX_PATH. Empty when it cannot be listed.
std::vector<std::filesystem::path> FolderNames(const std::filesystem::path& folder);

}  // namespace quimbalet::win32
