// INI files in UTF-16 LE: the code page conversion they are read and written through, and the
// profile store's reads and updates of such files.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "MemoryByteSource.h"
#include "platform/AnsiCodePage.h"
#include "ProfileStore.h"
#include "support/ProfileUpdates.h"
#include "support/WrittenValues.h"
#include "support/Utf16File.h"

namespace quimbalet {
namespace {

using testsupport::WriteOne;
using testsupport::Written;
using testsupport::WrittenOut;

using namespace std::string_literals;
using testsupport::Utf16File;

// The conversion both ways, or one way where the way back gives other bytes or characters.
enum class Way { Both, ToUtf16, ToAnsi };

struct ConversionCase {
    const char* name;
    std::string ansi;
    std::u16string units;
    Way way = Way::Both;
};
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

class AnsiCodePage : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(AnsiCodePage, Converts) {
    const auto& c = GetParam();
    if (c.way != Way::ToAnsi) {
        std::u16string units = u"<";
        AppendUtf16(c.ansi, units);
        EXPECT_EQ(units, u"<" + c.units);
    }
    if (c.way != Way::ToUtf16) {
        std::string ansi = "<";
        AppendAnsi(c.units, ansi);
        EXPECT_EQ(ansi, "<" + c.ansi);
    }
}

// The cases agree with code page 932 as the system converts it (measured under Wine).
INSTANTIATE_TEST_SUITE_P(
    Cases, AnsiCodePage,
    ::testing::Values(
        ConversionCase{"Ascii", "[Page0]\tk=1 \\~", u"[Page0]\tk=1 \\~"},
        ConversionCase{"ZeroByte", "a\0b"s, u"a\0b"s},
        ConversionCase{"Katakana", "\x83\x63\x81\x5B\x83\x8B", u"\u30C4\u30FC\u30EB"},
        ConversionCase{"HalfwidthKatakana", "\xB1\xDF", u"\uFF71\uFF9F"},
        ConversionCase{"TrailBytesThatAreBracketsAndBackslash", "\x95\x5C\x83\x5B\x81\x5D", u"\u8868\u30BC\u2010"},
        ConversionCase{"WaveDashIsTheFullwidthTilde", "\x81\x60", u"\uFF5E"},
        ConversionCase{"NecRow13", "\x87\x40", u"\u2460"},
        ConversionCase{"NecRow13DuplicateReadsAsItsCharacter", "\x87\x90", u"\u2252", Way::ToUtf16},
        ConversionCase{"JisCodeIsWrittenForIt", "\x81\xE0", u"\u2252"},
        ConversionCase{"UserDefinedArea", "\xF0\x40\xF9\xFC", u"\uE000\uE757"},
        // Characters with two codes are written with the one the system prefers.
        ConversionCase{"NecSelectedIbmExtensionReadsAsItsCharacter", "\xED\x40", u"\u7E8A", Way::ToUtf16},
        ConversionCase{"IbmExtensionIsWrittenForIt", "\xFA\x5C", u"\u7E8A"},
        ConversionCase{"NotSignIsWrittenAsTheIbmCode", "\xEE\xF9", u"\uFFE2", Way::ToUtf16},
        ConversionCase{"SingleBytesWithoutALetter", "\x80\xA0\xFD\xFE\xFF", u"\u0080\uF8F0\uF8F1\uF8F2\uF8F3"},
        // Bytes that are no character.
        ConversionCase{"LeadByteTakesAnyByteAfterIt", "\x81\x20" "B\x81\x7F" "C", u"\u30FB" "B\u30FB" "C", Way::ToUtf16},
        ConversionCase{"LeadByteDoesNotTakeAZeroByte", "\x81\0A"s, u"\u30FB\0A"s, Way::ToUtf16},
        ConversionCase{"PairThatIsNone", "\x85\x40\xEB\x9F", u"\u30FB\u30FB", Way::ToUtf16},
        ConversionCase{"LeadByteAtTheEndIsLost", "A\x83", u"A", Way::ToUtf16},
        // Characters outside the code page.
        ConversionCase{"CharacterOutsideTheCodePage", "?x?", u"\u4E02x\u301C", Way::ToAnsi},
        ConversionCase{"SurrogatePairGivesTwo", "??", u"\xD83D\xDE00", Way::ToAnsi},
        ConversionCase{"LoneSurrogates", "?x?", u"\xDC00x\xD800", Way::ToAnsi},
#ifdef _WIN32
        ConversionCase{"LookAlikesOnWindows", "e\x5C", u"\u00E9\u00A5", Way::ToAnsi}
#else
        ConversionCase{"NoLookAlikesElsewhere", "??", u"\u00E9\u00A5", Way::ToAnsi}
#endif
        ),
    [](const auto& test) { return std::string(test.param.name); });

// What the profile functions store for a text: the text itself exactly when ComesBackAsItIs
// says so, for every byte and every pair of bytes.
TEST(AnsiCodePageStoredForm, ComesBackAsItIsAgreesWithTheRoundTrip) {
    int differences = 0;
    for (unsigned first = 0; first < 256; ++first) {
        for (unsigned second = 0; second <= 256; ++second) {
            std::string text(1, static_cast<char>(first));
            if (second < 256) text += static_cast<char>(second);
            std::string stored;
            AppendAsStored(text, stored);
            if (ComesBackAsItIs(text) != (stored == text) && ++differences <= 10) {
                ADD_FAILURE() << std::hex << first << " " << second;
            }
        }
    }
    EXPECT_EQ(differences, 0);
    std::string stored;
    AppendAsStored("A\x83", stored);
    EXPECT_EQ(stored, "A");
    // The same within runs of ASCII of every length before and after, which are passed over
    // several bytes at a time: a byte that does not come back is found wherever it stands.
    for (const std::string_view within : {"\x81 ", "\x83", "\x83\x63", "\x80", "\xA0", "\x83\x63\x81\x5B"}) {
        for (std::size_t before = 0; before <= 17; ++before) {
            for (std::size_t after = 0; after <= 17; ++after) {
                const std::string text = std::string(before, 'a') + std::string(within) + std::string(after, 'b');
                std::string back;
                AppendAsStored(text, back);
                EXPECT_EQ(ComesBackAsItIs(text), back == text) << before << " " << after;
            }
        }
    }
}

// Reading a file in UTF-16: the values come in the code page.
struct ReadCase {
    const char* name;
    std::string file, section, key;
    std::optional<std::string> value;
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class Utf16ProfileRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Utf16ProfileRead, FindsTheValue) {
    const auto& c = GetParam();
    const ProfileStore store(c.file);
    EXPECT_TRUE(store.IsUtf16());
    EXPECT_EQ(store.ReadString(c.section, c.key), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16ProfileRead,
    ::testing::Values(
        ReadCase{"Value", Utf16File(u"[S]\r\nPageName=\u30C4\u30FC\u30EB\r\n"), "S", "PageName", "\x83\x63\x81\x5B\x83\x8B"},
        ReadCase{"NamesInTheCodePage", Utf16File(u"[\u8868]\r\n \u30BD = \"1\" \r\n"), "\x95\x5C", "\x83\x5C", "1"},
        ReadCase{"LastLineWithoutLineEnd", Utf16File(u"[S]\rk=1\rj=2"), "S", "j", "2"},
        ReadCase{"ZeroUnitEndsTheValue", Utf16File(u"[S]\nk=a\0b\n"s), "S", "k", "a"},
        ReadCase{"LastOddByteIsAUnit", Utf16File(u"[S]\r\nk=v") + "w", "S", "k", "vw"},
        ReadCase{"CharacterOutsideTheCodePageIsNoLineEnd", Utf16File(u"[S]\r\nk=\u4E02\u2028\u0085x\r\n"), "S", "k",
                 "???x"},
        ReadCase{"MarkAlone", Utf16File(u""), "S", "k", std::nullopt},
        // Names compare as Windows compares them: a character outside the code page, which the
        // code page gives as "?" or a look-alike (i for í on Windows), matches nothing.
        ReadCase{"SectionNameOutsideTheCodePageIsNoOther",
                 Utf16File(u"[Stat\u00EDc]\r\nPageName=a\r\n[Static]\r\nPageName=b\r\n"), "Static", "PageName", "b"},
        ReadCase{"KeyNameOutsideTheCodePageIsNoOther", Utf16File(u"[Page]\r\nVertBtnC\u00F6unt=4\r\nVertBtnCount=5\r\n"), "Page",
                 "VertBtnCount", "5"},
        ReadCase{"NameWithAQuestionMarkIsNoOther", Utf16File(u"[Btnb\u4E02r]\r\nk=4\r\n[Btnb?r]\r\nk=5\r\n"), "Btnb?r", "k", "5"},
        ReadCase{"NamesStillMatchWithoutAsciiCase", Utf16File(u"[st\u00E9]\r\nk=1\r\n[STATIC]\r\nKEY=2\r\n"), "Static", "key", "2"},
        ReadCase{"ValueOutsideTheCodePageStillReads", Utf16File(u"[S]\r\nk=\u00E9\r\n[\u8868]\r\n\u30BD=\u4E02\r\n"), "\x95\x5C", "\x83\x5C", "?"},
        ReadCase{"HeaderInBytesIsNone", "\xFF\xFE[S]\r\nk=1\r\n", "S", "k", std::nullopt}),
    [](const auto& test) { return std::string(test.param.name); });

// A line end at any place after runs of ASCII of every length still ends the line, and a name
// with a character outside the code page is no name, wherever such a character comes again.
TEST(Utf16ProfileRead, LineEndsAndCharactersAtEveryPlace) {
    for (const std::u16string end : {u"\r", u"\n", u"\r\n"}) {
        for (std::size_t place = 0; place < 9; ++place) {
            SCOPED_TRACE(testing::Message() << "line end " << end.size() << ", place " << place);
            const std::u16string pad(place, u'p');
            const std::u16string text = pad + end + u"[S" + pad + u"]" + end + u"k" + pad + u"=" + pad + end +
                                        u"j=\u30C4" + pad + u"\u30C4" + end + u"[T\u00E9]" + end + u"k=1" + end +
                                        u"[U\u00E9]" + end + u"k=2" + end + u"[U?]" + end + u"k=3" + end +
                                        u"s=\xD83D\xDE00" + pad + u"\u30C4";
            ProfileStore store(Utf16File(text));
            const std::string bytePad(place, 'p');
            const std::string sectionName = std::string("S").append(bytePad);
            EXPECT_EQ(store.ReadString(sectionName, std::string("k").append(bytePad)), bytePad);
            EXPECT_EQ(store.ReadString(sectionName, "j"), std::string("\x83\x63").append(bytePad).append("\x83\x63"));
            EXPECT_EQ(store.ReadString("T?", "k"), std::nullopt);
            EXPECT_EQ(store.ReadString("U?", "k"), "3");
            EXPECT_EQ(store.ReadString("U?", "s"), std::string("??").append(bytePad).append("\x83\x63"));
            ProfileStore unchanged(Utf16File(text));
            EXPECT_FALSE(unchanged.Changed());
            EXPECT_EQ(WrittenOut(unchanged), Utf16File(text));
            WriteOne(store, "U?", "k", "4");
            const std::size_t value = text.find(u"k=3");
            EXPECT_EQ(WrittenOut(store), Utf16File(text.substr(0, value) + u"k=4\r\n" + text.substr(value + 3 + end.size())));
        }
    }
}

// Updating a file in UTF-16: written lines in UTF-16 LE with CRLF, every other line unit for unit.
using testsupport::UpdateCase;
using testsupport::Write;

class Utf16ProfileUpdate : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(Utf16ProfileUpdate, GivesTheExpectedFile) { testsupport::ExpectUpdate(GetParam()); }

// Lines with units the code page cannot hold, spaces and every kind of line end.
const std::u16string Untouched =
    u"top \u4E02\n[A]\r\n  x = 1 \n; \xD83D\xDE00 \xDC00\r\ny = \u00E9\r\rz=\u301C\n\r\n[B]\r\nk=1\r\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16ProfileUpdate,
    ::testing::Values(
        UpdateCase{"WrittenValue", Utf16File(u"[S]\r\nPageName=x\r\n"), {{"S", "PageName", "\x83\x63\x81\x5B\x83\x8B"}},
                   Utf16File(u"[S]\r\nPageName=\u30C4\u30FC\u30EB\r\n")},
        UpdateCase{"NothingWritten", Utf16File(Untouched), {}, Utf16File(Untouched)},
        UpdateCase{"OtherLinesKeepTheirUnits", Utf16File(Untouched), {{"A", "x", "9"}, {"B", "j", "\x95\x5C"}},
                   Utf16File(u"top \u4E02\n[A]\r\nx=9\r\n; \xD83D\xDE00 \xDC00\r\ny = \u00E9\r\rz=\u301C\n\r\n"
                             u"[B]\r\nk=1\r\nj=\u8868\r\n")},
        UpdateCase{"NewKeyBeforeTheBlankLines", Utf16File(Untouched), {{"A", "new", "2"}},
                   Utf16File(u"top \u4E02\n[A]\r\n  x = 1 \n; \xD83D\xDE00 \xDC00\r\ny = \u00E9\r\rz=\u301C\nnew=2\r\n\r\n"
                             u"[B]\r\nk=1\r\n")},
        UpdateCase{"NewSectionAtTheEnd", Utf16File(Untouched), {{"C", "k", "v"}},
                   Utf16File(Untouched + u"[C]\r\nk=v\r\n")},
        UpdateCase{"StoredValueKeepsItsLine", Utf16File(u"[A]\n x = \u30C4 \n"), {{"A", "X", "\x83\x63"}},
                   Utf16File(u"[A]\n x = \u30C4 \n")},
        // A last line without line end gets one where it stands, keeping its units.
        UpdateCase{"NewKeyAfterALastLineWithoutLineEnd", Utf16File(u"[A]\r\nx=\u4E02"), {{"A", "y", "2"}},
                   Utf16File(u"[A]\r\nx=\u4E02\r\ny=2\r\n")},
        UpdateCase{"NewSectionAfterALastLineWithoutLineEnd", Utf16File(u"[A]\rx=\xD800"), {{"B", "k", "v"}},
                   Utf16File(u"[A]\rx=\xD800\r\n[B]\r\nk=v\r\n")},
        UpdateCase{"NewSectionAfterAHeaderWithoutLineEnd", Utf16File(u"[\u00E9]"), {{"B", "k", "v"}},
                   Utf16File(u"[\u00E9]\r\n[B]\r\nk=v\r\n")},
        UpdateCase{"NewSectionAfterALastOddByte", Utf16File(u"[A]\r\nx=v") + "w", {{"B", "k", "v"}},
                   Utf16File(u"[A]\r\nx=vw\r\n[B]\r\nk=v\r\n")},
        UpdateCase{"NewSectionAfterALastOddByteThatIsALineEnd", Utf16File(u"[A]\r\nx=v") + "\n", {{"B", "k", "v"}},
                   Utf16File(u"[A]\r\nx=v\n[B]\r\nk=v\r\n")},
        UpdateCase{"LastOddByteStaysWhenNothingFollows", Utf16File(u"[A]\r\nx=1\r\n") + "w", {{"A", "x", "2"}},
                   Utf16File(u"[A]\r\nx=2\r\n") + "w"},
        // As Windows writes it, the first section of a file of only the mark starts on its second line.
        UpdateCase{"MarkAlone", Utf16File(u""), {{"S", "k", "v"}, {"T", "k", "w"}}, Utf16File(u"\r\n[S]\r\nk=v\r\n[T]\r\nk=w\r\n")},
        UpdateCase{"MarkAndALineEnd", Utf16File(u"\r\n"), {{"S", "k", "v"}}, Utf16File(u"\r\n[S]\r\nk=v\r\n")},
        // Section, key and value are converted each on its own, as the profile functions do.
        UpdateCase{"LeadByteAtTheEndOfANameTakesNoBracketOrEquals", Utf16File(u"[A]\r\n"),
                   {{"A", "k\x83", "1"}, {"B\x83", "j", "2"}, {"A", "v", "\x83=x"}},
                   Utf16File(u"[A]\r\nk=1\r\nv=\u30FBx\r\n[B]\r\nj=2\r\n")},
        UpdateCase{"NamesOutsideTheCodePageAreOtherSections",
                   Utf16File(u"[Pag\u00E9\u0030]\r\nVertCount=1\r\n[Static]\r\nPag\u00E9Name=x\r\n"),
                   {{"Page0", "VertCount", "2"}, {"Static", "PageName", "y"}},
                   Utf16File(u"[Pag\u00E9\u0030]\r\nVertCount=1\r\n[Static]\r\nPag\u00E9Name=x\r\nPageName=y\r\n"
                             u"[Page0]\r\nVertCount=2\r\n")},
        UpdateCase{"BytesThatAreNoCharacter", Utf16File(u"[S]\r\n"),
                   {{"S", "a", "A\x83"}, {"S", "b", "\x81 B"}, {"S", "c", "\x80\xA0\xFF"}},
                   Utf16File(u"[S]\r\na=A\r\nb=\u30FBB\r\nc=\u0080\uF8F0\uF8F3\r\n")}),
    [](const auto& test) { return std::string(test.param.name); });

// The file is read whole, however it hands its bytes out: in one read, one or three bytes a
// read (so that reads end between CR and LF, within a unit, within a pair of surrogates and
// before a last odd byte), or growing past the size it had when it was opened. The reads,
// what compares equal in it and the bytes written are those of the file read at once.
TEST(Utf16ProfileReadInPieces, GivesWhatTheWholeFileGives) {
    std::u16string text;
    for (std::size_t pad = 0; pad < 6; ++pad) text += std::u16string(pad, u'p') + Untouched + u"\xD83D\xDE00\r";
    const std::u16string last = u"\n\u30C4";
    const std::string file = Utf16File(text + last) + "w";
    // The first [A] and [B] count: later ones are duplicates.
    const Write writes[] = {{"A", "x", "9"}, {"a", "Y", "?"}, {"B", "k", "1"}, {"B", "j", "\x83\x63"}, {"New", "k", "\x83\x63"}};
    const std::pair<std::string, std::string> reads[] = {{"A", "x"}, {"A", "y"}, {"A", "z"}, {"B", "k"}, {"B", "j"}, {"New", "k"}};
    auto update = [&](ProfileStore& store) {
        std::vector<std::optional<std::string>> values;
        for (const auto& w : writes) WriteOne(store, w.section, w.key, w.value);
        for (const auto& [section, key] : reads) values.push_back(store.ReadString(section, key));
        return std::pair(values, WrittenOut(store));
    };
    ProfileStore whole(file);
    const auto expected = update(whole);
    // [B]'s last lines that are not blank are those before the second [A].
    const std::size_t x = text.find(u"  x = 1 \n"), y = text.find(u"y = \u00E9\r"), a = text.find(u"[A]", y);
    EXPECT_EQ(expected.second,
              Utf16File(text.substr(0, x) + u"x=9\r\n" + text.substr(x + 9, y - x - 9) + u"y=?\r\n" +
                        text.substr(y + 6, a - y - 6) + u"j=\u30C4\r\n" + text.substr(a) + last + u"w\r\n" +
                        u"[New]\r\nk=\u30C4\r\n"));
    struct Source {
        const char* name;
        std::size_t handedOut;  // at most so many bytes a read; 0: as many as asked
        std::int64_t claimedSize;
    };
    for (const Source source : {Source{"whole reads", 0, -1}, Source{"one byte a read", 1, -1},
                                Source{"three bytes a read", 3, -1}, Source{"grown since opened", 0, 2},
                                Source{"grown, three bytes a read", 3, 5}}) {
        SCOPED_TRACE(source.name);
        MemoryByteSource bytes(file, source.handedOut, source.claimedSize);
        ProfileStore store(bytes);
        EXPECT_TRUE(store.IsUtf16());
        EXPECT_EQ(update(store), expected);
    }
}

// The writes of a whole section work on UTF-16 files as on any other: a section added in one
// piece and the keys of one the file has, written in one pass, give the bytes of the writes
// made key by key.
TEST(Utf16ProfileWriteSection, GivesTheBytesOfTheWritesKeyByKey) {
    const std::string before = Utf16File(u"[Page0]\r\nName=\u4E02\r\n[Page0Button0]\r\nName=\u30C4\r\nHint=\r\n");
    const std::array<std::string_view, 2> keys = {"Name", "Hint"};
    const std::array<std::string_view, 2> firsts = {"", ""}, values = {"\x83\x63", "h"};
    ProfileStore sections(before);
    sections.WriteSection("Page1", keys, Written(values), Written(values));
    sections.WriteSection("Page0Button0", keys, Written(firsts), Written(values));

    ProfileStore keyByKey(before);
    for (std::size_t i = 0; i < keys.size(); ++i) WriteOne(keyByKey, "Page1", keys[i], values[i]);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        WriteOne(keyByKey, "Page0Button0", keys[i], firsts[i]);
        WriteOne(keyByKey, "Page0Button0", keys[i], values[i]);
    }
    const std::string after =
        Utf16File(u"[Page0]\r\nName=\u4E02\r\n[Page0Button0]\r\nName=\u30C4\r\nHint=h\r\n[Page1]\r\nName=\u30C4\r\nHint=h\r\n");
    EXPECT_EQ(WrittenOut(sections), after);
    EXPECT_EQ(WrittenOut(keyByKey), after);
}

// A key spelt with a character outside the code page reads as "?" here (on Windows, as a
// look-alike where the system has one): the write of a section must not take its line for
// the key it looks like.
TEST(Utf16ProfileWriteSection, KeyOutsideTheCodePageIsNoKeyOfTheSection) {
    const std::array<std::string_view, 2> keys = {"Nam?", "Hint"};
    const std::array<std::string_view, 2> firsts = {"", ""}, values = {"x", "h"};
    const std::string before = Utf16File(u"[B]\r\nNam\u4E02=x\r\nHint=h\r\n");
    ProfileStore store(before), keyByKey(before);
    EXPECT_EQ(store.ReadString("B", "Nam?"), std::nullopt);
    store.WriteSection("B", keys, Written(firsts), Written(values));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        WriteOne(keyByKey, "B", keys[i], firsts[i]);
        WriteOne(keyByKey, "B", keys[i], values[i]);
    }
    const std::string after = WrittenOut(store);
    EXPECT_EQ(after, WrittenOut(keyByKey));
    EXPECT_EQ(after, Utf16File(u"[B]\r\nNam\u4E02=x\r\nHint=h\r\nNam?=x\r\n"));
}

// A whole new section in a file of only the mark starts on its second line too.
TEST(Utf16ProfileWriteSection, NewSectionInAFileOfOnlyTheMark) {
    const std::array<std::string_view, 2> keys = {"Name", "Hint"};
    const std::array<std::string_view, 2> values = {"\x83\x63", "h\x83"};
    ProfileStore store(Utf16File(u""));
    store.WriteSection("Page0", keys, Written(values), Written(values));
    EXPECT_EQ(WrittenOut(store), Utf16File(u"\r\n[Page0]\r\nName=\u30C4\r\nHint=h\r\n"));
}

// A large file handed out in steps: the sections up to the one last written go out as soon as
// the run is done with them, the file's own units and the written lines, and the rest at the end.
TEST(Utf16ProfileLargeFile, HandedOutInStepsKeepsEveryLine) {
    std::u16string text;
    for (int i = 0; i < 5000; ++i) {
        const std::string number = std::to_string(i);
        text += u"[S" + std::u16string(number.begin(), number.end()) + u"]\r\nk=\u4E02\xD83D\xDE00\r\n";
    }
    ProfileStore store(Utf16File(text));
    std::string out;
    store.BeginWriteOut([&](const char* data, std::size_t size) { out.append(data, size); });
    WriteOne(store, "S2500", "k", "1");
    store.WriteOutDone([](std::string_view) { return true; });
    const std::size_t value = text.find(u"[S2500]\r\nk=") + 11;
    const std::size_t next = text.find(u"[S2501]");
    const std::u16string written = text.substr(0, value) + u"1\r\n";
    EXPECT_EQ(out, Utf16File(written)) << "handed out through the section written";
    WriteOne(store, "T", "k", "2");
    store.EndWriteOut();
    EXPECT_EQ(out, Utf16File(written + text.substr(next) + u"[T]\r\nk=2\r\n"));
}

// Section and key names are compared as text, in a file of either encoding: two names whose
// double-byte characters differ only in a second byte that reads as a letter in another case
// (ア 83 41, ヂ 83 61) are two names; an ASCII letter after such a character matches in either case.
TEST(ProfileNames, DoubleByteCharactersMatchOnlyThemselvesInBothEncodings) {
    const std::string a = "\x83\x41";   // ア
    const std::string di = "\x83\x61";  // ヂ
    for (const bool utf16 : {false, true}) {
        SCOPED_TRACE(utf16 ? "UTF-16" : "code page 932");
        const std::u16string text = u"[\u30A2]\r\n\u30A2X=1\r\n";
        const std::string file = utf16 ? Utf16File(text) : "[" + a + "]\r\n" + a + "X=1\r\n";
        MemoryByteSource bytes(file);
        ProfileStore store = utf16 ? ProfileStore(bytes) : ProfileStore(file);
        EXPECT_EQ(store.ReadString(a, a + "x"), "1");
        EXPECT_EQ(store.ReadString(di, a + "X"), std::nullopt);
        EXPECT_EQ(store.ReadString(a, di + "X"), std::nullopt);
        WriteOne(store, di, di + "X", "2");
        WriteOne(store, a, a + "x", "3");
        const std::u16string after = u"[\u30A2]\r\n\u30A2X=3\r\n[\u30C2]\r\n\u30C2X=2\r\n";
        EXPECT_EQ(WrittenOut(store), utf16 ? Utf16File(after)
                                           : "[" + a + "]\r\n" + a + "X=3\r\n[" + di + "]\r\n" + di + "X=2\r\n");
    }
}

// Windows' comparison of a value the run writes with the value a Unicode file has: in UTF-16,
// the written value converted from the code page. A value the file holds with a character the
// code page lacks is another value than the one it reads as, "?" here, a look-alike on Windows
// (é as e): the line is rewritten. A value equal in UTF-16 keeps the file's units, whatever
// the code page bytes it was written with.
struct ComparisonCase {
    const char* name;
    std::u16string file;                 // the file's value
    std::optional<std::string> written;  // nothing: what the file's value reads as
    bool rewritten;
};
void PrintTo(const ComparisonCase& c, std::ostream* os) { *os << c.name; }

class Utf16ProfileComparison : public ::testing::TestWithParam<ComparisonCase> {};

TEST_P(Utf16ProfileComparison, ComparesValuesInUtf16) {
    const auto& c = GetParam();
    std::string readAs;
    AppendAnsi(c.file, readAs);
    const std::string written = c.written.value_or(readAs);
    const std::string before = Utf16File(u"[Static]\r\nPageName=" + c.file + u"\r\nHint=h\r\n");
    ProfileStore store(before);
    if (!c.written) {
        EXPECT_EQ(store.ReadString("Static", "PageName"), readAs);
    }
    WriteOne(store, "Static", "PageName", written);
    EXPECT_EQ(store.Changed(), c.rewritten);
    std::string buffer;
    std::u16string units;
    AppendUtf16(WrittenText::Of(written, buffer).View(), units);
    if (c.rewritten) {
        EXPECT_EQ(store.ReadString("Static", "PageName"), WrittenText::Of(written, buffer).View());
    }
    EXPECT_EQ(WrittenOut(store), c.rewritten ? Utf16File(u"[Static]\r\nPageName=" + units + u"\r\nHint=h\r\n") : before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16ProfileComparison,
    ::testing::Values(
        ComparisonCase{"EAcuteAgainstQuestionMark", u"\u00E9", "?", true},
        // "?" here; Windows' best fit gives a look-alike, "e".
        ComparisonCase{"EAcuteAgainstWhatItReadsAs", u"\u00E9", std::nullopt, true},
        ComparisonCase{"BestFitsAgainstWhatTheyReadAs", u"Caf\u00E9 \u00A5\u00C5\u00FC", std::nullopt, true},
        ComparisonCase{"OutsideTheCodePageAgainstWhatItReadsAs", u"\u2603\u4E02", std::nullopt, true},
        ComparisonCase{"SurrogatePairAgainstWhatItReadsAs", u"\xD83D\xDE00", std::nullopt, true},
        // The wave dash U+301C, which the code page lacks, against its own wave dash (81 60, U+FF5E).
        ComparisonCase{"WaveDashAgainstTheCodePagesOwn", u"\u301C", "\x81\x60", true},
        ComparisonCase{"OutsideTheCodePageAmongCharactersItHas", u"\u30C4\u2603\u30C4", "\x83\x63?\x83\x63", true},
        ComparisonCase{"EqualInUtf16", u"\u30C4\u30FC\u30EB", "\x83\x63\x81\x5B\x83\x8B", false},
        ComparisonCase{"EqualInUtf16WithBlanksAround", u" \u30C4 ", "\x83\x63", false},
        // 87 90, the NEC code of U+2252, and FA 5C / ED 40, two codes of U+7E8A.
        ComparisonCase{"EqualInUtf16ThroughAnotherCode", u"\u2252\u7E8A", "\x87\x90\xED\x40", false},
        ComparisonCase{"QuotesArePartOfTheValue", u"\"\u30C4\"", "\x83\x63", true},
        ComparisonCase{"EmptyAgainstEmpty", u"", "", false}),
    [](const auto& test) { return std::string(test.param.name); });

// Names compare as the profile functions compare them, in a file in either encoding: ASCII
// letters without regard to case, every other character only as itself, the second byte of a
// double-byte character included; a name with a character the code page lacks is found by
// no name the run writes, what it reads as included. A name found is written where it stands,
// keeping the file's spelling; one not found adds a section, or a key, of its own.
struct NameCase {
    const char* name;
    std::u16string file;                 // the file's name, of its section and of a key
    std::optional<std::string> written;  // nothing: what the file's name reads as
    bool found;
    bool utf16Only = false;  // the code page has no such name
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class ProfileNameComparison : public ::testing::TestWithParam<NameCase> {};

TEST_P(ProfileNameComparison, ComparesNamesAsText) {
    const auto& c = GetParam();
    std::string readAs, buffer;
    AppendAnsi(c.file, readAs);
    const std::string written = c.written.value_or(readAs);
    std::u16string s;  // the written name as the file stores it
    AppendUtf16(profile::AsStored(written, buffer), s);
    const std::u16string& n = c.file;
    // [Other] is found whatever the name: its key alone is compared there.
    const std::u16string before = u"[Other]\r\n" + n + u"=1\r\n[" + n + u"]\r\n" + n + u"=1\r\n";
    const std::u16string after =
        c.found ? u"[Other]\r\n" + n + u"=2\r\n[" + n + u"]\r\n" + n + u"=2\r\n"
                : u"[Other]\r\n" + n + u"=1\r\n" + s + u"=2\r\n[" + n + u"]\r\n" + n + u"=1\r\n[" + s + u"]\r\n" + s +
                      u"=2\r\n";
    for (const bool utf16 : {false, true}) {
        if (!utf16 && c.utf16Only) continue;
        SCOPED_TRACE(utf16 ? "UTF-16" : "code page 932");
        auto inFile = [utf16](const std::u16string& text) {
            if (utf16) return Utf16File(text);
            std::string ansi;
            AppendAnsi(text, ansi);
            return ansi;
        };
        ProfileStore store(inFile(before));
        const std::optional<std::string> value = c.found ? std::optional<std::string>("1") : std::nullopt;
        EXPECT_EQ(store.ReadString(written, written), value);
        EXPECT_EQ(store.ReadString("other", written), value);
        WriteOne(store, "Other", written, "2");
        WriteOne(store, written, written, "2");
        EXPECT_EQ(WrittenOut(store), inFile(after));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileNameComparison,
    ::testing::Values(
        NameCase{"AsciiLettersInAnyCase", u"PageName", "pAGEnAME", true},
        NameCase{"AsciiAfterADoubleByteCharacterInAnyCase", u"\u30A2x", "\x83\x41X", true},
        NameCase{"FullwidthLetterIsItself", u"\uFF21", "\x82\x60", true},
        NameCase{"FullwidthLettersInAnotherCase", u"\uFF21", "\x82\x81", false},
        NameCase{"KatakanaIsItself", u"\u30C4\u30FC\u30EB", "\x83\x63\x81\x5B\x83\x8B", true},
        // ア 83 41 and ヂ 83 61: the second bytes are "A" and "a".
        NameCase{"SecondByteIsNoLetter", u"\u30A2", "\x83\x61", false},
        NameCase{"SecondByteIsNoLetterTheOtherWay", u"\u30C2", "\x83\x41", false},
        // é reads as "?" here, as a look-alike (e) on Windows.
        NameCase{"EAcuteAgainstWhatItReadsAs", u"Pag\u00E9", std::nullopt, false, true},
        NameCase{"EAcuteAgainstQuestionMark", u"Pag\u00E9", "Pag?", false, true},
        NameCase{"EAcuteAgainstItsLookAlike", u"Pag\u00E9", "Page", false, true},
        NameCase{"OutsideTheCodePageAgainstWhatItReadsAs", u"Btnb\u4E02r", std::nullopt, false, true}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace quimbalet
