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
    NameIndex& Index() { return index_; }

private:
    std::vector<std::string> names_;
    NameIndex index_;
};

TEST(NameIndex, FindsANameInAnyAsciiCaseAndNoOtherSpelling) {
    // Setting bit 5 folds letters, and also "[" into "{", "@" into "`" and 0x81 into 0xA1:
    // names hashing alike must still not match.
    Names names({"Page0Button12", "[Sec]", "@", "\x81\x40", "LongerThanEightBytesName"});
    for (std::uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(names.Add(i));
    struct Case {
        std::string_view name;
        std::uint32_t found;
    };
    for (const Case c : {Case{"Page0Button12", 0}, Case{"PAGE0BUTTON12", 0}, Case{"page0button12", 0},
                         Case{"[sec]", 1}, Case{"{Sec}", NameIndex::NotFound}, Case{"@", 2},
                         Case{"`", NameIndex::NotFound}, Case{"\x81\x40", 3}, Case{"\xA1\x40", NameIndex::NotFound},
                         Case{"\xA1\x60", NameIndex::NotFound}, Case{"longerthaneightbytesNAME", 4},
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

// Filed one by one the table grows many times; reserved, it is made once. Either way every
// name stays where it can be found.
TEST(NameIndex, KeepsEveryNameAsTheTableGrows) {
    std::vector<std::string> list;
    for (int i = 0; i < 5000; ++i) list.push_back("Page" + std::to_string(i / 25) + "Button" + std::to_string(i % 25));
    for (const bool reserved : {false, true}) {
        Names names(list);
        if (reserved) names.Index().Reserve(list.size());
        for (std::uint32_t i = 0; i < list.size(); ++i) ASSERT_TRUE(names.Add(i));
        for (std::uint32_t i = 0; i < list.size(); ++i) EXPECT_EQ(names.Find(list[i]), i) << list[i];
        EXPECT_EQ(names.Find("Page200Button0"), NameIndex::NotFound);
    }
}

}  // namespace
}  // namespace quimbalet
