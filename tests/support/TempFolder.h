// A fresh folder for one test, removed with everything in it afterwards; and small file helpers.
#pragma once

#include <filesystem>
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

std::string ReadFile(const std::filesystem::path& path);
using pagedata::WriteFile;

}  // namespace quimbalet::testsupport
