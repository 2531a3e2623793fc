// Builds the bytes of a page data file (zuv.dat) from a small description, for tests,
// samples and benchmarks. Everything it writes is laid out as the converter reads it; the
// low-level calls let a test write any damaged layout it needs.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quimbalet::pagedata {

struct Button {
    // Name, ProgramPath, Parameter, WorkFolder, IconPath, OtherPrograms, Hint, EnumFilesExt.
    std::array<std::string, 8> texts;
    // Index, IconIndex, Kind, Show, Priority, Count.
    std::array<std::int32_t, 6> numbers{};
    // UseIcon, EnumFiles, EnumFilesDownSort, StopMouseHook, Confirm, EnumFilesSortValue.
    std::array<std::uint8_t, 6> flags{};
    // Bytes passed over at the end of the record.
    std::size_t padding = 0;
};

struct Page {
    std::string name;
    std::vector<Button> buttons;
    // For a page without buttons: the chunk size S to give it (at most 300), the bytes after the
    // name filled up. 0 leaves the chunk just big enough for its name.
    std::int32_t size = 0;
};

class PageDataBuilder {
public:
    // A page chunk. A page with buttons gets S > 300: its last record is padded when needed.
    PageDataBuilder& AddPage(const Page& page);

    // Low-level pieces.
    PageDataBuilder& Raw(std::string_view bytes);
    PageDataBuilder& Int32(std::int32_t value);
    PageDataBuilder& Byte(std::uint8_t value);
    PageDataBuilder& Filler(std::size_t count, char byte = '\xCC');
    // A text field: length L = size + 1, the bytes, 5 bytes passed over.
    PageDataBuilder& Text(std::string_view text);
    // A text field with an explicit length and whatever bytes follow it.
    PageDataBuilder& TextField(std::int32_t length, std::string_view bytes);
    // A button record, its size field included.
    PageDataBuilder& Record(const Button& button);

    std::size_t Size() const { return bytes_.size(); }
    const std::string& Bytes() const { return bytes_; }

    // The bytes of one button record after its size field.
    static std::string RecordBody(const Button& button);

private:
    std::string bytes_;
};

// Writes `bytes` to `path`, replacing what it held; throws std::runtime_error on failure.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quimbalet::pagedata
