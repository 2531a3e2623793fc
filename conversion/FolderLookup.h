// Finds a file in a folder by name the way Windows does: letters A-Z and a-z are the same.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quimbalet {

// What may answer to the name.
enum class EntryKind {
    File,  // a regular file (or a link to one); a folder of that name does not count
    Any,   // any entry, a folder included: a file of that name could not be made beside it
};

// The entry of `folder` whose name equals `name` when only ASCII letters' case is ignored;
// other bytes (or UTF-16 units on Windows) must be equal as they are. The exact name is
// preferred when it exists; otherwise the match whose name sorts first (by its bytes). Returns
// nothing when there is none or the folder cannot be read.
std::optional<std::filesystem::path> FindInFolder(const std::filesystem::path& folder, std::string_view name,
                                                  EntryKind kind);

// The entry found by FindInFolder, or `folder` / `name` when there is none.
std::filesystem::path InFolder(const std::filesystem::path& folder, std::string_view name, EntryKind kind);

}  // namespace quimbalet
