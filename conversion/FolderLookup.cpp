// Finding a file by name as Windows does; see FolderLookup.h.
#include "FolderLookup.h"

#include <system_error>
#include <vector>

#include "platform/FileSystem.h"

#ifdef _WIN32
#include "platform/win32/FolderNames.h"
#endif

namespace quimbalet {

namespace {

template <typename Char>
Char FoldAscii(Char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c;
}

bool SameIgnoringAsciiCase(const std::filesystem::path::string_type& a, const std::filesystem::path::string_type& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
}

bool IsKind(const std::filesystem::path& path, EntryKind kind) {
    // Asked of the system through the platform, which takes paths of any length on Windows.
    const EntryType type = TypeAt(path);
    if (kind == EntryKind::File) return type == EntryType::File;
    // A dangling link still takes the name.
    std::error_code error;
    return type != EntryType::None || std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
}

// The names in a folder. On Windows by the system's listing: the C runtime's stops at MAX_PATH.
std::vector<std::filesystem::path> Names(const std::filesystem::path& folder) {
#ifdef _WIN32
    return win32::FolderNames(folder);
#else
    std::vector<std::filesystem::path> names;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        names.push_back(entries->path().filename());
    }
    return names;
#endif
}

}  // namespace

std::optional<std::filesystem::path> FindInFolder(const std::filesystem::path& folder, std::string_view name,
                                                  EntryKind kind) {
    const std::filesystem::path wanted(std::u8string(name.begin(), name.end()));
    const auto exact = folder / wanted;
    if (IsKind(exact, kind)) return exact;

    std::optional<std::filesystem::path> best;
    for (const auto& entryName : Names(folder.empty() ? std::filesystem::path(".") : folder)) {
        if (!SameIgnoringAsciiCase(entryName.native(), wanted.native())) continue;
        const auto candidate = folder / entryName;
        if (!IsKind(candidate, kind)) continue;
        if (!best || entryName.native() < best->filename().native()) best = candidate;
    }
    return best;
}

std::filesystem::path InFolder(const std::filesystem::path& folder, std::string_view name, EntryKind kind) {
    return FindInFolder(folder, name, kind)
        .value_or(folder / std::filesystem::path(std::u8string(name.begin(), name.end())));
}

}  // namespace quimbalet
