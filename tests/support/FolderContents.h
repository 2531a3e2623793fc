// What a folder holds, for tests that compare it before and after a run: its entries, a page
// file's bytes compared without printing them, and the section names of a page file in file order. (The folder itself is a TempFolder; whole-file reads
// and writes are TempFolder.h's.)
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TempFolder.h"

namespace quimbalet::testsupport {

// Every entry of a folder, by name, sorted.
inline std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Page files are large: on a mismatch, say how they differ rather than print them.
inline ::testing::AssertionResult SameBytes(const std::filesystem::path& path, const std::string& expected) {
    const auto found = ReadFile(path);
    if (!found) return ::testing::AssertionFailure() << path << " is missing";
    if (*found == expected) return ::testing::AssertionSuccess();
    const auto differ = std::mismatch(found->begin(), found->end(), expected.begin(), expected.end());
    return ::testing::AssertionFailure() << path << " holds " << found->size() << " bytes, not the " << expected.size()
                                         << " expected; they differ from byte " << (differ.first - found->begin());
}

// Names of the section header lines of a page file as we write it, in file order.
inline std::vector<std::string> SectionNames(const std::string& pageFile) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < pageFile.size()) {
        std::size_t end = pageFile.find("\r\n", start);
        if (end == std::string::npos) end = pageFile.size();
        std::string line = pageFile.substr(start, end - start);
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') names.push_back(line.substr(1, line.size() - 2));
        start = end + 2;
    }
    return names;
}

}  // namespace quimbalet::testsupport
