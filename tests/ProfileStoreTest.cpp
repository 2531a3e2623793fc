// The profile store: reading and updating INI files as the Windows profile functions do.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ProfileStore.h"

namespace quimbalet {
namespace {

using namespace std::string_literals;

struct Write {
    std::string section, key, value;
};

struct UpdateCase {
    const char* name;
    std::string before;
    std::vector<Write> writes;
    std::string after;
};
void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

class ProfileStoreUpdate : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(ProfileStoreUpdate, GivesTheExpectedFile) {
    const auto& c = GetParam();
    ProfileStore store(c.before);
    for (const auto& w : c.writes) store.WriteString(w.section, w.key, w.value);
    EXPECT_EQ(store.ToString(), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileStoreUpdate,
    ::testing::Values(
        UpdateCase{"NewFileGetsCrlfAndNoSpaces", "", {{"A", "k", "v"}, {"A", "j", ""}, {"B", "k", "1"}},
                   "[A]\r\nk=v\r\nj=\r\n[B]\r\nk=1\r\n"},
        UpdateCase{"NamesMatchWithoutRegardToCaseAndKeepTheirSpelling", "[sec]\r\nKEY=1\r\n", {{"SEC", "key", "2"}},
                   "[sec]\r\nKEY=2\r\n"},
        UpdateCase{"FirstOfDuplicateSectionsIsWritten", "[A]\r\nk=1\r\n[a]\r\nk=2\r\n", {{"A", "k", "3"}, {"A", "n", "4"}},
                   "[A]\r\nk=3\r\nn=4\r\n[a]\r\nk=2\r\n"},
        UpdateCase{"FirstOfDuplicateKeysIsReplaced", "[A]\r\nk=1\r\nK=2\r\n", {{"A", "k", "3"}}, "[A]\r\nk=3\r\nK=2\r\n"},
        UpdateCase{"NewKeyGoesBeforeTheBlankLinesThatEndTheSection", "[A]\r\nx=1\r\n; note\r\n\r\n \t\r\n[B]\r\n",
                   {{"A", "y", "2"}}, "[A]\r\nx=1\r\n; note\r\ny=2\r\n\r\n \t\r\n[B]\r\n"},
        UpdateCase{"NewKeyInASectionOfBlankLinesGoesRightAfterTheHeader", "[A]\r\n\r\n[B]\r\n", {{"A", "k", "v"}},
                   "[A]\r\nk=v\r\n\r\n[B]\r\n"},
        UpdateCase{"NewSectionAfterALastLineWithoutLineEnd", "[A]\r\nx=1", {{"B", "k", "v"}}, "[A]\r\nx=1\r\n[B]\r\nk=v\r\n"},
        UpdateCase{"NewKeyAfterALastLineWithoutLineEnd", "[A]\r\nx=1", {{"A", "y", "2"}}, "[A]\r\nx=1\r\ny=2\r\n"},
        UpdateCase{"NewKeyUnderAHeaderWithoutLineEnd", "[A]", {{"A", "k", "v"}}, "[A]\r\nk=v\r\n"},
        UpdateCase{"UntouchedLinesStayByteForByte", "top\n[A]\n  x = 1 \n; c\ny = 2\r\rz\n",
                   {{"A", "x", "9"}}, "top\n[A]\nx=9\r\n; c\ny = 2\r\rz\n"},
        UpdateCase{"WritingTheStoredValueChangesNothing", "[A]\n x = 1 \n", {{"A", "X", "1"}}, "[A]\n x = 1 \n"},
        UpdateCase{"AValueEndsAtItsFirstZeroCrOrLf", "",
                   {{"A", "a", "x\r\n[Evil]\r\nk=v"}, {"A", "b", "y\nz"}, {"A", "c", "p\rq"}, {"A", "d", "abc\0def"s}},
                   "[A]\r\na=x\r\nb=y\r\nc=p\r\nd=abc\r\n"},
        UpdateCase{"HeaderIsUpToTheLastBracketAndTrimmed", "[ A ] ; note\r\n[B]]x\r\n", {{"A", "k", "1"}, {"B]", "k", "2"}},
                   "[ A ] ; note\r\nk=1\r\n[B]]x\r\nk=2\r\n"},
        UpdateCase{"ALineWithoutClosingBracketIsNoHeader", "[A]\r\n[C\r\nk=1\r\n", {{"A", "k", "5"}, {"C", "k", "6"}},
                   "[A]\r\n[C\r\nk=5\r\n[C]\r\nk=6\r\n"},
        UpdateCase{"ByteOrderMarkIsKept", "\xEF\xBB\xBF[A]\r\nk=1\r\n", {{"A", "k", "2"}}, "\xEF\xBB\xBF[A]\r\nk=2\r\n"},
        UpdateCase{"LinesBeforeTheFirstSectionBelongToNone", "; top\r\nk=1\r\n[A]\r\n", {{"A", "k", "2"}},
                   "; top\r\nk=1\r\n[A]\r\nk=2\r\n"},
        UpdateCase{"ShiftJisBytesStayRaw", "[\x95\x5c]\r\n", {{"\x95\x5c", "\x95\x5c", "\x83\x5c\x5b\x5d"}},
                   "[\x95\x5c]\r\n\x95\x5c=\x83\x5c\x5b\x5d\r\n"},
        UpdateCase{"ValueSplitsAtTheFirstEquals", "[A]\r\na=b=c\r\n", {{"A", "a", "d"}}, "[A]\r\na=d\r\n"},
        UpdateCase{"ALineWithoutEqualsIsNoKey", "[A]\r\nk\r\n", {{"A", "k", "1"}}, "[A]\r\nk\r\nk=1\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReadCase {
    const char* name;
    std::string content, section, key;
    std::optional<std::string> value;
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ProfileStoreRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ProfileStoreRead, FindsTheValue) {
    const auto& c = GetParam();
    EXPECT_EQ(ProfileStore(c.content).ReadString(c.section, c.key), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileStoreRead,
    ::testing::Values(ReadCase{"Plain", "[A]\r\nk=v\r\n", "A", "k", "v"},
                      ReadCase{"SpacesAndTabsAroundAreIgnored", "[A]\n \tk \t= v v \t\n", "a", "K", "v v"},
                      ReadCase{"DoubleQuotesRemoved", "[A]\nk=\"5\"\n", "A", "k", "5"},
                      ReadCase{"SingleQuotesRemoved", "[A]\nk= '5' \n", "A", "k", "5"},
                      ReadCase{"UnmatchedQuotesStay", "[A]\nk=\"5'\n", "A", "k", "\"5'"},
                      ReadCase{"EmptyValue", "[A]\nk=\n", "A", "k", ""},
                      ReadCase{"ZeroByteEndsTheValue", "[A]\nk=ab\0cd\n"s, "A", "k", "ab"},
                      ReadCase{"CrAloneEndsALine", "[A]\rk=1\rj=2", "A", "j", "2"},
                      ReadCase{"FirstDuplicateCounts", "[A]\nk=1\nk=2\n[A]\nk=3\n", "A", "k", "1"},
                      ReadCase{"ByteOrderMarkSkipped", "\xEF\xBB\xBF[A]\nk=1\n", "A", "k", "1"},
                      ReadCase{"MissingKey", "[A]\nk=1\n", "A", "j", std::nullopt},
                      ReadCase{"MissingSection", "[A]\nk=1\n", "B", "k", std::nullopt},
                      ReadCase{"KeyWithoutEquals", "[A]\nk\n", "A", "k", std::nullopt},
                      ReadCase{"KeysBeforeTheFirstSectionAreNotFound", "k=1\n[A]\n", "", "k", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Big sections are looked up through an index; it must agree with the line-by-line rules.
TEST(ProfileStoreLargeSection, IndexedLookupKeepsFirstKeyAndInsertionPlace) {
    std::string content = "[Big]\r\n";
    for (int i = 0; i < 200; ++i) content += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
    content += "key7=duplicate\r\n\r\n[Next]\r\n";
    ProfileStore store(content);

    EXPECT_EQ(store.ReadString("big", "KEY7"), "7");
    store.WriteString("Big", "KEY150", "x");
    store.WriteString("Big", "New", "n");
    store.WriteString("Big", "new", "m");
    EXPECT_EQ(store.ReadString("Big", "key150"), "x");
    EXPECT_EQ(store.ReadString("Big", "New"), "m");

    std::string expected = content;
    expected.replace(expected.find("Key150=150"), 10, "Key150=x");
    expected.replace(expected.find("\r\n\r\n[Next]"), 4, "\r\nNew=m\r\n\r\n");
    EXPECT_EQ(store.ToString(), expected);
}

TEST(ProfileStoreIntegers, WrittenInSignedDecimal) {
    ProfileStore store;
    store.WriteInteger("A", "zero", 0);
    store.WriteInteger("A", "min", INT32_MIN);
    store.WriteInteger("A", "max", INT32_MAX);
    EXPECT_EQ(store.ToString(), "[A]\r\nzero=0\r\nmin=-2147483648\r\nmax=2147483647\r\n");
}

}  // namespace
}  // namespace quimbalet
