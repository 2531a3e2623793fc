// The index of section and key names: a name is found in any ASCII case and in no other
// spelling, the first of two matching names counts, and growing the table keeps every name.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "NameIndex.h"

namespace quimbalet {
namespace {

class Names {
    auto NameOf() const {
        return [this](std::uint32_t entry) { return std::string_view(names_[entry]); };
    }

public:
    explicit Names(std::vector<std::string> names) : names_(std::move(names)) {}
    bool Add(std::uint32_t entry) { return index_.Add(names_[entry], entry, NameOf()); }
    std::uint32_t Find(std::string_view name) const { return index_.Find(name, NameOf()); }

private:
    std::vector<std::string> names_;
    NameIndex index_;
};

// Names are compared as text in code page 932: an ASCII letter of its own matches in either case;
// a double-byte character matches only itself, though its second byte may be a letter, and no
// other byte is folded.
TEST(SameName, FoldsOnlyAsciiLettersThatStandAlone) {
    struct Case {
        std::string_view one, other;
        bool same;
    };
    const Case cases[] = {
        {"Static", "STATIC", true},
        {"\x83\x41", "\x83\x61", false},          // ア, ヂ: the second byte is "A" and "a"
        {"\x82\x60", "\x82\x81", false},          // Ａ, ａ: full-width letters are not folded
        {"\x88\x5A\x88\x7A", "\x88\x7A\x88\x5A", false},
        {"\x83\x41" "B", "\x83\x41" "b", true},     // a letter after a double-byte character
        {"A\x83\x41", "a\x83\x41", true},
        {"\x83" "A" "\x83" "a", "\x83" "a" "\x83" "A", false},
        {"x\x83", "X\x83", true},                 // a lead byte at the end stands alone
        {"@", "`", false},                          // bit 5 apart, no letters
        {"[", "{", false},
        {"^", "~", false},
        {"\x81", "\xA1", false},                   // bytes from 0x80 on
        {"\xB1", "\x91", false},
        {"\xC1", "\xE1", false},
        {"Page0Button1", "page0button1", true},
    };
    for (const Case c : cases) {
        EXPECT_EQ(SameName(c.one, c.other), c.same) << c.one << " / " << c.other;
        EXPECT_EQ(SameName(c.other, c.one), c.same) << c.other << " / " << c.one;
    }
}

TEST(NameIndex, FindsANameInAnyAsciiCaseAndNoOtherSpelling) {
    // Names one bit 5 apart in non-letters must not match, whatever their hashes.
    Names names({"Page0Button12", "[Sec]", "@", "\x81\x40", "LongerThanEightBytesName"});
    for (std::uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(names.Add(i));
    struct Case {
        std::string_view name;
        std::uint32_t found;
    };
    for (const Case c : {Case{"Page0Button12", 0}, Case{"PAGE0BUTTON12", 0}, Case{"page0button12", 0},
                         Case{"[sec]", 1}, Case{"{Sec}", NameIndex::NotFound}, Case{"@", 2},
                         Case{"`", NameIndex::NotFound}, Case{"\x81\x40", 3}, Case{"\xA1\x40", NameIndex::NotFound},
                         Case{"\xA1\x60", NameIndex::NotFound}, Case{"\x81\x60", NameIndex::NotFound},
                         Case{"longerthaneightbytesNAME", 4},
                         Case{"LongerThanEightBytesNam", NameIndex::NotFound}, Case{"", NameIndex::NotFound}})
        EXPECT_EQ(names.Find(c.name), c.found) << c.name;
}

TEST(NameIndex, TheFirstOfMatchingNamesCounts) {
    Names names({"Page0", "PAGE0", "page0 "});
    EXPECT_TRUE(names.Add(0));
    EXPECT_FALSE(names.Add(1));
    EXPECT_TRUE(names.Add(2));
    EXPECT_EQ(names.Find("pAgE0"), 0u);
    EXPECT_EQ(names.Find("Page0 "), 2u);
}

// Filed one by one the table grows many times: every name stays where it can be found.
TEST(NameIndex, KeepsEveryNameAsTheTableGrows) {
    std::vector<std::string> list;
    for (int i = 0; i < 5000; ++i) list.push_back("Page" + std::to_string(i / 25) + "Button" + std::to_string(i % 25));
    Names names(list);
    for (std::uint32_t i = 0; i < list.size(); ++i) ASSERT_TRUE(names.Add(i));
    for (std::uint32_t i = 0; i < list.size(); ++i) EXPECT_EQ(names.Find(list[i]), i) << list[i];
    EXPECT_EQ(names.Find("Page200Button0"), NameIndex::NotFound);
}

// Names that differ only in bytes other than letters hash apart: filing and finding thousands of
// such names compares few of them, rather than each with all filed before it. (The time is the
// benchmarks'; here, how many names the index had to compare.)
TEST(NameIndex, NamesApartInNonLettersHashApart) {
    std::vector<std::string> list;
    for (int i = 0; i < 4096; ++i) {
        std::string name(12, '@');
        for (int bit = 0; bit < 12; ++bit)
            if (i & (1 << bit)) name[static_cast<std::size_t>(bit)] = '`';
        list.push_back(name);
    }
    std::size_t compared = 0;
    const auto nameOf = [&](std::uint32_t entry) {
        ++compared;
        return std::string_view(list[entry]);
    };
    NameIndex index;
    for (std::uint32_t i = 0; i < list.size(); ++i) ASSERT_TRUE(index.Add(list[i], i, nameOf)) << i;
    for (std::uint32_t i = 0; i < list.size(); ++i) EXPECT_EQ(index.Find(list[i], nameOf), i);
    // Each find compares its own name; a few more where two hashes meet by chance.
    EXPECT_LT(compared, 2 * list.size());
}

}  // namespace
}  // namespace quimbalet
