// INI files in UTF-16 LE: the code page conversion they are read and written through, and the
// profile store's reads and updates of such files.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MemoryByteSource.h"
#include "platform/AnsiCodePage.h"
#include "platform/LargeBlock.h"
#include "ProfileStore.h"
#include "support/ProfileUpdates.h"
#include "support/WrittenValues.h"
#include "support/Utf16File.h"

namespace quimbalet {
namespace {

using testsupport::Written;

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

// ASCII is taken four units at a time and other characters are converted once each: a line end
// at any place of such a group still ends the line, and a character outside the code page is
// no name wherever it comes again.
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
            EXPECT_EQ(store.ToString(), Utf16File(text));
            store.WriteString("U?", "k", "4");
            const std::size_t value = text.find(u"k=3");
            EXPECT_EQ(store.ToString(), Utf16File(text.substr(0, value) + u"k=4\r\n" +
                                                  text.substr(value + 3 + end.size())));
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

// The file is read in pieces and read again as it is written out: wherever the pieces end
// (between CR and LF, within a pair of surrogates, before a last odd byte) and however the
// file hands its bytes out, the text, what is exact in it, each place asked for again and the
// bytes written are those of the file read whole.
TEST(Utf16TextPieces, GiveWhatTheWholeFileGives) {
    std::u16string text;
    for (std::size_t pad = 0; pad < 6; ++pad) text += std::u16string(pad, u'p') + Untouched + u"\xD83D\xDE00\r";
    const std::string file = Utf16File(text + u"\n\u30C4") + "w";
    const std::string written = "[New]\r\nk=\x83\x63\r\n";
    struct Read {
        std::string text;
        std::vector<bool> exact;
    };
    auto read = [](Utf16Text& utf16) {
        Read result;
        utf16.Read([&](std::string_view piece, std::uint32_t offset) {
            EXPECT_EQ(offset, result.text.size());
            result.text += piece;
            for (std::size_t at = 0; at < piece.size(); ++at) result.exact.push_back(utf16.Exact(piece.substr(at, 1)));
        });
        return result;
    };
    // Line by line, each from its place, then a written section.
    auto serialized = [&](Utf16Text& utf16, std::string_view all) {
        std::string out;
        utf16.Begin([&](const char* data, std::size_t size) { out.append(data, size); });
        for (std::size_t at = 0; at < all.size();) {
            const std::size_t end = std::min(all.find_first_of("\r\n", at), all.size());
            const std::size_t next = std::min(all.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1, all.size());
            utf16.Original(TextPlace{static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(next - at)});
            at = next;
        }
        utf16.Written(written);
        utf16.End();
        return out;
    };
    MemoryByteSource wholeFile(file);
    Utf16Text whole(wholeFile);
    const Read expectedRead = read(whole);
    const std::string expected = serialized(whole, expectedRead.text);
    EXPECT_EQ(expected.substr(0, file.size() + 1), file + '\0');
    struct Source {
        const char* name;
        std::size_t handedOut;  // at most so many bytes a read; 0: as many as asked
        std::int64_t claimedSize;
    };
    for (const Source source : {Source{"whole reads", 0, -1}, Source{"three bytes a read", 3, -1},
                                Source{"grown since opened", 0, 2}}) {
        for (const std::size_t piece : {8, 10, 12, 14, 16, 18, 22, 64, 1 << 18}) {
            SCOPED_TRACE(testing::Message() << source.name << ", pieces of " << piece);
            MemoryByteSource bytes(file, source.handedOut, source.claimedSize);
            Utf16Text utf16(bytes, piece);
            const Read got = read(utf16);
            EXPECT_EQ(got.text, expectedRead.text);
            EXPECT_EQ(got.exact, expectedRead.exact);
            // Each place again, from the end back, each character with what is exact in it.
            for (std::size_t at = got.text.size(); at-- > 0;) {
                const std::string_view one = utf16.Peek(TextPlace{static_cast<std::uint32_t>(at), 1});
                ASSERT_EQ(one, got.text.substr(at, 1)) << at;
                ASSERT_EQ(utf16.Exact(one), got.exact[at]) << at;
            }
            EXPECT_EQ(serialized(utf16, got.text), expected);
        }
    }
}

// The shortcut writes of the page file writer work on UTF-16 files as on any other.
TEST(Utf16ProfileShortcuts, GiveTheBytesOfPlainWrites) {
    const std::string before = Utf16File(u"[Page0]\r\nName=\u4E02\r\n[Page0Button0]\r\nName=\u30C4\r\nHint=\r\n");
    const std::array<std::string_view, 2> keys = {"Name", "Hint"};
    const std::array<std::string_view, 2> values = {"\x83\x63", "h"};
    ProfileStore shortcuts(before);
    EXPECT_TRUE(shortcuts.WriteNewSection("Page1", keys, Written(values)));
    for (std::size_t i = 0; i < keys.size(); ++i) shortcuts.WriteInTurn("Page0Button0", keys[i], "", values[i]);

    ProfileStore plain(before);
    for (std::size_t i = 0; i < keys.size(); ++i) plain.WriteString("Page1", keys[i], values[i]);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        plain.WriteString("Page0Button0", keys[i], "");
        plain.WriteString("Page0Button0", keys[i], values[i]);
    }
    const std::string after =
        Utf16File(u"[Page0]\r\nName=\u4E02\r\n[Page0Button0]\r\nName=\u30C4\r\nHint=h\r\n[Page1]\r\nName=\u30C4\r\nHint=h\r\n");
    EXPECT_EQ(shortcuts.ToString(), after);
    EXPECT_EQ(plain.ToString(), after);
}

// A key spelt with a character outside the code page reads as "?" here (on Windows, as a
// look-alike where the system has one): no shortcut may take its line for the key it looks
// like, whether the section is still one piece of text or already cut into lines.
TEST(Utf16ProfileShortcuts, KeyOutsideTheCodePageIsNoKeyOfTheSection) {
    const std::array<std::string_view, 2> keys = {"Nam?", "Hint"};
    const std::array<std::string_view, 2> firsts = {"", ""}, values = {"x", "h"};
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "cut into lines" : "one piece of text");
        ProfileStore store(Utf16File(u"[B]\r\nNam\u4E02=x\r\nHint=h\r\n"));
        if (split) {
            EXPECT_EQ(store.ReadString("B", "Hint"), "h");
        }
        EXPECT_FALSE(store.WriteSectionInTurn("B", keys, Written(firsts), Written(values)));
        for (std::size_t i = 0; i < keys.size(); ++i) store.WriteInTurn("B", keys[i], firsts[i], values[i]);
        EXPECT_EQ(store.ToString(), Utf16File(u"[B]\r\nNam\u4E02=x\r\nHint=h\r\nNam?=x\r\n"));
    }
}

// A whole new section in a file of only the mark starts on its second line too.
TEST(Utf16ProfileShortcuts, NewSectionInAFileOfOnlyTheMark) {
    const std::array<std::string_view, 2> keys = {"Name", "Hint"};
    const std::array<std::string_view, 2> values = {"\x83\x63", "h\x83"};
    ProfileStore store(Utf16File(u""));
    EXPECT_TRUE(store.WriteNewSection("Page0", keys, Written(values)));
    EXPECT_EQ(store.ToString(), Utf16File(u"\r\n[Page0]\r\nName=\u30C4\r\nHint=h\r\n"));
}

// A large file comes out in pieces; each must be the file's own bytes or converted whole.
TEST(Utf16ProfileLargeFile, KeepsEveryLineAcrossPieces) {
    std::u16string text;
    for (int i = 0; i < 5000; ++i) {
        const std::string number = std::to_string(i);
        text += u"[S" + std::u16string(number.begin(), number.end()) + u"]\r\nk=\u4E02\xD83D\xDE00\r\n";
    }
    ProfileStore store(Utf16File(text));
    store.WriteString("S2500", "k", "1");
    store.WriteString("T", "k", "2");
    std::string pieces;
    std::size_t count = 0;
    store.Serialize([&](const char* data, std::size_t size) {
        pieces.append(data, size);
        ++count;
    });
    const std::size_t value = text.find(u"[S2500]\r\nk=") + 11;
    const std::u16string expected = text.substr(0, value) + u"1" + text.substr(value + 3);
    EXPECT_EQ(pieces, Utf16File(expected + u"[T]\r\nk=2\r\n"));
    EXPECT_GT(count, 1u);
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
        store.WriteString(di, di + "X", "2");
        store.WriteString(a, a + "x", "3");
        const std::u16string after = u"[\u30A2]\r\n\u30A2X=3\r\n[\u30C2]\r\n\u30C2X=2\r\n";
        EXPECT_EQ(store.ToString(), utf16 ? Utf16File(after)
                                          : "[" + a + "]\r\n" + a + "X=3\r\n[" + di + "]\r\n" + di + "X=2\r\n");
    }
}

}  // namespace
}  // namespace quimbalet
