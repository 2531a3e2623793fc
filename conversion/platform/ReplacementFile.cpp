// The platform-independent half of ReplacementFile (ReplacementFile.h): buffering, the injected
// write fault, the comparison with the previous file that spares an unchanged one, and the
// temporary files' names (TemporaryNames.h).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <utility>

#include "ConversionErrors.h"
#include "platform/FileSystem.h"
#include "platform/ReplacementFile.h"
#include "platform/TemporaryNames.h"

namespace quimbalet {

namespace {

std::function<bool(std::size_t)>& WriteFault() {
    static std::function<bool(std::size_t)> fault;
    return fault;
}

constexpr std::string_view TemporaryPrefix = ".quimbalet-";
constexpr std::string_view TemporarySuffix = ".tmp";
constexpr std::size_t TemporaryRandomLength = 8;
constexpr std::string_view TemporaryLetters = "0123456789abcdefghijklmnopqrstuvwxyz";

bool WriteFaultStrikes(std::size_t size) { return WriteFault() && WriteFault()(size); }

}  // namespace

void ReplacementFile::Write(const char* data, std::size_t size) {
    while (size > 0) {
        if (buffered_ == sizeof buffer_) FlushBuffer();
        std::size_t part = std::min(size, sizeof buffer_ - buffered_);
        std::memcpy(buffer_ + buffered_, data, part);
        buffered_ += part;
        data += part;
        size -= part;
    }
}

void ReplacementFile::FlushBuffer() {
    if (buffered_ == 0) return;
    // While the result matches the previous file, Commit() may find nothing to replace.
    if (sameAsPrevious_ && HasPrevious()) {
        const std::size_t got = ReadPrevious(written_, compared_, buffered_);
        sameAsPrevious_ = got == buffered_ && std::memcmp(compared_, buffer_, buffered_) == 0;
    }
    if (WriteFaultStrikes(buffered_)) throw FileWriteError(target_);
    WriteOut(buffer_, buffered_);
    written_ += static_cast<std::int64_t>(buffered_);
    buffered_ = 0;
}

void ReplacementFile::Commit() {
    FlushBuffer();
    char more = 0;
    if (HasPrevious() && sameAsPrevious_ && ReadPrevious(written_, &more, 1) == 0) {
        // The result is the previous file byte for byte: nothing to replace, and no backup.
        Discard();
        committed_ = true;
        return;
    }
    PutInPlace();
}

void SetWriteFaultForTesting(std::function<bool(std::size_t size)> fault) { WriteFault() = std::move(fault); }

std::string NewTemporaryName() {
    static std::mutex guard;
    static std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> letter(0, TemporaryLetters.size() - 1);
    std::string name(TemporaryPrefix);
    {
        std::lock_guard lock(guard);
        for (std::size_t i = 0; i < TemporaryRandomLength; ++i) name += TemporaryLetters[letter(random)];
    }
    name += TemporarySuffix;
    return name;
}

bool IsTemporaryName(std::string_view name) {
    if (name.size() != TemporaryPrefix.size() + TemporaryRandomLength + TemporarySuffix.size()) return false;
    if (!name.starts_with(TemporaryPrefix) || !name.ends_with(TemporarySuffix)) return false;
    const auto random = name.substr(TemporaryPrefix.size(), TemporaryRandomLength);
    return random.find_first_not_of(TemporaryLetters) == std::string_view::npos;
}

namespace {

constexpr std::string_view HexDigits = "0123456789abcdef";

void AppendHex(std::string& name, std::uint64_t value) {
    for (int shift = 60; shift >= 0; shift -= 4) name += HexDigits[(value >> shift) & 0xf];
}

// ".quimbalet-" and the page file's name's hash.
std::string PendingStem(std::string_view pageName) {
    // FNV-1a, 64 bits: two page files of one folder do not meet by chance.
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : pageName) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3u;
    }
    std::string name(TemporaryPrefix);
    AppendHex(name, hash);
    return name;
}

std::string_view PendingSuffix(PendingRole role) { return role == PendingRole::Previous ? ".prev" : ".new"; }

}  // namespace

std::string PendingName(std::string_view pageName, PendingRole role) {
    return PendingStem(pageName).append(PendingSuffix(role));
}

std::string PendingName(std::string_view pageName, PendingRole role, std::uint64_t record) {
    std::string name = PendingStem(pageName) + "-";
    AppendHex(name, record);
    return name.append(PendingSuffix(role));
}

std::optional<std::uint64_t> PendingRecord(std::string_view name, std::string_view pageName, PendingRole role) {
    const std::string stem = PendingStem(pageName) + "-";
    const std::string_view suffix = PendingSuffix(role);
    if (name.size() != stem.size() + 16 + suffix.size() || !name.starts_with(stem) || !name.ends_with(suffix)) {
        return std::nullopt;
    }
    std::uint64_t record = 0;
    for (const char c : name.substr(stem.size(), 16)) {
        const auto digit = HexDigits.find(c);
        if (digit == std::string_view::npos) return std::nullopt;
        record = record << 4 | digit;
    }
    return record;
}

}  // namespace quimbalet
