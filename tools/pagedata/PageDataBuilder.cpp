// Builds page data file bytes; see PageDataBuilder.h.
#include "PageDataBuilder.h"

#include <fstream>
#include <stdexcept>

namespace quimbalet::pagedata {

namespace {

// AddPage keeps every page with buttons above this size, so such a chunk has at least 301 bytes.
constexpr std::int32_t LargestChunkWithoutButtons = 300;

// Lowest byte first, whatever the host's own byte order: 301 (0x12D) becomes 2D 01 00 00. The
// shifts work on the unsigned copy, so -1 gives four FF bytes.
void AppendInt32(std::string& out, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((bits >> shift) & 0xFF));
}

// Adds text.size() + 9 bytes. The stored length is one more than the text's size, so an empty text
// is written as length 1 and five zeros.
void AppendText(std::string& out, std::string_view text) {
    AppendInt32(out, static_cast<std::int32_t>(text.size() + 1));
    out.append(text);
    out.append(5, '\0');
}

}  // namespace

// With empty texts and no padding the body is 4 + 8 * 9 + 4 + 6 * 12 + 6 * 9 = 206 bytes; text
// bytes and padding add to that.
std::string PageDataBuilder::RecordBody(const Button& button) {
    std::string body;
    body.append(4, '\0');
    for (const auto& text : button.texts) AppendText(body, text);
    body.append(4, '\0');
    for (auto number : button.numbers) {
        AppendInt32(body, number);
        body.append(8, '\0');
    }
    for (auto flag : button.flags) {
        body.push_back(static_cast<char>(flag));
        body.append(8, '\0');
    }
    body.append(button.padding, '\0');
    return body;
}

// The chunk is built apart from bytes_ because its size goes in front of it and is known only at
// the end. That size counts neither the tag nor the size field itself.
PageDataBuilder& PageDataBuilder::AddPage(const Page& page) {
    std::string chunk;  // everything after the size field
    chunk.append(4, '\0');
    AppendText(chunk, page.name);
    if (page.buttons.empty()) {
        // This only ever grows the chunk: a size smaller than the name needs is ignored, so the
        // name is never cut.
        if (page.size > static_cast<std::int32_t>(chunk.size())) chunk.resize(static_cast<std::size_t>(page.size), '\0');
    } else {
        // All bodies are made before any is written, since padding for the last one changes the
        // size field that precedes it.
        std::vector<std::string> bodies;
        std::size_t total = chunk.size();
        for (const auto& button : page.buttons) {
            bodies.push_back(RecordBody(button));
            total += 4 + bodies.back().size();
        }
        // Four bytes lie between neighbouring records, none after the last. This sum must match
        // what the loop below writes.
        total += 4 * (page.buttons.size() - 1);
        if (total <= static_cast<std::size_t>(LargestChunkWithoutButtons)) {
            // One button with empty texts on a page with an empty name gives 13 + 4 + 206 = 223,
            // so 78 zeros bring the chunk to 301.
            bodies.back().append(LargestChunkWithoutButtons + 1 - total, '\0');
        }
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            if (i > 0) chunk.append(4, '\0');
            AppendInt32(chunk, static_cast<std::int32_t>(bodies[i].size()));
            chunk.append(bodies[i]);
        }
    }
    Raw("PGDT");
    Int32(static_cast<std::int32_t>(chunk.size()));
    bytes_.append(chunk);
    return *this;
}

PageDataBuilder& PageDataBuilder::Raw(std::string_view bytes) {
    bytes_.append(bytes);
    return *this;
}

PageDataBuilder& PageDataBuilder::Int32(std::int32_t value) {
    AppendInt32(bytes_, value);
    return *this;
}

PageDataBuilder& PageDataBuilder::Byte(std::uint8_t value) {
    bytes_.push_back(static_cast<char>(value));
    return *this;
}

PageDataBuilder& PageDataBuilder::Filler(std::size_t count, char byte) {
    bytes_.append(count, byte);
    return *this;
}

PageDataBuilder& PageDataBuilder::Text(std::string_view text) {
    AppendText(bytes_, text);
    return *this;
}

// Nothing checks the length against the bytes, and the five closing bytes that Text writes are not
// added.
PageDataBuilder& PageDataBuilder::TextField(std::int32_t length, std::string_view bytes) {
    AppendInt32(bytes_, length);
    bytes_.append(bytes);
    return *this;
}

// Writes no gap before the record; a caller placing several in a row adds the four bytes itself,
// as AddPage does.
PageDataBuilder& PageDataBuilder::Record(const Button& button) {
    std::string body = RecordBody(button);
    AppendInt32(bytes_, static_cast<std::int32_t>(body.size()));
    bytes_.append(body);
    return *this;
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    // Binary mode keeps Windows from turning each 0x0A byte into CR LF.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the one test after it catches a failed open, write or flush.
    file.close();
    if (!file) {
        const auto name = path.u8string();
        throw std::runtime_error("cannot write " + std::string(name.begin(), name.end()));
    }
}

}  // namespace quimbalet::pagedata
