// Reader of the page data file (zuv.dat): finds page chunks one after another and delivers
// each page's header and button records.
//
// The reader only moves forward, always stops at the end of the file, never allocates more
// for a text than the bytes left to read and never hands on bytes it did not read. Anything
// that breaks the layout (a negative size, a record size running past its chunk, a field or
// text running past its chunk or its record) throws DamagedFileError with the offset of the
// field at fault. One to three bytes left over where a tag would be read end the scan quietly.
//
// A chunk whose size runs past the end of the file was cut short (an interrupted copy): what
// lies whole in the file is still delivered, the page header when its name is whole and each
// button record that lies whole in the file, and the first field that is cut throws
// DamagedFileError with its offset (for a page without buttons, the offset just past the name;
// for a record, the field of the record that is cut, its trailing bytes included).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ButtonRecord.h"
#include "ByteSource.h"
#include "PageHeader.h"

namespace quimbalet {

class PageDataReader {
public:
    // `path` names the source in error texts.
    PageDataReader(ByteSource& source, std::filesystem::path path);

    // Finds the next page chunk from the current position and reads its header; the position
    // is then just past the page name. Returns nothing at the end of the file. header.EndOffset
    // lies past the end of the file when the chunk was cut short.
    std::optional<TPageHeader> ReadPageHeader();

    // Reads the button record at the current position into `record`; the first call after
    // ReadPageHeader reads the page's first record. Returns true when it was the page's last
    // record (the position is then header.EndOffset); otherwise the position is at the record's
    // end, and the next call passes over the 4 bytes that lie between two records first, so a
    // record is delivered whenever it is whole, whatever follows it.
    bool ReadButtonRecord(const TPageHeader& header, TButtonRecord& record);

    // For a page without buttons: moves to header.EndOffset (DamagedFileError, at the current
    // position, when the chunk was cut short).
    void SkipPage(const TPageHeader& header);

    std::int64_t Position() const { return position_; }

private:
    // Each read takes a field of `count` bytes at the position, which must end by `limit`;
    // otherwise the file is damaged at `fieldOffset`.
    void Require(std::int64_t count, std::int64_t limit, std::int64_t fieldOffset) const;
    void Fetch(char* destination, std::int64_t count);
    // Fetch's way for a field that is not all in the window: the window is moved along.
    void FetchAcross(char* destination, std::int64_t count);
    std::int32_t ReadInt32(std::int64_t limit);
    std::uint8_t ReadByte(std::int64_t limit);
    void Skip(std::int64_t count, std::int64_t limit);
    void ReadText(std::string& text, std::int64_t limit);
    // `end` as a limit for reads: no further than the end of the file.
    std::int64_t InFile(std::int64_t end) const;
    [[noreturn]] void Damaged(std::int64_t offset) const;

    ByteSource& source_;
    std::filesystem::path path_;
    std::int64_t size_;
    std::int64_t position_ = 0;
    bool betweenRecords_ = false;
    std::vector<char> window_;
    std::int64_t windowStart_ = 0;
    std::int64_t windowEnd_ = 0;
};

}  // namespace quimbalet
