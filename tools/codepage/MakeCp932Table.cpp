// Build tool: writes the tables of code page 932 (see conversion/platform/posix/Cp932Table.h)
// as a C++ source file, taking every mapping from the C library's converter (iconv, "CP932").
// Usage: make-cp932-table OUTPUT.cpp
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

// The character of a complete sequence of code page bytes, or nothing when the converter
// rejects it or makes more than one character of it. `incomplete` tells whether the converter
// waits for more bytes: the sequence is a lead byte.
std::optional<char16_t> Decode(iconv_t converter, const std::string& bytes, bool* incomplete = nullptr) {
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char16_t out[4];
    char* outPtr = reinterpret_cast<char*>(out);
    std::size_t outLeft = sizeof out;
    const bool failed = iconv(converter, &in, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1);
    if (incomplete) *incomplete = failed && errno == EINVAL;
    if (failed || inLeft != 0) return {};
    if (sizeof out - outLeft != sizeof(char16_t)) return {};
    return out[0];
}

// The code page bytes of one UTF-16 unit, or nothing.
std::string Encode(iconv_t converter, char16_t unit) {
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    char* in = reinterpret_cast<char*>(&unit);
    std::size_t inLeft = sizeof unit;
    char out[8];
    char* outPtr = out;
    std::size_t outLeft = sizeof out;
    if (iconv(converter, &in, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0) return {};
    return std::string(out, sizeof out - outLeft);
}

template <typename Number>
void WriteArray(std::ofstream& file, const char* declaration, const std::vector<Number>& values) {
    file << declaration << " = {";
    for (std::size_t i = 0; i < values.size(); ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%s0x%X,", i % 16 == 0 ? "\n    " : " ", static_cast<unsigned>(values[i]));
        file << number;
    }
    file << "\n};\n";
}

constexpr char16_t LeadByte = 0xFFFF;
// What the system's converter gives a pair that is no character.
constexpr char16_t NoCharacter = 0x30FB;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    static_assert(sizeof(char16_t) == 2);
    const iconv_t decoder = iconv_open("UTF-16LE", "CP932");
    const iconv_t encoder = iconv_open("CP932", "UTF-16LE");
    if (decoder == reinterpret_cast<iconv_t>(-1) || encoder == reinterpret_cast<iconv_t>(-1)) {
        std::fprintf(stderr, "%s: the C library cannot convert CP932: %s\n", argv[0], std::strerror(errno));
        return 1;
    }

    // Single bytes, and which bytes lead a pair.
    std::vector<char16_t> single(256, NoCharacter);
    std::vector<std::uint8_t> leadRow(256, 0);
    std::vector<char16_t> pairs;
    for (unsigned byte = 0; byte < 256; ++byte) {
        const std::string one(1, static_cast<char>(byte));
        bool leads = false;
        if (const auto character = Decode(decoder, one, &leads)) {
            single[byte] = *character;
            continue;
        }
        // A lead byte takes the byte after it, also where the pair is none: rows with no
        // character at all (85, 86, EB, EC, EF) lead pairs all the same.
        if (!leads) continue;
        std::vector<char16_t> row(256, NoCharacter);
        for (unsigned second = 0; second < 256; ++second) {
            if (const auto character = Decode(decoder, one + static_cast<char>(second))) row[second] = *character;
        }
        single[byte] = LeadByte;
        leadRow[byte] = static_cast<std::uint8_t>(pairs.size() / 256);
        pairs.insert(pairs.end(), row.begin(), row.end());
    }
    // The system's code page 932 also gives these single bytes a character of their own, both
    // ways, where the C library's converter rejects them (measured under Wine).
    const struct { unsigned char byte; char16_t character; } SystemSingles[] = {
        {0x80, 0x0080}, {0xA0, 0xF8F0}, {0xFD, 0xF8F1}, {0xFE, 0xF8F2}, {0xFF, 0xF8F3}};
    for (const auto& extra : SystemSingles) {
        if (single[extra.byte] == NoCharacter) single[extra.byte] = extra.character;
    }

    // Each character's code as the converter writes it, kept only where it reads back as the
    // same character: one-way mappings (U+00A5 to 5C) are look-alikes, which the system makes
    // only when it may choose one (and not alike either).
    std::vector<std::uint16_t> fromUnicode(65536, 0);
    auto decodes = [&](const std::string& bytes) -> std::optional<char16_t> {
        const auto byte = static_cast<unsigned char>(bytes[0]);
        if (bytes.size() == 1) return single[byte] == LeadByte ? std::nullopt : std::optional(single[byte]);
        if (single[byte] != LeadByte) return {};
        return pairs[leadRow[byte] * 256u + static_cast<unsigned char>(bytes[1])];
    };
    for (unsigned unit = 1; unit < 65536; ++unit) {
        if (unit >= 0xD800 && unit < 0xE000) continue;
        const std::string bytes = Encode(encoder, static_cast<char16_t>(unit));
        if (bytes.empty() || bytes.size() > 2 || decodes(bytes) != unit) continue;
        fromUnicode[unit] = static_cast<std::uint16_t>(bytes.size() == 1 ? static_cast<unsigned char>(bytes[0])
                                                                         : static_cast<unsigned char>(bytes[0]) << 8 |
                                                                               static_cast<unsigned char>(bytes[1]));
    }
    for (const auto& extra : SystemSingles) {
        if (fromUnicode[extra.character] == 0) fromUnicode[extra.character] = extra.byte;
    }
    iconv_close(decoder);
    iconv_close(encoder);

    // A few characters every code page 932 has: a converter that lacks them is not one.
    if (single['A'] != u'A' || single[0xB1] != 0xFF71 || single[0x83] != LeadByte ||
        pairs[leadRow[0x83] * 256u + 0x63] != 0x30C4 || fromUnicode[0x30C4] != 0x8363) {
        std::fprintf(stderr, "%s: the C library's CP932 is not code page 932\n", argv[0]);
        return 1;
    }
    for (unsigned unit = 1; unit < 65536; ++unit) {
        const unsigned code = fromUnicode[unit];
        if ((code == '\r' || code == '\n') && unit != code) {
            std::fprintf(stderr, "%s: U+%04X would make a line end\n", argv[0], unit);
            return 1;
        }
    }

    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file << "// Generated by make-cp932-table from the C library's CP932 converter; do not edit.\n"
            "#include \"platform/posix/Cp932Table.h\"\n\n"
            "namespace quimbalet::cp932 {\n\n";
    WriteArray(file, "const char16_t SingleByte[256]", single);
    WriteArray(file, "const std::uint8_t LeadRow[256]", leadRow);
    WriteArray(file, ("const char16_t DoubleByte[" + std::to_string(pairs.size()) + "]").c_str(), pairs);
    WriteArray(file, "const std::uint16_t FromUnicode[65536]", fromUnicode);
    file << "\n}  // namespace quimbalet::cp932\n";
    file.close();
    if (!file) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
