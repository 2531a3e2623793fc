// Looking a name up in a folder as Windows does, on a file system that keeps case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FolderLookup.h"
#include "support/TempFolder.h"

namespace quimbalet {
namespace {

using testsupport::TempFolder;
using testsupport::WriteFile;

#ifndef _WIN32
// (A Windows file system ignores case itself: there the exact name is always found.)
std::filesystem::path Utf8Path(std::string_view text) { return std::u8string(text.begin(), text.end()); }

// Each case gets a folder of its own, so entries may differ in case alone and what one case
// creates cannot match in another.
struct LookupCase {
    const char* name;
    std::vector<std::string> entries;  // UTF-8; a trailing "/" makes a folder
    const char* wanted;
    EntryKind kind;
    const char* found;  // nullptr: nothing found
};

void PrintTo(const LookupCase& c, std::ostream* out) { *out << c.name; }

class FolderLookup : public ::testing::TestWithParam<LookupCase> {};

// Both functions are held to one answer. Where FindInFolder comes back empty, InFolder must still
// give a usable path: the folder joined with the wanted name, spelled as it was asked for.
TEST_P(FolderLookup, FindsTheNameAsWindowsWould) {
    const auto& param = GetParam();
    TempFolder folder;
    for (const std::string& entry : param.entries) {
        // The slash is only a mark and is cut off before the folder is made: "Pages.Wbx/" creates
        // "Pages.Wbx".
        if (entry.ends_with('/')) {
            std::filesystem::create_directory(folder.path() / Utf8Path(entry.substr(0, entry.size() - 1)));
        } else {
            WriteFile(folder.path() / Utf8Path(entry), "x");
        }
    }
    const auto found = FindInFolder(folder.path(), param.wanted, param.kind);
    if (param.found == nullptr) {
        // The message is evaluated only when the expectation fails, which is when there is a value
        // to dereference.
        EXPECT_FALSE(found.has_value()) << *found;
        EXPECT_EQ(InFolder(folder.path(), param.wanted, param.kind), folder.path() / Utf8Path(param.wanted));
    } else {
        // ASSERT leaves the test here when nothing was found, so the lines below never dereference
        // an empty optional.
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(*found, folder.path() / Utf8Path(param.found));
        EXPECT_EQ(InFolder(folder.path(), param.wanted, param.kind), *found);
    }
}

// In the case FolderIsNoFile even the exactly spelled entry is refused, because the kind counts as
// well as the name. The bytes 0x84 and 0xA4 in NonAsciiBytesKeepTheirCase differ only in bit 5,
// just as "A" and "a" do, so folding that bit without checking for a letter would wrongly match
// them.
INSTANTIATE_TEST_SUITE_P(
    Cases, FolderLookup,
    ::testing::Values(
        LookupCase{"PagesFileInUpperCase", {"PAGES.WBX", "pages.wbx.bak"}, "pages.wbx", EntryKind::Any, "PAGES.WBX"},
        LookupCase{"ExactNameFirst", {"PAGES.WBX", "pages.wbx"}, "pages.wbx", EntryKind::Any, "pages.wbx"},
        LookupCase{"FolderTakesTheNameOfAnyEntry", {"Pages.Wbx/"}, "pages.wbx", EntryKind::Any, "Pages.Wbx"},
        LookupCase{"FolderIsNoFile", {"Zuv.ini/", "zuv.ini/"}, "zuv.ini", EntryKind::File, nullptr},
        LookupCase{"NonAsciiBytesKeepTheirCase", {"\xC3\x84.ini"}, "\xC3\xA4.ini", EntryKind::File, nullptr},
        LookupCase{"NonAsciiBesideAsciiLetters", {"\xE8\xA8\xAD\xE5\xAE\x9A.INI"}, "\xE8\xA8\xAD\xE5\xAE\x9A.ini",
                   EntryKind::File, "\xE8\xA8\xAD\xE5\xAE\x9A.INI"},
        LookupCase{"EmptyFolder", {}, "zuv.ini", EntryKind::File, nullptr}),
    [](const auto& test) { return std::string(test.param.name); });

// A folder that cannot be listed counts as one without a match: the result is empty and no
// exception may come out, since that would fail the test.
TEST(FolderLookupMissingFolder, FindsNothing) {
    TempFolder folder;
    EXPECT_FALSE(FindInFolder(folder.path() / "none", "zuv.ini", EntryKind::Any).has_value());
}
#endif

}  // namespace
}  // namespace quimbalet
