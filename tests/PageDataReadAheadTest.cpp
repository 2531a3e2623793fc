// The page data read ahead on a thread of its own must hand out exactly what the reader gives
// when used by itself, in the same order, and fail at the same place with the same error: the
// run writes every page and button read before a failure. It must also let go of its thread
// when the run stops early.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConversionErrors.h"
#include "MemoryByteSource.h"
#include "PageDataBuilder.h"
#include "PageDataReadAhead.h"
#include "PageDataReader.h"

namespace quimbalet {
namespace {

using pagedata::Button;
using pagedata::Page;
using pagedata::PageDataBuilder;

std::string Describe(const TPageHeader& header) {
    return "page " + header.Name + (header.HasButtons ? " with buttons" : "");
}

std::string Describe(const TButtonRecord& record) {
    std::string text = "button";
    for (const std::string& part : record.Texts) text.append(" ").append(part);
    for (const std::int32_t number : record.Numbers) text.append(" ").append(std::to_string(number));
    for (const std::int32_t flag : record.Flags) text.append(" ").append(std::to_string(flag));
    return text;
}

// What the reader gives by itself, used as a run used it before reading ahead.
std::vector<std::string> ReadInTurn(const std::string& bytes) {
    MemoryByteSource source(bytes, 7);
    PageDataReader reader(source, "zuv.dat");
    std::vector<std::string> items;
    try {
        while (auto header = reader.ReadPageHeader()) {
            items.push_back(Describe(*header));
            if (!header->HasButtons) {
                reader.SkipPage(*header);
                continue;
            }
            TButtonRecord record;
            for (bool last = false; !last;) {
                last = reader.ReadButtonRecord(*header, record);
                items.push_back(Describe(record));
            }
        }
        items.push_back("end");
    } catch (const ConversionError& error) {
        items.push_back(std::string("failed: ") + error.what());
    }
    return items;
}

std::vector<std::string> ReadAhead(const std::string& bytes) {
    MemoryByteSource source(bytes, 7);
    PageDataReader reader(source, "zuv.dat");
    PageDataReadAhead pageData(reader);
    std::vector<std::string> items;
    try {
        for (;;) {
            const PageDataItem& item = pageData.Next();
            if (item.kind == PageDataItem::Kind::End) break;
            items.push_back(item.kind == PageDataItem::Kind::Page ? Describe(item.header) : Describe(item.record));
        }
        items.push_back("end");
        // The end, asked for again, is still the end.
        EXPECT_EQ(pageData.Next().kind, PageDataItem::Kind::End);
    } catch (const ConversionError& error) {
        items.push_back(std::string("failed: ") + error.what());
    }
    return items;
}

Button NumberedButton(int page, int number) {
    Button button;
    button.texts = {std::string("b").append(std::to_string(number)),
                    std::string("C:\\p").append(std::to_string(page)), "", "", "", "", "", ""};
    button.numbers = {number, page, 3, 4, 5, 6};
    button.flags = {1, 0, 1, 0, 1, static_cast<std::uint8_t>(number % 256)};
    return button;
}

// Many more items than the read-ahead holds at once, pages without buttons among them.
std::string ManyPages() {
    PageDataBuilder builder;
    for (int page = 0; page < 90; ++page) {
        Page description{std::string("page").append(std::to_string(page)), {}, 0};
        if (page % 7 != 3)
            for (int number = 0; number < 25; ++number) description.buttons.push_back(NumberedButton(page, number));
        builder.AddPage(description);
    }
    return builder.Bytes();
}

struct ReadAheadCase {
    const char* name;
    std::string bytes;
    bool fails = false;
};
void PrintTo(const ReadAheadCase& c, std::ostream* out) { *out << c.name; }

class PageDataReadAheadTest : public ::testing::TestWithParam<ReadAheadCase> {};

TEST_P(PageDataReadAheadTest, GivesWhatTheReaderGivesInTurnAndFailsWhereItFails) {
    const std::vector<std::string> inTurn = ReadInTurn(GetParam().bytes);
    ASSERT_FALSE(inTurn.empty());
    EXPECT_EQ(inTurn.back().starts_with("failed: "), GetParam().fails) << inTurn.back();
    EXPECT_EQ(ReadAhead(GetParam().bytes), inTurn);
}

std::string CutInside(std::string bytes, std::size_t cut) { return bytes.substr(0, bytes.size() - cut); }

INSTANTIATE_TEST_SUITE_P(
    Files, PageDataReadAheadTest,
    ::testing::Values(ReadAheadCase{"Empty", ""}, ReadAheadCase{"ManyPages", ManyPages()},
                      // Cut inside the last button record: every whole record before it comes out.
                      ReadAheadCase{"CutInALastRecord", CutInside(ManyPages(), 30), true},
                      // Cut inside a page without buttons: its header comes out, then the failure.
                      ReadAheadCase{"CutInAPageWithoutButtons",
                                    CutInside(PageDataBuilder()
                                                  .AddPage({"first", {NumberedButton(0, 0)}, 0})
                                                  .AddPage({"empty", {}, 200})
                                                  .Bytes(),
                                              100),
                                    true},
                      // A chunk with a negative size after 40 pages.
                      ReadAheadCase{"DamagedAfterManyItems", [] {
                                        PageDataBuilder builder;
                                        for (int page = 0; page < 40; ++page)
                                            builder.AddPage({"p", {NumberedButton(page, 1), NumberedButton(page, 2)}, 0});
                                        return builder.Raw("PGDT").Int32(-5).Bytes();
                                    }(),
                                    true}),
    [](const auto& test) { return std::string(test.param.name); });

// The thread prepares the records it reads while far enough ahead of the run: the items stay
// those of the reader, each button record either as read or prepared. Nothing is ahead by 0
// items or more, so then every record is prepared; nothing is a whole ring ahead, so then none
// is; with the usual distance, which records are depends on the two threads' speed.
TEST(PageDataReadAhead, PreparesTheRecordsItReadsAheadOfTheRun) {
    const std::string bytes = ManyPages();
    const std::vector<std::string> inTurn = ReadInTurn(bytes);
    auto prepare = [](TButtonRecord& record) {
        WrittenTexts written;
        std::string buffer;
        for (std::size_t slot = 0; slot < record.Texts.size(); ++slot) {
            record.Texts[slot].append("+");
            written[slot] = WrittenText::Of(record.Texts[slot], buffer).CopiedTo(record.Texts[slot]);
        }
        return written;
    };
    enum class Prepared { All, None, Any };
    const struct {
        const char* name;
        PageDataReadAhead::Preparation prepare;
        std::size_t ahead;
        Prepared expected;
    } cases[] = {
        {"always ahead", prepare, 0, Prepared::All},
        {"never a ring ahead", prepare, 1024, Prepared::None},
        {"no preparation", nullptr, 0, Prepared::None},
        {"the usual distance", prepare, PageDataReadAhead::PrepareAhead, Prepared::Any},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        MemoryByteSource source(bytes, 7);
        PageDataReader reader(source, "zuv.dat");
        PageDataReadAhead pageData(reader, test.prepare, test.ahead);
        std::size_t prepared = 0, buttons = 0;
        for (std::size_t at = 0;; ++at) {
            const PageDataItem& item = pageData.Next();
            if (item.kind == PageDataItem::Kind::End) break;
            ASSERT_LT(at, inTurn.size());
            if (item.kind == PageDataItem::Kind::Page) {
                EXPECT_EQ(Describe(item.header), inTurn[at]);
                continue;
            }
            ++buttons;
            TButtonRecord record = item.record;
            if (item.written) {
                ++prepared;
                for (std::size_t slot = 0; slot < record.Texts.size(); ++slot) {
                    // The prepared texts lie in the item's own record.
                    EXPECT_EQ((*item.written)[slot].View().data(), item.record.Texts[slot].data());
                    std::string& text = record.Texts[slot];
                    ASSERT_TRUE(text.ends_with("+"));
                    text.pop_back();
                }
            }
            EXPECT_EQ(Describe(record), inTurn[at]);
        }
        if (test.expected == Prepared::All) {
            EXPECT_EQ(prepared, buttons);
        } else if (test.expected == Prepared::None) {
            EXPECT_EQ(prepared, 0u);
        }
    }
}

// A run that fails while writing stops taking items; the thread, waiting for room, must end.
TEST(PageDataReadAhead, EndsItsThreadWhenTheRunStopsEarly) {
    const std::string bytes = ManyPages();
    for (int taken : {0, 1, 700, 1500}) {
        MemoryByteSource source(bytes);
        PageDataReader reader(source, "zuv.dat");
        PageDataReadAhead pageData(reader);
        for (int i = 0; i < taken; ++i) ASSERT_NE(pageData.Next().kind, PageDataItem::Kind::End);
    }
}

}  // namespace
}  // namespace quimbalet
