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

#include "AllocationProbe.h"
#include "ConversionErrors.h"
#include "ConvertPages.h"
#include "PageDataBuilder.h"
#include "PageDataReader.h"
#include "ProfileStore.h"
#include "RobustnessTestSupport.h"

namespace quimbalet {
namespace {

using pagedata::Button;
using pagedata::Page;
using pagedata::PageDataBuilder;
using testsupport::ReadBytes;
using testsupport::ScratchFolder;
using testsupport::SectionNames;
using testsupport::WriteBytes;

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
        WriteBytes(datPath, dat);
        WriteBytes(folder / "zuv.ini", "[Page]\r\nVertBtnCount=4\r\n[Btnbar]\r\nVertBtnCount=1\r\n");
        std::filesystem::remove(pagesPath);
        Outcome outcome;
        try {
            ConvertPagesTo(datPath, folder / "zuv.ini", pagesPath);
        } catch (const DamagedFileError& error) {
            outcome.damage = error.what();
            outcome.offset = error.offset();
        }
        outcome.pages = ReadBytes(pagesPath).value_or("<no page file>");
        return outcome;
    }

    void ExpectDamagedAt(const Outcome& outcome, std::int64_t offset, const Sections& kept) {
        ASSERT_TRUE(outcome.damage.has_value()) << "the run did not fail";
        EXPECT_EQ(*outcome.damage,
                  "ファイル " + DisplayPath(datPath) + " は壊れています（位置 " + std::to_string(offset) + "）");
        EXPECT_EQ(outcome.offset, offset);
        EXPECT_EQ(SectionNames(outcome.pages), kept);
    }

    ScratchFolder folder;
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

TEST_F(DamagedPageData, ChunkPastEndOfFile) {
    // 50 bytes follow the size field: S = 50 would end exactly at the end of the file.
    const std::string good = StaticPage();
    for (std::int32_t size : {51, 1000, INT32_MAX}) {
        SCOPED_TRACE(size);
        const auto outcome = Convert(good + "PGDT" + Int32(size) + Filler(50));
        ExpectDamagedAt(outcome, good.size() + ChunkSizeField, StaticSections);
    }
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

// A file cut short leaves its last chunk running past the end: the chunk's size is at fault,
// wherever the cut falls, and nothing of that chunk is converted.
class TruncatedPageData : public DamagedPageData {
protected:
    void ExpectCutChunkRefused(const std::string& whole, std::size_t cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        ASSERT_LT(cut, whole.size());
        ExpectDamagedAt(Convert(whole.substr(0, cut)), staticPage.size() + ChunkSizeField, StaticSections);
    }

    const std::string staticPage = StaticPage();
    const Button first = SampleButton("First");
    const std::string page0 = PageDataBuilder().AddPage({"Page zero", {first, SampleButton("Second")}, 0}).Bytes();
    const std::string whole = staticPage + page0;
    // Where the first record of Page0 starts.
    const std::size_t firstRecord = staticPage.size() + NameEnd + 9;
};

TEST_F(TruncatedPageData, FileEndsInsideHeader) {
    for (std::size_t into : {0, 2, 4, 8, 10, 16}) ExpectCutChunkRefused(whole, staticPage.size() + 4 + into);
}

TEST_F(TruncatedPageData, FileEndsInsideText) {
    ExpectCutChunkRefused(whole, staticPage.size() + NameLengthField + 4 + 3);  // in the page name
    const std::size_t programPath = firstRecord + 8 + TextField(first.texts[0]).size();
    ExpectCutChunkRefused(whole, programPath + 4 + 5);  // in the first button's ProgramPath
}

TEST_F(TruncatedPageData, FileEndsInsideRecord) {
    const std::size_t recordSize = 4 + PageDataBuilder::RecordBody(first).size();
    ExpectCutChunkRefused(whole, firstRecord + 2);                 // in its size field
    ExpectCutChunkRefused(whole, firstRecord + recordSize - 20);   // in its flags
    ExpectCutChunkRefused(whole, firstRecord + recordSize + 4 + 100);  // in the second record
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

// Bytes in memory; it may claim more than it holds, as a file that shrinks while it is read.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string bytes, std::int64_t claimedSize = -1)
        : bytes_(std::move(bytes)), size_(claimedSize < 0 ? static_cast<std::int64_t>(bytes_.size()) : claimedSize) {}
    std::int64_t Size() const override { return size_; }
    std::size_t ReadAt(std::int64_t offset, char* buffer, std::size_t count) override {
        if (offset >= static_cast<std::int64_t>(bytes_.size())) return 0;
        const std::size_t part = std::min(count, bytes_.size() - static_cast<std::size_t>(offset));
        std::memcpy(buffer, bytes_.data() + offset, part);
        return part;
    }

private:
    std::string bytes_;
    std::int64_t size_;
};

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

            MemorySource source(damaged);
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
    MemorySource source(whole.substr(0, kept), static_cast<std::int64_t>(whole.size()));
    PageDataReader reader(source, "zuv.dat");
    const std::int64_t offset = ScanAll(reader);
    EXPECT_GE(offset, static_cast<std::int64_t>(kept));
    EXPECT_LT(offset, static_cast<std::int64_t>(whole.size()));
}

}  // namespace
}  // namespace quimbalet
