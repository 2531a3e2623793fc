// Fuzz target: the page data reader over arbitrary bytes, the whole scan as a conversion run
// drives it. Checks that the position never moves backwards, that every call moves it forward
// (so the scan ends), that texts never exceed the bytes read, and that the reader agrees
// event for event with a small independent model of the layout, also when the bytes arrive a
// few at a time.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ConversionErrors.h"
#include "FuzzSupport.h"
#include "PageDataReader.h"

namespace quimbalet::fuzz {
namespace {

// What a scan saw: a page header, a button record, the end of the file, or damage at an offset.
struct Event {
    enum Kind { Header, Record, End, Damage };
    explicit Event(Kind kind_, std::int64_t position_ = 0) : kind(kind_), position(position_) {}

    Kind kind;
    std::int64_t position;  // after the event; for damage, the offset at fault
    TPageHeader header;
    TButtonRecord record;
    bool last = false;

    bool operator==(const Event& other) const {
        return kind == other.kind && position == other.position && header.Name == other.header.Name &&
               header.Size == other.header.Size && header.EndOffset == other.header.EndOffset &&
               header.HasButtons == other.header.HasButtons && record.Texts == other.record.Texts &&
               record.Numbers == other.record.Numbers && record.Flags == other.record.Flags && last == other.last;
    }
};

std::size_t TextBytes(const TButtonRecord& record) {
    std::size_t total = 0;
    for (const auto& text : record.Texts) total += text.size();
    return total;
}

// Drives the reader as a conversion run does, checking its invariants on the way.
std::vector<Event> ScanWithReader(ByteSource& source) {
    const std::int64_t size = source.Size();
    PageDataReader reader(source, "zuv.dat");
    std::vector<Event> events;
    std::int64_t before = reader.Position();
    // Each call moves forward by at least one byte, so the scan cannot take more calls.
    auto moved = [&] {
        const std::int64_t after = reader.Position();
        FUZZ_CHECK(after > before);
        FUZZ_CHECK(after <= size);
        FUZZ_CHECK(events.size() <= static_cast<std::size_t>(size) + 1);
        const std::int64_t read = after - before;
        before = after;
        return read;
    };
    try {
        while (true) {
            Event event(Event::Header);
            auto header = reader.ReadPageHeader();
            if (!header) {
                FUZZ_CHECK(reader.Position() == size);
                events.push_back(Event{Event::End, size});
                return events;
            }
            const std::int64_t read = moved();
            FUZZ_CHECK(header->Size >= 0);
            FUZZ_CHECK(reader.Position() <= header->EndOffset);
            FUZZ_CHECK(header->HasButtons == (header->Size > 300));
            FUZZ_CHECK(static_cast<std::int64_t>(header->Name.size()) <= read);
            event.header = *header;
            event.position = reader.Position();
            events.push_back(event);
            if (!header->HasButtons) {
                const std::int64_t start = reader.Position();
                reader.SkipPage(*header);
                FUZZ_CHECK(reader.Position() == header->EndOffset);
                FUZZ_CHECK(reader.Position() >= start);
                FUZZ_CHECK(reader.Position() <= size);
                before = reader.Position();
                continue;
            }
            bool last = false;
            while (!last) {
                Event record(Event::Record);
                last = reader.ReadButtonRecord(*header, record.record);
                const std::int64_t recordRead = moved();
                FUZZ_CHECK(static_cast<std::int64_t>(TextBytes(record.record)) <= recordRead);
                FUZZ_CHECK(last ? reader.Position() == header->EndOffset : reader.Position() <= header->EndOffset);
                for (auto flag : record.record.Flags) FUZZ_CHECK(flag >= 0 && flag <= 255);
                record.last = last;
                record.position = reader.Position();
                events.push_back(record);
            }
        }
    } catch (const DamagedFileError& error) {
        // Damage lies ahead of where the failed call began, inside the file or at its end.
        FUZZ_CHECK(error.offset() >= before);
        FUZZ_CHECK(error.offset() <= size);
        events.push_back(Event{Event::Damage, error.offset()});
        return events;
    }
}

// The layout as written down, read straight off the bytes: a tag every four bytes from the
// end of the previous chunk, S, 4 bytes, the name; records of R, 4 bytes, 8 texts, 4 bytes,
// 6 numbers and 6 flags each followed by 8 bytes, 4 bytes between records. Every field must lie
// inside its chunk or record and inside the file; a chunk may run past the end of the file (a
// file cut short), and then everything whole before the first field that is cut is seen.
class Model {
public:
    explicit Model(std::string_view bytes) : bytes_(bytes), size_(static_cast<std::int64_t>(bytes.size())) {}

    std::vector<Event> Scan() {
        try {
            ScanPages();
        } catch (const Damaged& damaged) {
            events_.push_back(Event{Event::Damage, damaged.offset});
        }
        return events_;
    }

private:
    struct Damaged {
        std::int64_t offset;
    };

    void Need(std::int64_t count, std::int64_t limit) const {
        if (position_ + count > limit || position_ + count > size_) throw Damaged{position_};
    }
    std::int32_t Number(std::int64_t limit) {
        Need(4, limit);
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes_[position_ + i]);
        position_ += 4;
        return static_cast<std::int32_t>(value);
    }
    void Pass(std::int64_t count, std::int64_t limit) {
        Need(count, limit);
        position_ += count;
    }
    std::string Text(std::int64_t limit) {
        const std::int64_t field = position_;
        const std::int32_t length = Number(limit);
        const std::int64_t count = length <= 1 ? 0 : length - 1;
        if (position_ + count + 5 > limit || position_ + count + 5 > size_) throw Damaged{field};
        std::string text(bytes_.substr(static_cast<std::size_t>(position_), static_cast<std::size_t>(count)));
        position_ += count + 5;
        return text;
    }

    void ScanPages() {
        while (true) {
            bool found = false;
            while (size_ - position_ >= 4) {
                found = bytes_.substr(static_cast<std::size_t>(position_), 4) == "PGDT";
                position_ += 4;
                if (found) break;
            }
            if (!found) {
                events_.push_back(Event{Event::End, size_});
                return;
            }
            const std::int64_t sizeField = position_;
            Event page(Event::Header);
            page.header.Size = Number(size_);
            page.header.EndOffset = position_ + page.header.Size;
            if (page.header.Size < 0) throw Damaged{sizeField};
            const std::int64_t end = page.header.EndOffset;
            Pass(4, end);
            page.header.Name = Text(end);
            page.header.HasButtons = page.header.Size > 300;
            page.position = position_;
            events_.push_back(page);
            if (page.header.HasButtons) {
                ScanRecords(end);
            } else {
                Pass(end - position_, end);
            }
        }
    }

    void ScanRecords(std::int64_t end) {
        for (bool first = true;; first = false) {
            if (!first) Pass(4, end);
            const std::int64_t sizeField = position_;
            const std::int32_t size = Number(end);
            const std::int64_t recordEnd = position_ + size;
            if (size < 0 || recordEnd > end) throw Damaged{sizeField};
            Event record(Event::Record);
            Pass(4, recordEnd);
            for (auto& text : record.record.Texts) text = Text(recordEnd);
            Pass(4, recordEnd);
            for (auto& number : record.record.Numbers) {
                number = Number(recordEnd);
                Pass(8, recordEnd);
            }
            for (auto& flag : record.record.Flags) {
                Need(1, recordEnd);
                flag = static_cast<std::uint8_t>(bytes_[static_cast<std::size_t>(position_++)]);
                Pass(8, recordEnd);
            }
            Pass(recordEnd - position_, recordEnd);
            record.last = recordEnd == end;
            record.position = position_;
            events_.push_back(record);
            if (record.last) return;
        }
    }

    std::string_view bytes_;
    std::int64_t size_;
    std::int64_t position_ = 0;
    std::vector<Event> events_;
};

}  // namespace
}  // namespace quimbalet::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quimbalet::fuzz;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    quimbalet::MemoryByteSource whole(bytes);
    const auto events = ScanWithReader(whole);

    quimbalet::MemoryByteSource trickle(bytes, 1 + size % 7);
    FUZZ_CHECK(ScanWithReader(trickle) == events);

    FUZZ_CHECK(Model(bytes).Scan() == events);
    return 0;
}
