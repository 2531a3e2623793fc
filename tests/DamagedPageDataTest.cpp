// One regression test per kind of damage to a page data file: the run either fails with the
// file and the offset of the field at fault, or ends quietly, and in both cases every section
// converted before the damage is in the page file.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/AllocationProbe.h"
#include "ConversionErrors.h"
#include "ConvertPages.h"
#include "MemoryByteSource.h"
#include "PageDataBuilder.h"
#include "PageDataReader.h"
#include "ProfileStore.h"
#include "support/FolderContents.h"

namespace quimbalet {
namespace {

using pagedata::Button;
using pagedata::Page;
using pagedata::PageDataBuilder;
using testsupport::ReadFile;
using testsupport::TempFolder;
using testsupport::SectionNames;
using testsupport::WriteFile;

using Sections = std::vector<std::string>;

// Offsets inside a page chunk: the size field S, and the page name's length field; the bytes
// after the name start at NameEnd + the name's size.
constexpr std::int64_t ChunkSizeField = 4;
constexpr std::int64_t NameLengthField = 12;
constexpr std::int64_t NameEnd = 21;

Button SampleButton(const std::string& name) {
    Button button;
    button.texts = {name, "C:\\Tools\\app.exe", "/q", "C:\\Tools", "C:\\Tools\\app.ico", "", "hint", "*.txt"};
    button.numbers = {1, 2, 3, 4, 5, 6};
    button.flags = {1, 0, 1, 0, 1, 255};
    return button;
}

std::string Int32(std::int32_t value) { return PageDataBuilder().Int32(value).Bytes(); }
std::string TextField(std::string_view text) { return PageDataBuilder().Text(text).Bytes(); }
std::string Filler(std::size_t count) { return PageDataBuilder().Filler(count).Bytes(); }
std::string Record(const Button& button) { return PageDataBuilder().Record(button).Bytes(); }

// A page chunk laid out by hand: tag, S, 4 bytes, the name, then `rest`. S counts everything
// after the size field unless it is given.
std::string Chunk(std::string_view name, const std::string& rest, std::optional<std::int32_t> size = {}) {
    const std::string body = std::string(4, '\0') + TextField(name) + rest;
    return PageDataBuilder()
        .Raw("PGDT")
        .Int32(size.value_or(static_cast<std::int32_t>(body.size())))
        .Raw(body)
        .Bytes();
}

// Every damaged file starts with a good "Static" page of two buttons.
std::string StaticPage() {
    return PageDataBuilder().AddPage({"Bar", {SampleButton("A"), SampleButton("B")}, 0}).Bytes();
}
const Sections StaticSections = {"FileInfo", "Static", "StaticButton0", "StaticButton1"};

Sections With(Sections sections, std::initializer_list<const char*> more) {
    sections.insert(sections.end(), more.begin(), more.end());
    return sections;
}

struct Outcome {
    std::optional<std::string> damage;  // the failure's text, if the run failed
    std::int64_t offset = -1;
    std::string pages;
};

class DamagedPageData : public ::testing::Test {
protected:
    Outcome Convert(const std::string& dat) {
        WriteFile(datPath, dat);
        WriteFile(folder / "zuv.ini", "[Page]\r\nVertBtnCount=4\r\n[Btnbar]\r\nVertBtnCount=1\r\n");
        std::filesystem::remove(pagesPath);
        Outcome outcome;
        try {
            ConvertPagesTo(datPath, folder / "zuv.ini", pagesPath);
        } catch (const DamagedFileError& error) {
            outcome.damage = error.what();
            outcome.offset = error.offset();
        }
        outcome.pages = ReadFile(pagesPath).value_or("<no page file>");
        return outcome;
    }

    void ExpectDamagedAt(const Outcome& outcome, std::int64_t offset, const Sections& kept) {
        ASSERT_TRUE(outcome.damage.has_value()) << "the run did not fail";
        EXPECT_EQ(*outcome.damage,
                  "ファイル " + DisplayPath(datPath) + " は壊れています（位置 " + std::to_string(offset) + "）");
        EXPECT_EQ(outcome.offset, offset);
        EXPECT_EQ(SectionNames(outcome.pages), kept);
    }

    TempFolder folder;
    std::filesystem::path datPath = folder / "zuv.dat";
    std::filesystem::path pagesPath = folder / "pages.wbx";
};

TEST_F(DamagedPageData, NegativeChunkSize) {
    const std::string good = StaticPage();
    for (std::int32_t size : {-1, -4, INT32_MIN}) {
        SCOPED_TRACE(size);
        const auto outcome = Convert(good + "PGDT" + Int32(size) + Filler(40));
        ExpectDamagedAt(outcome, good.size() + ChunkSizeField, StaticSections);
    }
}

TEST_F(DamagedPageData, NegativeRecordSize) {
    // The second record of the page is damaged; its first record is already converted.
    const std::string good = StaticPage();
    const std::string first = Record(SampleButton("C"));
    const std::string chunk = Chunk("P0", first + Int32(0) + Int32(-8) + Filler(320));
    const std::int64_t secondRecord = good.size() + NameEnd + 2 + first.size() + 4;
    ExpectDamagedAt(Convert(good + chunk), secondRecord, With(StaticSections, {"Page0", "Page0Button0"}));
}

TEST_F(DamagedPageData, RecordPastEndOfItsPage) {
    // The record fits in the file, which goes on with a good page, but not in its own chunk.
    const std::string good = StaticPage();
    const std::string body = PageDataBuilder::RecordBody(SampleButton("C"));
    const std::string padding = Filler(200);
    for (std::size_t beyond : {std::size_t{1}, std::size_t{4}, std::size_t{100}}) {
        SCOPED_TRACE(beyond);
        const auto size = static_cast<std::int32_t>(body.size() + padding.size() + beyond);
        const std::string chunk = Chunk("P0", Int32(size) + body + padding);
        const std::string next = PageDataBuilder().AddPage({"P1", {SampleButton("D")}, 0}).Bytes();
        const auto outcome = Convert(good + chunk + next);
        ExpectDamagedAt(outcome, good.size() + NameEnd + 2, With(StaticSections, {"Page0"}));
    }
}

TEST_F(DamagedPageData, TextLengthPastEndOfFile) {
    const std::string good = StaticPage();
    const std::int64_t nameLength = good.size() + NameLengthField;
    {
        SCOPED_TRACE("page name of the last chunk, which ends with the file");
        const std::string chunk = "PGDT" + Int32(4 + 4 + 3) + Int32(0) + Int32(1000) + "abc";
        ExpectDamagedAt(Convert(good + chunk), nameLength, StaticSections);
    }
    {
        SCOPED_TRACE("page name past its chunk, in the middle of the file");
        const std::string chunk = "PGDT" + Int32(4 + 4 + 8) + Int32(0) + Int32(100) + Filler(8);
        const std::string next = PageDataBuilder().AddPage({"P1", {}, 0}).Bytes();
        ExpectDamagedAt(Convert(good + chunk + next), nameLength, StaticSections);
    }
    {
        SCOPED_TRACE("button text past its record");
        // The record ends ten bytes into its second text, ProgramPath.
        const std::string name = TextField("Name");
        const std::string cut = Int32(0) + name + Int32(31) + "C:\\Program";
        const std::string chunk = Chunk("P0", Int32(static_cast<std::int32_t>(cut.size())) + cut + Filler(320));
        const std::int64_t programPath = good.size() + NameEnd + 2 + 4 + 4 + name.size();
        ExpectDamagedAt(Convert(good + chunk), programPath, With(StaticSections, {"Page0"}));
    }
}

// A file cut short (an interrupted copy) leaves its last chunk running past the end. What lies
// whole of that page is still converted: its section once its name is whole, and each button
// record that lies whole in the file; the run then fails at the first field that is cut.
struct CutLayout {
    // The last page has two buttons, the first with 6 trailing bytes; or no buttons, S = 200.
    explicit CutLayout(bool withButtons) {
        Button second = SampleButton("Second");
        first.padding = 6;
        whole = StaticPage() + PageDataBuilder()
                                   .AddPage(withButtons ? Page{"Page zero", {first, second}, 0} : Page{"Page zero", {}, 200})
                                   .Bytes();
        const std::size_t page = StaticPage().size();
        name = page + NameLengthField;
        afterName = page + NameEnd + 9;
        std::size_t at = afterName + 8;
        for (const auto& text : first.texts) {
            texts.push_back(at);
            at += TextField(text).size();
        }
        numbers = at + 4;
        flags = numbers + 6 * 12;
        trailing = flags + 6 * 9;
        firstEnd = trailing + first.padding;
        secondRecord = firstEnd + 4;
    }

    Button first = SampleButton("First");
    std::string whole;
    std::size_t name, afterName, numbers, flags, trailing, firstEnd, secondRecord;
    std::vector<std::size_t> texts;  // the first record's text fields
};

struct CutCase {
    const char* name;
    bool withButtons;
    std::size_t (*cut)(const CutLayout&);     // the file's new size
    std::size_t (*damage)(const CutLayout&);  // the offset reported
    Sections kept;                            // after StaticSections
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

class CutShortPageData : public DamagedPageData, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutShortPageData, KeepsWhatIsWholeAndReportsTheCutField) {
    const auto& param = GetParam();
    const CutLayout layout(param.withButtons);
    const std::size_t cut = param.cut(layout);
    ASSERT_LT(cut, layout.whole.size());
    Sections kept = StaticSections;
    kept.insert(kept.end(), param.kept.begin(), param.kept.end());
    ExpectDamagedAt(Convert(layout.whole.substr(0, cut)), static_cast<std::int64_t>(param.damage(layout)), kept);
}

constexpr auto Page0 = "Page0";
constexpr auto Button0 = "Page0Button0";

INSTANTIATE_TEST_SUITE_P(
    Cases, CutShortPageData,
    ::testing::Values(
        CutCase{"InSizeField", true, [](const CutLayout& l) { return l.name - 6; }, [](const CutLayout& l) { return l.name - 8; }, {}},
        CutCase{"InBytesAfterSize", true, [](const CutLayout& l) { return l.name - 1; }, [](const CutLayout& l) { return l.name - 4; }, {}},
        CutCase{"InNameLength", true, [](const CutLayout& l) { return l.name + 2; }, [](const CutLayout& l) { return l.name; }, {}},
        CutCase{"InName", true, [](const CutLayout& l) { return l.name + 4 + 3; }, [](const CutLayout& l) { return l.name; }, {}},
        CutCase{"InNameTrailer", true, [](const CutLayout& l) { return l.afterName - 1; }, [](const CutLayout& l) { return l.name; }, {}},
        CutCase{"RightAfterName", true, [](const CutLayout& l) { return l.afterName; }, [](const CutLayout& l) { return l.afterName; }, {Page0}},
        CutCase{"InFirstRecordSize", true, [](const CutLayout& l) { return l.afterName + 3; }, [](const CutLayout& l) { return l.afterName; }, {Page0}},
        CutCase{"InFirstRecordBytesAfterSize", true, [](const CutLayout& l) { return l.afterName + 6; }, [](const CutLayout& l) { return l.afterName + 4; }, {Page0}},
        CutCase{"InFirstRecordName", true, [](const CutLayout& l) { return l.texts[0] + 6; }, [](const CutLayout& l) { return l.texts[0]; }, {Page0}},
        CutCase{"InFirstRecordProgramPathLength", true, [](const CutLayout& l) { return l.texts[1] + 1; }, [](const CutLayout& l) { return l.texts[1]; }, {Page0}},
        CutCase{"InFirstRecordLastTextTrailer", true, [](const CutLayout& l) { return l.texts[7] + 4 + 5 + 2; }, [](const CutLayout& l) { return l.texts[7]; }, {Page0}},
        CutCase{"InFirstRecordBytesAfterTexts", true, [](const CutLayout& l) { return l.numbers - 2; }, [](const CutLayout& l) { return l.numbers - 4; }, {Page0}},
        CutCase{"InFirstRecordThirdNumber", true, [](const CutLayout& l) { return l.numbers + 24 + 3; }, [](const CutLayout& l) { return l.numbers + 24; }, {Page0}},
        CutCase{"InFirstRecordBytesAfterANumber", true, [](const CutLayout& l) { return l.numbers + 24 + 4 + 7; }, [](const CutLayout& l) { return l.numbers + 24 + 4; }, {Page0}},
        CutCase{"AtFirstRecordFifthFlag", true, [](const CutLayout& l) { return l.flags + 36; }, [](const CutLayout& l) { return l.flags + 36; }, {Page0}},
        CutCase{"InFirstRecordBytesAfterLastFlag", true, [](const CutLayout& l) { return l.trailing - 1; }, [](const CutLayout& l) { return l.trailing - 8; }, {Page0}},
        CutCase{"InFirstRecordTrailingBytes", true, [](const CutLayout& l) { return l.firstEnd - 1; }, [](const CutLayout& l) { return l.trailing; }, {Page0}},
        CutCase{"RightAfterFirstRecord", true, [](const CutLayout& l) { return l.firstEnd; }, [](const CutLayout& l) { return l.firstEnd; }, {Page0, Button0}},
        CutCase{"BetweenRecords", true, [](const CutLayout& l) { return l.firstEnd + 3; }, [](const CutLayout& l) { return l.firstEnd; }, {Page0, Button0}},
        CutCase{"InSecondRecordSize", true, [](const CutLayout& l) { return l.secondRecord + 2; }, [](const CutLayout& l) { return l.secondRecord; }, {Page0, Button0}},
        CutCase{"InSecondRecordName", true, [](const CutLayout& l) { return l.secondRecord + 8 + 4 + 2; }, [](const CutLayout& l) { return l.secondRecord + 8; }, {Page0, Button0}},
        CutCase{"LastByteOfTheFile", true, [](const CutLayout& l) { return l.whole.size() - 1; }, [](const CutLayout& l) { return l.whole.size() - 8; }, {Page0, Button0}},
        CutCase{"WithoutButtonsInName", false, [](const CutLayout& l) { return l.name + 5; }, [](const CutLayout& l) { return l.name; }, {}},
        CutCase{"WithoutButtonsRightAfterName", false, [](const CutLayout& l) { return l.afterName; }, [](const CutLayout& l) { return l.afterName; }, {Page0}},
        CutCase{"WithoutButtonsAfterName", false, [](const CutLayout& l) { return l.afterName + 100; }, [](const CutLayout& l) { return l.afterName; }, {Page0}},
        CutCase{"WithoutButtonsLastByteOfTheFile", false, [](const CutLayout& l) { return l.whole.size() - 1; }, [](const CutLayout& l) { return l.afterName; }, {Page0}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(DamagedPageData, CutShortLayoutIsWholeUncut) {
    // The cases above cut these files; whole, they convert completely.
    EXPECT_EQ(SectionNames(Convert(CutLayout(true).whole).pages), With(StaticSections, {Page0, Button0, "Page0Button1"}));
    EXPECT_EQ(SectionNames(Convert(CutLayout(false).whole).pages), With(StaticSections, {Page0}));
}

TEST_F(DamagedPageData, ChunkSizePastTheEndOfTheFileReadsWhatIsThere) {
    // A size that claims more than the file holds is read as a file cut short, whatever S is.
    const std::string good = StaticPage();
    const std::string name = TextField("Tail");
    for (std::int32_t size : {static_cast<std::int32_t>(4 + name.size() + 1), 300, 301, INT32_MAX}) {
        SCOPED_TRACE(size);
        const auto outcome = Convert(good + "PGDT" + Int32(size) + Int32(0) + name);
        ExpectDamagedAt(outcome, good.size() + NameEnd + 4, With(StaticSections, {Page0}));
        EXPECT_EQ(ProfileStore(outcome.pages).ReadString("Page0", "PageName"), "Tail");
    }
}

TEST_F(DamagedPageData, OneToThreeBytesLeftAtEnd) {
    // Too short for a tag: the scan ends quietly with everything converted.
    const std::string good = StaticPage() + PageDataBuilder().AddPage({"P0", {SampleButton("C")}, 0}).Bytes();
    const std::string complete = Convert(good).pages;
    ASSERT_EQ(SectionNames(complete), With(StaticSections, {"Page0", "Page0Button0"}));
    for (const std::string& tail : std::vector<std::string>{"P", "PG", "PGD", "\xff\xff\xff", std::string(2, '\0')}) {
        SCOPED_TRACE(tail);
        const auto outcome = Convert(good + tail);
        EXPECT_FALSE(outcome.damage.has_value()) << *outcome.damage;
        EXPECT_EQ(outcome.pages, complete);
    }
}

TEST_F(DamagedPageData, NegativeTextLengthIsEmpty) {
    // Not damage: a length of 1 or less is an empty text, and the 5 bytes after it still pass.
    const std::string good = StaticPage();
    std::string body = Int32(0) + PageDataBuilder().TextField(INT32_MIN, std::string(5, '\0')).Bytes();
    for (int text = 1; text < 8; ++text) body += TextField("t" + std::to_string(text));
    body += Int32(0);
    for (int number = 0; number < 6; ++number) body += Int32(number) + std::string(8, '\0');
    for (int flag = 0; flag < 6; ++flag) body += std::string(1, '\x07') + std::string(8, '\0');
    body += Filler(100);
    const std::string chunk = "PGDT" + Int32(4 + 4 + 5 + 4 + static_cast<std::int32_t>(body.size())) + Int32(0) +
                              Int32(-5) + std::string(5, '\0') + Int32(static_cast<std::int32_t>(body.size())) + body;
    const auto outcome = Convert(good + chunk);
    ASSERT_FALSE(outcome.damage.has_value()) << *outcome.damage;
    ProfileStore pages(outcome.pages);
    EXPECT_EQ(pages.ReadString("Page0", "PageName"), "");
    EXPECT_EQ(pages.ReadString("Page0Button0", "Name"), "");
    EXPECT_EQ(pages.ReadString("Page0Button0", "ProgramPath"), "t1");
    EXPECT_EQ(pages.ReadString("Page0Button0", "EnumFilesExt"), "t7");
    EXPECT_EQ(pages.ReadString("Page0Button0", "Count"), "5");
    EXPECT_EQ(pages.ReadString("Page0Button0", "EnumFilesSortValue"), "7");
}

// Reads every page and record until the end or the damage; returns the damage's offset, or -1.
std::int64_t ScanAll(PageDataReader& reader) {
    try {
        TButtonRecord record;
        while (auto header = reader.ReadPageHeader()) {
            if (!header->HasButtons) {
                reader.SkipPage(*header);
                continue;
            }
            while (!reader.ReadButtonRecord(*header, record)) {
            }
        }
        return -1;
    } catch (const DamagedFileError& error) {
        return error.offset();
    }
}

TEST_F(DamagedPageData, HugeTextLength) {
    const std::string good = StaticPage();
    for (std::int32_t length : {INT32_MAX, INT32_MAX - 5, 1 << 30, 1 << 24}) {
        SCOPED_TRACE(length);
        // A page name and a button text each claim far more than the file holds.
        const std::string pageName = "PGDT" + Int32(4 + 4 + 64) + Int32(0) + Int32(length) + Filler(64);
        const std::string cut = Int32(0) + Int32(length) + Filler(400);
        const std::string buttonText = Chunk("P0", Int32(static_cast<std::int32_t>(cut.size())) + cut);

        struct Case {
            std::string bytes;
            std::int64_t at;
            Sections kept;
        };
        for (const auto& [damaged, at, kept] :
             {Case{good + pageName, static_cast<std::int64_t>(good.size()) + NameLengthField, StaticSections},
              Case{good + buttonText, static_cast<std::int64_t>(good.size()) + NameEnd + 2 + 8,
                   With(StaticSections, {"Page0"})}}) {
            ExpectDamagedAt(Convert(damaged), at, kept);

            MemoryByteSource source(damaged);
            PageDataReader reader(source, "zuv.dat");
            std::int64_t offset;
            std::size_t largest;
            {
                testsupport::AllocationProbe probe;
                offset = ScanAll(reader);
                largest = probe.Largest();
            }
            EXPECT_EQ(offset, at);
            EXPECT_LE(largest, damaged.size());
        }
    }
}

TEST_F(DamagedPageData, FileShrinksWhileRead) {
    // The size taken at the start promises more than the reads deliver: what is missing was
    // never read and must not be handed on.
    const std::string whole = StaticPage() + PageDataBuilder().AddPage({"P0", {SampleButton("C")}, 0}).Bytes();
    const std::size_t kept = StaticPage().size() + 30;
    const std::string delivered = whole.substr(0, kept);
    MemoryByteSource source(delivered, 0, static_cast<std::int64_t>(whole.size()));
    PageDataReader reader(source, "zuv.dat");
    const std::int64_t offset = ScanAll(reader);
    EXPECT_GE(offset, static_cast<std::int64_t>(kept));
    EXPECT_LT(offset, static_cast<std::int64_t>(whole.size()));
}

}  // namespace
}  // namespace quimbalet
