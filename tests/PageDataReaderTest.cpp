// The page data reader over well-formed files: finding chunks, headers and button records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MemoryByteSource.h"
#include "PageDataBuilder.h"
#include "PageDataReader.h"

namespace quimbalet {
namespace {

using namespace std::string_literals;
using pagedata::Button;
using pagedata::Page;
using pagedata::PageDataBuilder;

// Holds copies, so the pages can be examined after the reader and its source are gone.
struct ReadPage {
    TPageHeader header;
    std::vector<TButtonRecord> buttons;
};

// Reads the whole file the way a conversion run does.
std::vector<ReadPage> ReadAll(const std::string& bytes) {
    MemoryByteSource source(bytes);
    PageDataReader reader(source, "zuv.dat");
    std::vector<ReadPage> pages;
    while (auto header = reader.ReadPageHeader()) {
        ReadPage page{*header, {}};
        if (header->HasButtons) {
            // One record serves the whole page and is copied after each read, so a value left over
            // from the button before would show up in the results.
            TButtonRecord record;
            bool last = false;
            // ReadButtonRecord returns true along with the last record, not after it, so that
            // record is stored before the loop ends. A page with HasButtons set therefore gives at
            // least one.
            while (!last) {
                last = reader.ReadButtonRecord(*header, record);
                page.buttons.push_back(record);
            }
            // The last record must end exactly where the header said the page does; otherwise the
            // search for the next tag would start in the wrong place. Pages without buttons get
            // there by SkipPage.
            EXPECT_EQ(reader.Position(), header->EndOffset);
        } else {
            reader.SkipPage(*header);
        }
        pages.push_back(page);
    }
    // The scan must use up the file even when no page is found or a few bytes are left over.
    EXPECT_EQ(reader.Position(), static_cast<std::int64_t>(bytes.size()));
    return pages;
}

// No two fields share a value, so fields read in the wrong order cannot go unnoticed.
Button SampleButton() {
    Button button;
    button.texts = {"name", "C:\\prog.exe", "-p", "C:\\work", "C:\\icon.ico", "other", "hint", "*.txt"};
    button.numbers = {1, 2, 3, 4, 5, 6};
    button.flags = {7, 8, 9, 10, 11, 12};
    return button;
}

// In "xx" plus a page the tag lies at offset 2, between two units, and "abc" is too short for even
// one.
TEST(PageDataReader, FilesWithoutAlignedTagsHaveNoPages) {
    const std::string withTag = PageDataBuilder().AddPage({"p", {}, 0}).Bytes();
    for (const std::string& bytes : {""s, "abcdefgh"s, "xx"s + withTag, "abc"s}) {
        EXPECT_TRUE(ReadAll(bytes).empty());
    }
}

TEST(PageDataReader, ReadsHeadersAndRecordsAsStored) {
    Button first = SampleButton();
    Button second;
    // The extremes tell the types apart: numbers are signed 32-bit values, while a flag is stored
    // as a byte and must come out as 255, not as -1.
    second.numbers = {-1, 0, 0, 0, 0, INT32_MIN};
    second.flags = {255, 0, 0, 0, 0, 1};
    second.padding = 17;  // passed over at the record's end
    PageDataBuilder builder;
    builder.Filler(8).AddPage({"\x83\x63\x81\x5b\x83\x8b", {first, second}, 0}).Filler(4).AddPage({"empty", {}, 0});
    const auto pages = ReadAll(builder.Bytes());

    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].header.Name, "\x83\x63\x81\x5b\x83\x8b");
    EXPECT_TRUE(pages[0].header.HasButtons);
    // The size counts from behind its own field: 8 bytes of filler, 4 of tag and 4 of size put the
    // start of the body at 16.
    EXPECT_EQ(pages[0].header.EndOffset, 16 + pages[0].header.Size);
    ASSERT_EQ(pages[0].buttons.size(), 2u);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(pages[0].buttons[0].Texts[i], first.texts[i]);
    EXPECT_EQ(pages[0].buttons[0].Numbers, (std::array<std::int32_t, 6>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(pages[0].buttons[0].Flags, (std::array<std::int32_t, 6>{7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(pages[0].buttons[1].Numbers[0], -1);
    EXPECT_EQ(pages[0].buttons[1].Numbers[5], INT32_MIN);
    EXPECT_EQ(pages[0].buttons[1].Flags[0], 255);
    EXPECT_EQ(pages[1].header.Name, "empty");
    EXPECT_FALSE(pages[1].header.HasButtons);
}

TEST(PageDataReader, ButtonsOnlyWhenTheChunkSizeIsOver300) {
    // Whatever follows the name of a chunk of 300 bytes or less is passed over, even a record.
    for (auto [size, hasButtons] : {std::pair{300, false}, std::pair{301, true}}) {
        SCOPED_TRACE(size);
        std::string body = PageDataBuilder().Int32(0).Text("n").Bytes();
        Button button;
        std::string record = PageDataBuilder::RecordBody(button);
        // The 4 is the record's own size field, so body, field and record add up to the chunk size
        // exactly. Going from 300 to 301 makes the record one byte longer and changes nothing
        // else.
        const int recordSize = size - static_cast<int>(body.size()) - 4;
        // Zeros fill the record up to the length just worked out, so the size written in front of
        // it stays true.
        record.resize(static_cast<std::size_t>(recordSize), '\0');
        PageDataBuilder builder;
        builder.Raw("PGDT").Int32(size).Raw(body).Int32(recordSize).Raw(record).AddPage({"next", {}, 0});
        const auto pages = ReadAll(builder.Bytes());
        ASSERT_EQ(pages.size(), 2u);
        EXPECT_EQ(pages[0].header.HasButtons, hasButtons);
        EXPECT_EQ(pages[0].buttons.size(), hasButtons ? 1u : 0u);
        // The page behind the chunk must be found either way, whether its record was read or
        // skipped.
        EXPECT_EQ(pages[1].header.Name, "next");
    }
}

TEST(PageDataReader, TagTwoBytesPastAUnitBoundaryIsNotFound) {
    const std::string page = PageDataBuilder().AddPage({"p", {}, 0}).Bytes();
    // The tag lies at offset 6; units are read at 0, 4, 8, ...
    EXPECT_TRUE(ReadAll("abcdef" + page + "gh").empty());
    // The same page moved to offset 4 is found, so above it was only the position that hid it.
    EXPECT_EQ(ReadAll("abcd" + page).size(), 1u);
}

TEST(PageDataReader, ShortLengthsGiveEmptyTextsAndStillPassOverFiveBytes) {
    // A length of 1 gives an empty text just as 0 and the negative lengths do.
    for (std::int32_t length : {0, 1, -1, INT32_MIN}) {
        SCOPED_TRACE(length);
        PageDataBuilder builder;
        // The chunk size is 4 for the number, 4 for the length and 5 for the bytes, 13 in all, so
        // the five bytes end exactly at the chunk's end. None of them is zero, so any that slipped
        // into the name would be seen.
        builder.Raw("PGDT").Int32(4 + 4 + 5).Int32(0).TextField(length, "\xAA\xBB\xCC\xDD\xEE");
        builder.AddPage({"after", {}, 0});
        const auto pages = ReadAll(builder.Bytes());
        ASSERT_EQ(pages.size(), 2u);
        EXPECT_EQ(pages[0].header.Name, "");
        EXPECT_EQ(pages[1].header.Name, "after");
    }
}

TEST(PageDataReader, TextKeepsBytesAfterAZeroByte) {
    // The s suffix keeps all seven bytes; a plain literal turned into a string would stop at the
    // zero byte and leave only "abc".
    const auto pages = ReadAll(PageDataBuilder().AddPage({"abc\0def"s, {}, 0}).Bytes());
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].header.Name, "abc\0def"s);
}

// Tails of one to three bytes cannot fill a four-byte unit. An exception would fail the test, and
// ReadAll also checks that the reader has moved past them to the end.
TEST(PageDataReader, LeftoverBytesWhereATagWouldBeEndTheScanQuietly) {
    const std::string page = PageDataBuilder().AddPage({"p", {}, 0}).Bytes();
    for (const std::string& tail : {"P"s, "PG"s, "PGD"s}) EXPECT_EQ(ReadAll(page + tail).size(), 1u);
}

}  // namespace
}  // namespace quimbalet
