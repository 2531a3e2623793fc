// Reader of the page data file; see PageDataReader.h for its contract.
#include "PageDataReader.h"

#include <algorithm>
#include <cstring>

#include "ConversionErrors.h"

namespace quimbalet {

namespace {

constexpr char PageTag[4] = {'P', 'G', 'D', 'T'};
constexpr std::int32_t LargestChunkWithoutButtons = 300;
constexpr std::size_t WindowSize = 1 << 16;

// After a text's length: its L-1 bytes, then 5 bytes passed over.
constexpr std::int64_t TextTrailer = 5;

}  // namespace

PageDataReader::PageDataReader(ByteSource& source, std::filesystem::path path)
    : source_(source), path_(std::move(path)), size_(source.Size()), window_(WindowSize) {}

void PageDataReader::Damaged(std::int64_t offset) const { throw DamagedFileError(path_, offset); }

void PageDataReader::Require(std::int64_t count, std::int64_t limit, std::int64_t fieldOffset) const {
    if (count > limit - position_) Damaged(fieldOffset);
}

void PageDataReader::Fetch(char* destination, std::int64_t count) {
    // Almost every field lies in the window as it stands.
    if (position_ >= windowStart_ && count <= windowEnd_ - position_) {
        std::memcpy(destination, window_.data() + (position_ - windowStart_), static_cast<std::size_t>(count));
        position_ += count;
        return;
    }
    FetchAcross(destination, count);
}

void PageDataReader::FetchAcross(char* destination, std::int64_t count) {
    while (count > 0) {
        if (position_ < windowStart_ || position_ >= windowEnd_) {
            std::size_t got = source_.ReadAt(position_, window_.data(), window_.size());
            // The file shrank under us: what is missing was never read.
            if (got == 0) Damaged(position_);
            windowStart_ = position_;
            windowEnd_ = position_ + static_cast<std::int64_t>(got);
        }
        std::int64_t part = std::min(count, windowEnd_ - position_);
        std::memcpy(destination, window_.data() + (position_ - windowStart_), static_cast<std::size_t>(part));
        destination += part;
        position_ += part;
        count -= part;
    }
}

std::int32_t PageDataReader::ReadInt32(std::int64_t limit) {
    Require(4, limit, position_);
    unsigned char bytes[4];
    Fetch(reinterpret_cast<char*>(bytes), 4);
    std::uint32_t value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t{bytes[3]} << 24);
    return static_cast<std::int32_t>(value);
}

std::uint8_t PageDataReader::ReadByte(std::int64_t limit) {
    Require(1, limit, position_);
    char byte;
    Fetch(&byte, 1);
    return static_cast<std::uint8_t>(byte);
}

void PageDataReader::Skip(std::int64_t count, std::int64_t limit) {
    Require(count, limit, position_);
    position_ += count;
}

void PageDataReader::ReadText(std::string& text, std::int64_t limit) {
    const std::int64_t fieldOffset = position_;
    const std::int32_t length = ReadInt32(limit);
    const std::int64_t bytes = length > 1 ? std::int64_t{length} - 1 : 0;
    // The whole field must fit before anything is allocated for it.
    if (bytes + TextTrailer > limit - position_) Damaged(fieldOffset);
    text.resize(static_cast<std::size_t>(bytes));
    Fetch(text.data(), bytes);
    position_ += TextTrailer;
}

std::int64_t PageDataReader::InFile(std::int64_t end) const { return std::min(end, size_); }

std::optional<TPageHeader> PageDataReader::ReadPageHeader() {
    betweenRecords_ = false;
    // Units of four bytes, back to back from the current position.
    while (size_ - position_ >= 4) {
        char unit[4];
        Fetch(unit, 4);
        if (std::memcmp(unit, PageTag, 4) != 0) continue;

        TPageHeader header;
        const std::int64_t sizeOffset = position_;
        header.Size = ReadInt32(size_);
        if (header.Size < 0) Damaged(sizeOffset);
        header.EndOffset = position_ + header.Size;
        // A chunk that runs past the end of the file was cut short: what is whole of it is read.
        Skip(4, InFile(header.EndOffset));
        ReadText(header.Name, InFile(header.EndOffset));
        header.HasButtons = header.Size > LargestChunkWithoutButtons;
        return header;
    }
    // Nothing, or one to three bytes, left where a tag would be: the scan is over.
    position_ = size_;
    return std::nullopt;
}

bool PageDataReader::ReadButtonRecord(const TPageHeader& header, TButtonRecord& record) {
    // Four bytes lie between two records.
    if (betweenRecords_) Skip(4, InFile(header.EndOffset));
    betweenRecords_ = false;

    const std::int64_t sizeOffset = position_;
    const std::int32_t recordSize = ReadInt32(InFile(header.EndOffset));
    if (recordSize < 0) Damaged(sizeOffset);
    const std::int64_t recordEnd = position_ + recordSize;
    if (recordEnd > header.EndOffset) Damaged(sizeOffset);

    // In a chunk cut short, the first field that is cut is at fault.
    const std::int64_t limit = InFile(recordEnd);
    Skip(4, limit);
    for (auto& text : record.Texts) ReadText(text, limit);
    Skip(4, limit);
    for (auto& number : record.Numbers) {
        number = ReadInt32(limit);
        Skip(8, limit);
    }
    for (auto& flag : record.Flags) {
        flag = ReadByte(limit);
        Skip(8, limit);
    }
    // The bytes passed over up to the record's end must be in the file too.
    Skip(recordEnd - position_, size_);

    if (recordEnd == header.EndOffset) return true;
    betweenRecords_ = true;
    return false;
}

void PageDataReader::SkipPage(const TPageHeader& header) { Skip(header.EndOffset - position_, size_); }

}  // namespace quimbalet
