// The profile store: reading and updating INI files as the Windows profile functions do.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AnsiCodePage.h"
#include "MemoryByteSource.h"
#include "ProfileStore.h"
#include "support/ProfileUpdates.h"
#include "support/WrittenValues.h"
#include "SettingsReader.h"
#include "support/Utf16File.h"

namespace quimbalet {
namespace {

using testsupport::WriteOne;
using testsupport::Written;
using testsupport::WrittenOut;

using namespace std::string_literals;

using testsupport::UpdateCase;
using testsupport::Write;

class ProfileStoreUpdate : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(ProfileStoreUpdate, GivesTheExpectedFile) { testsupport::ExpectUpdate(GetParam()); }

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
        UpdateCase{"NewKeyGoesBeforeTheBlankLinesThatEndTheSection", "[A]\r\nx=1\r\nnote\r\n\r\n \t\v\r\n[B]\r\n",
                   {{"A", "y", "2"}}, "[A]\r\nx=1\r\nnote\r\ny=2\r\n\r\n \t\v\r\n[B]\r\n"},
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
        // A UTF-8 byte order mark is part of the first line, as Windows reads the file.
        UpdateCase{"Utf8MarkKeepsAHeaderOnItsLineFromCounting", "\xEF\xBB\xBF[A]\r\nk=1\r\n", {{"A", "k", "2"}},
                   "\xEF\xBB\xBF[A]\r\nk=1\r\n[A]\r\nk=2\r\n"},
        UpdateCase{"Utf8MarkBeforeAnotherSection", "\xEF\xBB\xBF; note\r\n[A]\r\nk=1\r\n", {{"A", "k", "2"}},
                   "\xEF\xBB\xBF; note\r\n[A]\r\nk=2\r\n"},
        UpdateCase{"Utf16BigEndianMarkIsTwoBytes", "\xFE\xFF[A]\r\n[B]\r\nk=1\r\n", {{"B", "k", "2"}, {"A", "k", "3"}},
                   "\xFE\xFF[A]\r\n[B]\r\nk=2\r\n[A]\r\nk=3\r\n"},
        UpdateCase{"LinesBeforeTheFirstSectionBelongToNone", "; top\r\nk=1\r\n[A]\r\n", {{"A", "k", "2"}},
                   "; top\r\nk=1\r\n[A]\r\nk=2\r\n"},
        UpdateCase{"ShiftJisBytesStayRaw", "[\x95\x5c]\r\n", {{"\x95\x5c", "\x95\x5c", "\x83\x5c\x5b\x5d"}},
                   "[\x95\x5c]\r\n\x95\x5c=\x83\x5c\x5b\x5d\r\n"},
        UpdateCase{"ValueSplitsAtTheFirstEquals", "[A]\r\na=b=c\r\n", {{"A", "a", "d"}}, "[A]\r\na=d\r\n"},
        // Windows leaves such a line out of the section's keys (Wine fills it in).
        UpdateCase{"ALineWithoutEqualsIsNoKey", "[Static]\r\nPageName\r\n", {{"Static", "PageName", "x"}},
                   "[Static]\r\nPageName\r\nPageName=x\r\n"},
        UpdateCase{"AKeyAndValueAreWrittenAsGiven", "[A]\r\n", {{"A", " k", " x"}}, "[A]\r\n k= x\r\n"}),
    [](const auto& test) { return std::string(test.param.name); });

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
                      ReadCase{"Utf8MarkHidesAHeaderOnItsLine", "\xEF\xBB\xBF[A]\nk=1\n", "A", "k", std::nullopt},
                      ReadCase{"Utf8MarkBeforeAComment", "\xEF\xBB\xBF;\n[A]\nk=1\n", "A", "k", "1"},
                      ReadCase{"MissingKey", "[A]\nk=1\n", "A", "j", std::nullopt},
                      ReadCase{"MissingSection", "[A]\nk=1\n", "B", "k", std::nullopt},
                      ReadCase{"KeyWithoutEquals", "[A]\nk\n", "A", "k", std::nullopt},
                      ReadCase{"KeysBeforeTheFirstSectionAreNotFound", "k=1\n[A]\n", "", "k", std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

// The rules where Windows parts from Wine, each for reading and for writing: the file after the
// writes, and the reads from it.
struct Expected {
    std::string section, key;
    std::optional<std::string> value;
};
struct RuleCase {
    const char* name;
    std::string before;
    std::vector<Write> writes;
    std::string after;
    std::vector<Expected> reads;
};
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class ProfileStoreWindowsRule : public ::testing::TestWithParam<RuleCase> {};

// A file of this code page text in UTF-16 LE.
std::string InUtf16(std::string_view text) {
    std::u16string units;
    AppendUtf16(text, units);
    return testsupport::Utf16File(units);
}

// Each case holds for a file in the code page and for the same file in UTF-16.
TEST_P(ProfileStoreWindowsRule, Holds) {
    const auto& c = GetParam();
    for (const bool utf16 : {false, true}) {
        SCOPED_TRACE(utf16 ? "in UTF-16" : "in the code page");
        ProfileStore store(utf16 ? InUtf16(c.before) : c.before);
        for (const auto& w : c.writes) WriteOne(store, w.section, w.key, w.value);
        for (const auto& read : c.reads)
            EXPECT_EQ(store.ReadString(read.section, read.key), read.value) << "[" << read.section << "] " << read.key;
        const std::string after = WrittenOut(store);
        EXPECT_EQ(after, utf16 ? InUtf16(c.after) : c.after);
        const ProfileStore reloaded(after);
        for (const auto& read : c.reads)
            EXPECT_EQ(reloaded.ReadString(read.section, read.key), read.value) << "[" << read.section << "] " << read.key;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileStoreWindowsRule,
    ::testing::Values(
        // A header's name ends at the first "]", and a header needs none.
        RuleCase{"NameEndsAtTheFirstBracket", "[Page]]\r\nVertCount=1\r\n[sec]whoops]\r\n", {{"Page", "VertCount", "2"}, {"sec", "k", "v"}},
                 "[Page]]\r\nVertCount=2\r\n[sec]whoops]\r\nk=v\r\n",
                 {{"Page", "VertCount", "2"}, {"Page]", "VertCount", std::nullopt}, {"sec]whoops", "k", std::nullopt}}},
        RuleCase{"HeaderWithoutClosingBracket", "[Static]\r\nPageName=a\r\n[Page0  \r\nPageName=b\r\n", {{"Page0", "PageName", "c"}},
                 "[Static]\r\nPageName=a\r\n[Page0  \r\nPageName=c\r\n", {{"Static", "PageName", "a"}, {"page0", "PageName", "c"}}},
        RuleCase{"HeaderWithoutClosingBracketEndsTheFile", "[Page0", {{"Page0", "k", "v"}, {"Static", "k", "w"}},
                 "[Page0\r\nk=v\r\n[Static]\r\nk=w\r\n", {{"Page0", "k", "v"}}},
        RuleCase{"TextAfterTheHeaderIsNoKey", "[A]k=1\r\n", {}, "[A]k=1\r\n", {{"A", "k", std::nullopt}}},
        // Shift-JIS: a "]" that is a second byte (83 5D, ゾ) ends no name; the bytes are looked
        // at as characters, as Windows does after its conversion to UTF-16.
        RuleCase{"SecondByteBracketEndsNoName", "[\x83\x5D\x83\x5D]x]\r\nk=1\r\n[ab\x83]\r\nk=2\r\n", {{"\x83\x5D\x83\x5D", "j", "3"}},
                 "[\x83\x5D\x83\x5D]x]\r\nk=1\r\nj=3\r\n[ab\x83]\r\nk=2\r\n",
                 {{"\x83\x5D\x83\x5D", "k", "1"}, {"ab\x83]", "k", "2"}, {"ab", "k", std::nullopt}}},
        // Vertical tabs are blanks.
        RuleCase{"VerticalTabsAreBlanks", "\v[\vPage\v]\r\nVertBtnCount=\v7\v\r\n\vHorzBtnCount\v=\v\"5\"\r\n", {},
                 "\v[\vPage\v]\r\nVertBtnCount=\v7\v\r\n\vHorzBtnCount\v=\v\"5\"\r\n",
                 {{"Page", "VertBtnCount", "7"}, {"Page", "HorzBtnCount", "5"}}},
        RuleCase{"KeyWithVerticalTabIsReplaced", "[Page0]\r\n\vVertCount=9\r\n\v\r\n[Page1]\r\n", {{"Page0", "VertCount", "5"}, {"Page0", "new", "1"}},
                 "[Page0]\r\nVertCount=5\r\nnew=1\r\n\v\r\n[Page1]\r\n", {{"Page0", "VertCount", "5"}}},
        // A new key goes after the section's last line that is neither blank nor a comment.
        RuleCase{"NewKeysGoAboveTheCommentsThatEndASection", "[S]\r\n", {{"S", "z", ""}, {"S", ";y", ""}, {"S", "a", ""}, {"S", ";b", ""}, {"S", ";c", ""}},
                 "[S]\r\nz=\r\na=\r\n;c=\r\n;b=\r\n;y=\r\n", {{"S", ";y", std::nullopt}, {"S", "a", ""}}},
        RuleCase{"CommentsInTheFileKeepTheirPlace", ";comment0\r\n[S]\r\n;comment1\r\nb=value\r\n;comment2\r\na=value\r\n",
                 {{"S", "z", ""}, {"S", ";x", ""}, {"S", "y", ""}, {"S", "a", ""}, {"S", "b", ""}},
                 ";comment0\r\n[S]\r\n;comment1\r\nb=\r\n;comment2\r\na=\r\nz=\r\ny=\r\n;x=\r\n", {}},
        RuleCase{"CommentsAndBlankLinesEndingASectionStayBelow", "[A]\r\nx=1\r\n \t; note=1\r\n\r\n;\r\n[B]\r\n", {{"A", "y", "2"}},
                 "[A]\r\nx=1\r\ny=2\r\n \t; note=1\r\n\r\n;\r\n[B]\r\n", {{"A", "; note", std::nullopt}, {"A", "y", "2"}}},
        // A line without "=" is no key, even one named as the key written (Wine fills it in).
        RuleCase{"LineWithoutEqualsIsNoKey", "[Static]\r\nPageName\r\n; x\r\n", {{"Static", "PageName", "x"}},
                 "[Static]\r\nPageName\r\nPageName=x\r\n; x\r\n", {{"Static", "PageName", "x"}}},
        RuleCase{"SectionOfCommentsOnly", "[A]\r\n; a\r\n[B]\r\n", {{"A", "k", "v"}}, "[A]\r\nk=v\r\n; a\r\n[B]\r\n", {}},
        // Texts are stored as the ANSI functions store them: through UTF-16 and back.
        RuleCase{"TextsStoredAsWindowsStoresThem", "[S]\r\n",
                 {{"S", "lead", "A\x83"}, {"S", "pair", "\x81 B"}, {"S", "twoCodes", "\x87\x90\xED\x40"}, {"S", "sjis", "\x83\x5C\x95\x5C\x83\x5D"},
                  {"S\x83", "k\x83", "\x83\r\nx"}},
                 "[S]\r\nlead=A\r\npair=\x81\x45" "B\r\ntwoCodes=\x81\xE0\xFA\x5C\r\nsjis=\x83\x5C\x95\x5C\x83\x5D\r\nk=\x81\x45\r\n",
                 {{"S", "lead", "A"}, {"S\x83", "lead\x83", "A"}, {"S", "k", "\x81\x45"}}},
        RuleCase{"StoredValueIsNotRewritten", "[S]\r\nk=\x81\x45\r\n", {{"S", "k", "\x81\x20"}}, "[S]\r\nk=\x81\x45\r\n", {}}),
    [](const auto& test) { return std::string(test.param.name); });

// The settings file read by the same rules: the layout numbers of [Page] and [Btnbar], in the
// code page and in UTF-16.
TEST(ProfileStoreSettings, ReadAsWindowsReadsThem) {
    struct Case {
        const char* content;
        std::int32_t pageVert, pageHorz, barVert;
    };
    const Case cases[] = {
        {"[Page]]\r\nVertBtnCount=4\r\nHorzBtnCount=6\r\n[Btnbar]\r\nVertBtnCount=1\r\n", 4, 6, 1},
        {"[Page\r\nVertBtnCount=4\r\nHorzBtnCount=6\r\n[Btnbar\r\nVertBtnCount=1\r\n", 4, 6, 1},
        {"[Btnbar]\r\nVertBtnCount=1\r\n[Page] ; layout\r\nVertBtnCount=\v4\v\r\n\vHorzBtnCount\v=6\r\n", 4, 6, 1},
        {"[Page]\r\n; VertBtnCount=9\r\nVertBtnCount\r\nHorzBtnCount=6\r\n[Btnbar]x]\r\nVertBtnCount=1\r\n", 0, 6, 1},
    };
    for (const auto& c : cases) {
        for (const bool utf16 : {false, true}) {
            const ProfileStore settings(utf16 ? InUtf16(c.content) : std::string(c.content));
            const TLayoutValues page = ReadLayoutValues(settings, "Page");
            const TLayoutValues bar = ReadLayoutValues(settings, "Btnbar");
            EXPECT_EQ(page.VertBtnCount, c.pageVert) << c.content << (utf16 ? " in UTF-16" : "");
            EXPECT_EQ(page.HorzBtnCount, c.pageHorz) << c.content << (utf16 ? " in UTF-16" : "");
            EXPECT_EQ(bar.VertBtnCount, c.barVert) << c.content << (utf16 ? " in UTF-16" : "");
        }
    }
    // In UTF-16, a section whose name only looks like ours is another one.
    const ProfileStore lookAlike(testsupport::Utf16File(u"[Btnb\u00E0r]\r\nVertBtnCount=7\r\n[Pag\u00E9]\r\nVertBtnCount=8\r\n"));
    EXPECT_EQ(ReadLayoutValues(lookAlike, "Btnbar").VertBtnCount, 0);
    EXPECT_EQ(ReadLayoutValues(lookAlike, "Page").VertBtnCount, 0);
}

// WriteSection stands for the writes key by key: for each key in turn, one write of its first
// value, then one of its last. The table gives the bytes both must reach, so that a fault the
// two share (they share their lookups) shows too; each case holds in the code page and, where
// the file is ASCII and not empty, in UTF-16. The keys are plain ASCII names, as a run's are.
struct SectionCase {
    const char* name;
    std::string before, section;
    std::vector<std::string> keys, firsts, lasts;
    std::string after;
};
void PrintTo(const SectionCase& c, std::ostream* os) { *os << c.name; }

// Two writes to one key.
SectionCase OneKey(const char* name, std::string before, std::string section, std::string key, std::string first,
                   std::string last, std::string after) {
    return {name, std::move(before), std::move(section), {std::move(key)}, {std::move(first)}, {std::move(last)},
            std::move(after)};
}
// One write to each key: what a section written whole is made of.
SectionCase SameValues(const char* name, std::string before, std::string section, std::vector<std::string> keys,
                       const std::vector<std::string>& values, std::string after) {
    return {name, std::move(before), std::move(section), std::move(keys), values, values, std::move(after)};
}
// The keys of a button's section, each given a placeholder first.
SectionCase ThreeKeys(const char* name, std::string before, std::string after) {
    return {name, std::move(before), "B", {"Name", "Path", "Count"}, {"", "", "0"}, {"n", "p\\q", "0"}, std::move(after)};
}

std::vector<std::string_view> Views(const std::vector<std::string>& texts) { return {texts.begin(), texts.end()}; }

void WriteKeyByKey(ProfileStore& store, std::string_view section, std::span<const std::string_view> keys,
                   std::span<const std::string_view> firsts, std::span<const std::string_view> lasts) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        WriteOne(store, section, keys[i], firsts[i]);
        WriteOne(store, section, keys[i], lasts[i]);
    }
}

void WriteSection(ProfileStore& store, std::string_view section, std::span<const std::string_view> keys,
                  std::span<const std::string_view> firsts, std::span<const std::string_view> lasts) {
    store.WriteSection(section, keys, Written(firsts), Written(lasts));
}

class ProfileStoreWriteSection : public ::testing::TestWithParam<SectionCase> {};

TEST_P(ProfileStoreWriteSection, GivesTheBytesOfTheWritesKeyByKey) {
    const auto& c = GetParam();
    const auto keys = Views(c.keys), firsts = Views(c.firsts), lasts = Views(c.lasts);
    for (const bool utf16 : {false, true}) {
        if (utf16 && (c.before.empty() || !profile::IsAscii(c.before))) continue;
        SCOPED_TRACE(utf16 ? "in UTF-16" : "in the code page");
        const std::string before = utf16 ? InUtf16(c.before) : c.before;
        ProfileStore store(before), keyByKey(before);
        WriteSection(store, c.section, keys, firsts, lasts);
        WriteKeyByKey(keyByKey, c.section, keys, firsts, lasts);
        const std::string after = WrittenOut(store);
        EXPECT_EQ(after, WrittenOut(keyByKey));
        EXPECT_EQ(after, utf16 ? InUtf16(c.after) : c.after);
    }
}

INSTANTIATE_TEST_SUITE_P(
    OneKey, ProfileStoreWriteSection,
    ::testing::Values(
        // A line is left alone only when it already reads both values.
        OneKey("LineHoldingBothKeepsItsBytes", "[A]\n k = 0 \n", "a", "K", "0", "0", "[A]\n k = 0 \n"),
        OneKey("LineHoldingOnlyFirst", "[A]\r\nk=0\r\nj=1\r\n", "A", "k", "0", "5", "[A]\r\nk=5\r\nj=1\r\n"),
        OneKey("LineHoldingOnlyLastIsRewritten", "[A]\n k = 5 \nj=1\n", "A", "k", "0", "5", "[A]\nk=5\r\nj=1\n"),
        OneKey("LineHoldingNeither", "[A]\r\nK=1\r\n", "A", "k", "", "v", "[A]\r\nK=v\r\n"),
        // Values are stored with their blanks but read trimmed: "x " then "x" leaves "x ".
        OneKey("BlankAroundFirstStaysWhenLastReadsTheSame", "[A]\r\nk=x\r\n", "A", "k", "x ", "x", "[A]\r\nk=x \r\n"),
        OneKey("BlankAroundLastIsWritten", "[A]\r\nk=x\r\n", "A", "k", "x", " x", "[A]\r\nk= x\r\n"),
        OneKey("BlankAroundFirstOfANewKeyStays", "[A]\r\n", "A", "k", "x ", "x", "[A]\r\nk=x \r\n"),
        OneKey("BlankAroundBothOfANewKey", "[A]\r\n", "A", "k", " x", " x", "[A]\r\nk= x\r\n"),
        // Quotes are part of the stored value: "5" is not 5 when writing.
        OneKey("QuotedValueIsNotItsContent", "[A]\r\nk=\"5\"\r\n", "A", "k", "5", "5", "[A]\r\nk=5\r\n"),
        OneKey("QuotedValueHeldBoth", "[A]\r\nk = \"5\"\r\n", "A", "k", "\"5\"", "\"5\"", "[A]\r\nk = \"5\"\r\n"),
        OneKey("ValuesCutAtCrLfAndZero", "[A]\r\nk=a\r\n", "A", "k", "a\rb"s, "a\0c"s, "[A]\r\nk=a\r\n"),
        OneKey("LastCutAtLineEndCannotAddASection", "[A]\r\nk=1\r\n", "A", "k", "", "v\r\n[Evil]\r\nk=v",
               "[A]\r\nk=v\r\n"),
        OneKey("MissingKeyGoesBeforeTheBlankLines", "[A]\r\nx=1\r\n\r\n[B]\r\n", "A", "k", "", "v",
               "[A]\r\nx=1\r\nk=v\r\n\r\n[B]\r\n"),
        OneKey("MissingKeyWhoseValuesAreEqual", "[A]\r\nx=1\r\n", "A", "k", "0", "0", "[A]\r\nx=1\r\nk=0\r\n"),
        OneKey("MissingSectionAfterALastLineWithoutLineEnd", "[A]\r\nx=1", "B", "k", "", "v",
               "[A]\r\nx=1\r\n[B]\r\nk=v\r\n"),
        OneKey("MissingKeyAfterALastLineWithoutLineEnd", "[A]\r\nx=1", "A", "k", "0", "v", "[A]\r\nx=1\r\nk=v\r\n"),
        OneKey("FirstOfDuplicateSections", "[A]\r\nk=1\r\n[a]\r\nk=2\r\n", "a", "k", "0", "3",
               "[A]\r\nk=3\r\n[a]\r\nk=2\r\n"),
        OneKey("FirstOfDuplicateKeys", "[A]\r\nk=1\r\nK=1\r\n", "A", "k", "0", "1", "[A]\r\nk=1\r\nK=1\r\n"),
        OneKey("CrOnlyFile", "[A]\rk=1\rj=2", "A", "j", "0", "5", "[A]\rk=1\rj=5\r\n"),
        OneKey("CrOnlyFileHoldingBoth", "[A]\rk=1\rj=2", "A", "k", "1", "1", "[A]\rk=1\rj=2"),
        OneKey("LfOnlyFileNewKey", "[A]\nk=1\n\n[B]\n", "A", "j", "", "2", "[A]\nk=1\nj=2\r\n\n[B]\n")),
    [](const auto& test) { return std::string(test.param.name); });

// A section the file lacks is added in one piece after the file's last line; one it has,
// however its header spells it, is written where it stands and not added again.
INSTANTIATE_TEST_SUITE_P(
    NewSection, ProfileStoreWriteSection,
    ::testing::Values(
        SameValues("EmptyFile", "", "P", {"k", "j"}, {"1", ""}, "[P]\r\nk=1\r\nj=\r\n"),
        SameValues("AfterALastLineWithoutLineEnd", "[A]\r\nx=1", "P", {"k"}, {"v"}, "[A]\r\nx=1\r\n[P]\r\nk=v\r\n"),
        SameValues("AfterAHeaderWithoutLineEnd", "[A]", "P", {"k"}, {"v"}, "[A]\r\n[P]\r\nk=v\r\n"),
        SameValues("AfterLinesOfNoSectionWithoutLineEnd", "x=1", "P", {"k"}, {"v"}, "x=1\r\n[P]\r\nk=v\r\n"),
        SameValues("AfterTheBlankLinesThatEndTheFile", "[A]\r\nx=1\r\n\r\n \t\r\n", "P", {"k"}, {"v"},
                   "[A]\r\nx=1\r\n\r\n \t\r\n[P]\r\nk=v\r\n"),
        SameValues("CrOnlyFile", "[A]\rx=1", "P", {"k"}, {"v"}, "[A]\rx=1\r\n[P]\r\nk=v\r\n"),
        SameValues("LfOnlyFile", "[A]\nx=1\n", "P", {"k"}, {"v"}, "[A]\nx=1\n[P]\r\nk=v\r\n"),
        SameValues("Utf8MarkAloneIsALine", "\xEF\xBB\xBF", "P", {"k"}, {"v"}, "\xEF\xBB\xBF\r\n[P]\r\nk=v\r\n"),
        SameValues("ValuesKeepBlanksAndQuotesAndEndAtCrLfOrZero", "", "P",
                   {"blanks", "quoted", "cr", "lf", "crlf", "zero", "equals"},
                   {" x ", "\"q\"", "a\rb", "c\nd", "e\r\n[Evil]\r\nk=v", "f\0g"s, "h=i"},
                   "[P]\r\nblanks= x \r\nquoted=\"q\"\r\ncr=a\r\nlf=c\r\ncrlf=e\r\nzero=f\r\nequals=h=i\r\n"),
        SameValues("ExistingSection", "[P]\r\nk=1\r\n", "P", {"k", "j"}, {"2", "3"}, "[P]\r\nk=2\r\nj=3\r\n"),
        SameValues("SectionDifferingOnlyInCase", "[page0]\r\nName=x\r\n", "Page0", {"Name"}, {"y"},
                   "[page0]\r\nName=y\r\n"),
        SameValues("SectionAsLaterDuplicate", "[A]\r\n[P]\n[B]\r\n[p]\r\n", "P", {"k"}, {"v"},
                   "[A]\r\n[P]\nk=v\r\n[B]\r\n[p]\r\n"),
        SameValues("SectionWithTrimmedHeader", "[ P ] ; note\r\n", "p", {"k"}, {"v"}, "[ P ] ; note\r\nk=v\r\n")),
    [](const auto& test) { return std::string(test.param.name); });

// The keys of a section written in one pass over its lines, whatever their layout.
INSTANTIATE_TEST_SUITE_P(
    SeveralKeys, ProfileStoreWriteSection,
    ::testing::Values(
        ThreeKeys("SameLayoutOtherValues", "[B]\r\nName=x\r\nPath=y\r\nCount=3\r\n[C]\r\n",
                  "[B]\r\nName=n\r\nPath=p\\q\r\nCount=0\r\n[C]\r\n"),
        // A line keeps its bytes only when it held both values.
        ThreeKeys("OnlyLinesHoldingBothKeepTheirBytes", "[B]\nName=n\nPath=p\\q\nCount=0",
                  "[B]\nName=n\r\nPath=p\\q\r\nCount=0"),
        // Names in another case and blanks around them still find their lines; a line that
        // held only the last value is rewritten, keeping the file's name.
        ThreeKeys("KeysInOtherCaseAndWithBlanks", "[b]\r\n NAME = n \r\npath=p\\q\r\ncount = 0\r\n",
                  "[b]\r\nNAME=n\r\npath=p\\q\r\ncount = 0\r\n"),
        ThreeKeys("FirstOfDuplicateSections", "[B]\r\nName=\r\nPath=\r\nCount=0\r\n[B]\r\nName=z\r\n",
                  "[B]\r\nName=n\r\nPath=p\\q\r\nCount=0\r\n[B]\r\nName=z\r\n"),
        ThreeKeys("MissingKey", "[B]\r\nName=x\r\nCount=3\r\n", "[B]\r\nName=n\r\nCount=0\r\nPath=p\\q\r\n"),
        ThreeKeys("OtherOrder", "[B]\r\nPath=y\r\nName=x\r\nCount=3\r\n", "[B]\r\nPath=p\\q\r\nName=n\r\nCount=0\r\n"),
        ThreeKeys("DuplicateKey", "[B]\r\nName=x\r\nName=y\r\nCount=3\r\n",
                  "[B]\r\nName=n\r\nName=y\r\nCount=0\r\nPath=p\\q\r\n"),
        ThreeKeys("CommentAmongTheKeys", "[B]\r\nName=x\r\n;Path=y\r\nCount=3\r\n",
                  "[B]\r\nName=n\r\n;Path=y\r\nCount=0\r\nPath=p\\q\r\n"),
        ThreeKeys("BlankLineAtTheEnd", "[B]\r\nName=x\r\nPath=y\r\nCount=3\r\n\r\n",
                  "[B]\r\nName=n\r\nPath=p\\q\r\nCount=0\r\n\r\n"),
        ThreeKeys("MissingSection", "[A]\r\n", "[A]\r\n[B]\r\nName=n\r\nPath=p\\q\r\nCount=0\r\n"),
        ThreeKeys("SomeLinesReadingTheirLastValue", "[B]\r\nName=n\r\nPath=y\r\nCount=0\r\n",
                  "[B]\r\nName=n\r\nPath=p\\q\r\nCount=0\r\n"),
        ThreeKeys("EveryLineReadingItsLastValue", "[B]\r\nName=n\r\nPath=p\\q\r\nCount=0\r\n[C]\r\n",
                  "[B]\r\nName=n\r\nPath=p\\q\r\nCount=0\r\n[C]\r\n"),
        ThreeKeys("LinesReadingTheirLastValueThenAComment", "[B]\r\nName=n\r\nPath=p\\q\r\nCount=0\r\n;c\r\n",
                  "[B]\r\nName=n\r\nPath=p\\q\r\nCount=0\r\n;c\r\n"),
        ThreeKeys("LineReadingItsLastValueForAnotherKey", "[B]\r\nName=n\r\nCount=0\r\nPath=p\\q\r\n",
                  "[B]\r\nName=n\r\nCount=0\r\nPath=p\\q\r\n"),
        ThreeKeys("KeyLineCutShort", "[B]\r\nName=n\r\nPath=p\\q\r\nCount", "[B]\r\nName=n\r\nPath=p\\q\r\nCount\r\nCount=0\r\n"),
        // A line that reads key=last keeps its bytes only where the first write leaves the value
        // the last one finds: a first value with blanks around it that trims to the last is
        // written, and the last write then sees its own value and changes nothing.
        SectionCase{"FirstValueWithBlanksIsWrittenOverALineReadingTheLast", "[B]\r\nName=n\r\nCount=0\r\n", "B",
                    {"Name", "Count"}, {" n", "0 "}, {"n", "0"}, "[B]\r\nName= n\r\nCount=0 \r\n"},
        // The first value counts as it is written: up to its CR, here blanks and the last value.
        SectionCase{"FirstValueCutToBlanksAndTheLast", "[B]\r\nName=n\r\nCount=0\r\n", "B", {"Name", "Count"},
                    {" n\rx", "0"}, {"n", "0"}, "[B]\r\nName= n\r\nCount=0\r\n"}),
    [](const auto& test) { return std::string(test.param.name); });

// A value as a write leaves it; it is its own written value, also as a number's decimal text.
TEST(ProfileStoreValues, WrittenValueIsAsAWriteLeavesItAndLeavesItSo) {
    const struct {
        std::string value, written;
    } cases[] = {
        {"plain", "plain"},
        {"\x83\x63\x81\x5B", "\x83\x63\x81\x5B"},
        {std::string("a\0b", 3), "a"},
        {"line\rnext", "line"},
        {"line\nnext", "line"},
        {"A\x83", "A"},          // a lead byte at the end is lost
        {"\x81 B", "\x81\x45" "B"},  // a pair that is no character
    };
    std::vector<std::string> names, written;
    for (const auto& c : cases) {
        std::string buffer, again;
        written.emplace_back(WrittenText::Of(c.value, buffer).View());
        EXPECT_EQ(written.back(), c.written) << c.value;
        EXPECT_EQ(WrittenText::Of(written.back(), again).View(), written.back()) << c.value;
        names.push_back("Key" + std::to_string(names.size()));
    }
    // A new section of the values cut again reads as one of the values cut once, through
    // AppendNewSection and WriteSection alike; and a section of the values as given, written
    // key by key, reads so too.
    std::vector<std::string_view> keys(names.begin(), names.end()), given, once(written.begin(), written.end());
    for (const auto& c : cases) given.emplace_back(c.value);
    std::string fromGiven, fromWritten;
    ProfileStore::AppendNewSection("S", keys, Written(given), fromGiven);
    ProfileStore::AppendNewSection("S", keys, Written(once), fromWritten);
    EXPECT_EQ(fromWritten, fromGiven);
    ProfileStore storeOfGiven("[A]\r\n"), storeOfWritten("[A]\r\n"), keyByKey("[A]\r\n");
    WriteSection(storeOfGiven, "S", keys, given, given);
    WriteSection(storeOfWritten, "S", keys, once, once);
    for (std::size_t i = 0; i < keys.size(); ++i) WriteOne(keyByKey, "S", keys[i], given[i]);
    const std::string ofGiven = WrittenOut(storeOfGiven);
    EXPECT_EQ(WrittenOut(storeOfWritten), ofGiven);
    EXPECT_EQ(ofGiven, "[A]\r\n" + fromGiven);
    EXPECT_EQ(WrittenOut(keyByKey), ofGiven);
    // Numbers: their decimal text, as std::to_string gives it.
    for (const std::int32_t number : {0, 7, -1, 123, INT32_MIN, INT32_MAX}) {
        std::array<char, 12> digits;
        EXPECT_EQ(WrittenText::Decimal(number, digits).View(), std::to_string(number));
    }
}

// A section written in place keeps its text with the replaced lines beside it: reads, later
// writes, a second write of the whole section and a section added after it (its last line had
// no line end) must all see the replaced lines, as in a store written key by key.
TEST(ProfileStoreWriteSection, LaterReadsAndWritesSeeTheReplacedLines) {
    const std::string before = "[A]\r\nName=x\r\nPath=y\r\nCount=3";
    const std::array<std::string_view, 3> keys = {"Name", "Path", "Count"};
    const std::array<std::string_view, 3> firsts = {"", "", "0"};
    const std::array<std::string_view, 3> lasts = {"n", "y", "0"}, again = {"m", "y", "7"};
    ProfileStore store(before), keyByKey(before);
    WriteSection(store, "A", keys, firsts, lasts);
    WriteKeyByKey(keyByKey, "A", keys, firsts, lasts);
    EXPECT_EQ(store.ReadString("A", "Name"), "n");
    EXPECT_EQ(store.ReadString("A", "Count"), "0");
    EXPECT_EQ(WrittenOut(store), WrittenOut(keyByKey));

    ProfileStore second(before), secondKeyByKey(before);
    WriteSection(second, "A", keys, firsts, lasts);
    WriteSection(second, "A", keys, firsts, again);
    WriteKeyByKey(secondKeyByKey, "A", keys, firsts, lasts);
    WriteKeyByKey(secondKeyByKey, "A", keys, firsts, again);
    EXPECT_EQ(second.ReadString("A", "Name"), "m");
    EXPECT_EQ(WrittenOut(second), WrittenOut(secondKeyByKey));

    ProfileStore added(before), addedKeyByKey(before);
    WriteSection(added, "A", keys, firsts, lasts);
    WriteKeyByKey(addedKeyByKey, "A", keys, firsts, lasts);
    for (ProfileStore* each : {&added, &addedKeyByKey}) {
        WriteOne(*each, "B", "k", "v");
        WriteOne(*each, "A", "Path", "z");
    }
    const std::string after = WrittenOut(added);
    EXPECT_EQ(after, WrittenOut(addedKeyByKey));
    EXPECT_EQ(after, "[A]\r\nName=n\r\nPath=z\r\nCount=0\r\n[B]\r\nk=v\r\n");
}

// The update as a run makes it: the sections written in the file's order, each handed out once
// written, in the code page and in UTF-16, the file read whole or a few bytes a read; and the
// same with one section written before all others, which holds what was written to it while
// the others go. Each gives the bytes of the same writes handed out at the end.
TEST(ProfileStoreWriteOut, InStepsGivesTheBytesOfOneHandOut) {
    std::string text = "; before the first section\r\n";
    for (int n = 0; n < 40; ++n) {
        const std::string number = std::to_string(n);
        text += "[S" + number + "]\r\na=" + number + "\r\nb=x\r\n" + (n % 7 == 3 ? "; note\r\n\r\n" : "");
    }
    text += "[Last]\r\na=1";  // no line end: a section added ends it
    const std::u16string units(text.begin(), text.end());
    const std::array<std::string_view, 2> keys = {"a", "b"};
    const std::array<std::string_view, 2> placeholders = {"", ""};
    auto write = [&](ProfileStore& store, int n) {
        const std::string section = std::string("S").append(std::to_string(n));
        const std::array<std::string, 2> texts = {std::to_string(n * 3 % 5), n % 2 ? "x" : "y"};
        if (n % 7 == 3 || n % 4 == 1) {
            for (std::size_t i = 0; i < keys.size(); ++i) WriteOne(store, section, keys[i], texts[i]);
            return;
        }
        const std::array<std::string_view, 2> values = {texts[0], texts[1]};
        WriteSection(store, section, keys, placeholders, values);
    };
    for (const bool early : {false, true}) {
        std::vector<int> order;
        if (early) order.push_back(26);
        for (int n = 0; n < 40; ++n)
            if (!early || n != 26) order.push_back(n);
        for (const std::string& file : {text, testsupport::Utf16File(units)}) {
            ProfileStore whole(file);
            for (const int n : order) write(whole, n);
            WriteOne(whole, "New", "k", "v");
            const std::string expected = WrittenOut(whole);
            for (const std::size_t piece : {0, 1, 3, 5}) {
                SCOPED_TRACE(std::to_string(piece) + " bytes a read" + (file == text ? "" : ", UTF-16") +
                             (early ? ", S26 first" : ""));
                MemoryByteSource source(file, piece);
                ProfileStore store(source);
                std::string out;
                store.BeginWriteOut([&](const char* data, std::size_t size) { out.append(data, size); });
                std::set<std::string, std::less<>> written = {""};
                for (const int n : order) {
                    write(store, n);
                    // What is done is what the run wrote: with S26 written first, nothing goes
                    // out until the run comes to S25.
                    written.insert(std::string("S").append(std::to_string(n)));
                    store.WriteOutDone([&](std::string_view name) { return written.find(name) != written.end(); });
                }
                EXPECT_GT(out.size(), expected.size() / 2) << "handed out as it went";
                WriteOne(store, "New", "k", "v");
                store.EndWriteOut();
                EXPECT_EQ(out, expected);
            }
        }
    }
}

// Lookups try the section after the last one written first; a later duplicate there is not
// the section that counts.
TEST(ProfileStoreSectionAfterTheLast, IsFoundOnlyWhenItCounts) {
    ProfileStore store("[B]\r\nk=1\r\n[A]\r\nk=0\r\n[b]\r\nk=2\r\n[C]\r\nk=3\r\n");
    WriteOne(store, "A", "k", "5");
    EXPECT_EQ(store.ReadString("B", "k"), "1");
    WriteOne(store, "b", "k", "6");
    EXPECT_EQ(store.ReadString("C", "k"), "3");
    EXPECT_EQ(WrittenOut(store), "[B]\r\nk=6\r\n[A]\r\nk=5\r\n[b]\r\nk=2\r\n[C]\r\nk=3\r\n");
}

// Sections not written stay as read, and a section added stays in one piece; reads and writes
// must find them the same after writes elsewhere have ended the file's last line, and a
// section just added, named in another case, is written where it stands.
TEST(ProfileStoreUnreadSections, AreFoundAfterWritesElsewhere) {
    ProfileStore store("[A]\r\nk=1\r\n[B]\nj = \"2\" \n\n[C]\rm=3");
    const std::array<std::string_view, 1> k = {"k"}, x = {"x"};
    const std::array<std::string_view, 1> zero = {"0"}, one = {"1"}, empty = {""}, eight = {"8"};
    WriteSection(store, "A", k, zero, one);
    const std::array<std::string_view, 2> keys = {"x", "y"};
    const std::array<std::string_view, 2> values = {"4", "5"};
    WriteSection(store, "D", keys, values, values);
    EXPECT_EQ(store.ReadString("b", "J"), "2");
    EXPECT_EQ(store.ReadString("C", "m"), "3");
    WriteSection(store, "d", keys, values, values);
    WriteOne(store, "B", "n", "6");
    WriteOne(store, "D", "z", "7");
    WriteSection(store, "D", x, empty, eight);
    EXPECT_EQ(store.ReadString("D", "y"), "5");
    EXPECT_EQ(WrittenOut(store), "[A]\r\nk=1\r\n[B]\nj = \"2\" \nn=6\r\n\n[C]\rm=3\r\n[D]\r\nx=8\r\ny=5\r\nz=7\r\n");
}

// A big section keeps the rules of a small one: the first of duplicate keys is read and
// written, a new key goes after its last line that is neither blank nor a comment, one write
// at a time as for the whole section in one pass, its keys in another order than the file's.
TEST(ProfileStoreLargeSection, KeepsFirstKeyAndInsertionPlace) {
    std::string content = "[Big]\r\n";
    for (int i = 0; i < 300; ++i) content += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
    content += "key7=duplicate\r\n\r\n[Next]\r\n";
    ProfileStore store(content);

    EXPECT_EQ(store.ReadString("big", "KEY7"), "7");
    WriteOne(store, "Big", "KEY150", "x");
    WriteOne(store, "Big", "New", "n");
    WriteOne(store, "Big", "new", "m");
    EXPECT_EQ(store.ReadString("Big", "key150"), "x");
    EXPECT_EQ(store.ReadString("Big", "New"), "m");

    std::string expected = content;
    expected.replace(expected.find("Key150=150"), 10, "Key150=x");
    expected.replace(expected.find("\r\n\r\n[Next]"), 4, "\r\nNew=m\r\n\r\n");
    EXPECT_EQ(WrittenOut(store), expected);

    // Every key, from the last to the first, with two new ones among them; every third keeps
    // its value.
    std::vector<std::string> names, firsts, lasts;
    for (int i = 299; i >= 0; --i) {
        names.push_back("KEY" + std::to_string(i));
        firsts.emplace_back();
        lasts.push_back(std::string(i % 3 == 0 ? "" : "v").append(std::to_string(i)));
        if (i == 200 || i == 7) {
            names.push_back("Added" + std::to_string(i));
            firsts.emplace_back("0");
            lasts.emplace_back("a");
        }
    }
    ProfileStore whole(content), keyByKey(content);
    WriteSection(whole, "Big", Views(names), Views(firsts), Views(lasts));
    WriteKeyByKey(keyByKey, "Big", Views(names), Views(firsts), Views(lasts));
    EXPECT_EQ(whole.ReadString("Big", "key7"), "v7");
    EXPECT_EQ(whole.ReadString("Big", "Key9"), "9");
    std::string rewritten = "[Big]\r\n";
    for (int i = 0; i < 300; ++i)
        rewritten += "Key" + std::to_string(i) + "=" + (i % 3 == 0 ? "" : "v") + std::to_string(i) + "\r\n";
    rewritten += "key7=duplicate\r\nAdded200=a\r\nAdded7=a\r\n\r\n[Next]\r\n";
    const std::string after = WrittenOut(whole);
    EXPECT_EQ(after, WrittenOut(keyByKey));
    EXPECT_EQ(after, rewritten);
}

// A key written with blanks around it is found by no later write, in a small section as in a
// big one: each write adds a line. (Such keys are no run's; they are written one at a time.)
TEST(ProfileStoreLargeSection, KeyWithBlanksAroundFindsNoLineAsInASmallSection) {
    for (const int lines : {2, 300}) {
        SCOPED_TRACE(lines);
        std::string content = "[S]\r\n";
        for (int i = 0; i < lines; ++i) content += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
        ProfileStore store(content);
        EXPECT_EQ(store.ReadString("S", "Key1"), "1");
        WriteOne(store, "S", " k ", "1");
        WriteOne(store, "S", " k ", "2");
        EXPECT_EQ(store.ReadString("S", "k"), "1");
        EXPECT_EQ(WrittenOut(store), content + " k =1\r\n k =2\r\n");
    }
}

// A value is cut at its first zero, CR or LF byte wherever it stands (values are searched eight
// bytes at a time, then byte by byte), and a byte from 0x80 on anywhere before the cut sends
// the value through UTF-16 and back, also one the eight-byte search passed.
TEST(ProfileStoreValues, CutAtTheFirstZeroCrOrLfWhereverItStands) {
    const std::string text = "abcdefghijklmnopqrstuvwx";
    for (const char cut : {'\0', '\r', '\n'}) {
        for (std::size_t at = 0; at <= 18; ++at) {
            std::string value = text;
            value[at] = cut;
            value[at + 3] = cut;  // a second one after it changes nothing
            ProfileStore store;
            WriteOne(store, "S", "k", value);
            EXPECT_EQ(store.ReadString("S", "k"), text.substr(0, at)) << "cut " << int(cut) << " at " << at;
        }
    }
    // A pair that is no character comes back as 81 45 (its second byte taken with it), in the
    // first word, a later word or the bytes after the last whole word.
    for (std::size_t at : {0u, 5u, 8u, 14u, 17u, 21u}) {
        std::string value = text;
        value.replace(at, 2, "\x81\x20");
        std::string stored = text;
        stored.replace(at, 2, "\x81\x45");
        ProfileStore store;
        WriteOne(store, "S", "k", value);
        EXPECT_EQ(store.ReadString("S", "k"), stored) << "pair at " << at;
    }
}

TEST(ProfileStoreIntegers, WrittenInSignedDecimal) {
    ProfileStore store;
    for (const auto& [key, value] : {std::pair{"zero", 0}, {"min", INT32_MIN}, {"max", INT32_MAX}})
        WriteOne(store, "A", key, std::to_string(value));
    EXPECT_EQ(WrittenOut(store), "[A]\r\nzero=0\r\nmin=-2147483648\r\nmax=2147483647\r\n");
}

}  // namespace
}  // namespace quimbalet
