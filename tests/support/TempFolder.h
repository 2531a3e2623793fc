// A fresh folder for one test, removed with everything in it afterwards; and the tests' whole-file
// reads and writes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "PageDataBuilder.h"

namespace quimbalet::testsupport {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The bytes of a file; nullopt when it cannot be opened (missing), so that one comparison says both
// whether a file is there and what it holds.
std::optional<std::string> ReadFile(const std::filesystem::path& path);
// Writes `bytes` as the whole file; throws when it cannot.
using pagedata::WriteFile;

}  // namespace quimbalet::testsupport
