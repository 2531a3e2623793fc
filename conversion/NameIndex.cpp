// A hash index of names; see NameIndex.h.
#include "NameIndex.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "platform/AnsiCodePage.h"

namespace quimbalet {

namespace {

template <typename Unit>
Unit FoldCase(Unit c) {
    return (c >= Unit('A') && c <= Unit('Z')) ? static_cast<Unit>(c - Unit('A') + Unit('a')) : c;
}

// The eight bytes with every ASCII capital made small, all other bytes as they are: for each
// byte below 0x80, adding 0x3F sets its top bit from 'A' on, adding 0x25 from '[' on.
std::uint64_t FoldCapitals(std::uint64_t word) {
    constexpr std::uint64_t Ones = 0x0101010101010101ull;
    constexpr std::uint64_t Tops = 0x80 * Ones;
    const std::uint64_t low = word & ~Tops;
    const std::uint64_t fromA = low + (0x80 - 'A') * Ones;
    const std::uint64_t pastZ = low + (0x80 - 'Z' - 1) * Ones;
    const std::uint64_t capitals = fromA & ~pastZ & ~word & Tops;
    return word | capitals >> 2;  // bit 7 of each capital becomes its bit 5
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Names are mostly spelt the same way in the file as in the program.
    if (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0) return true;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // A character of two bytes matches only itself: its second byte may look like a letter.
        if (IsLeadByte(static_cast<unsigned char>(a[i])) && i + 1 < a.size()) {
            if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
            ++i;
            continue;
        }
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    }
    return true;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

// A hash over eight bytes at a time, ASCII capitals made small (any byte that looks like one,
// which only costs a comparison), so that matching names hash alike and names that differ in
// any other byte do not fall together. The result is spread over the top bits that place a
// slot.
std::uint32_t NameIndex::HashOf(const char* bytes, std::size_t size) {
    constexpr std::uint64_t Spread = 0x9E3779B97F4A7C15ull;
    std::uint64_t hash = size * Spread;
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + at, 8);
        hash = (std::rotl(hash, 29) ^ FoldCapitals(word)) * Spread;
    }
    if (at < size) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + at, size - at);
        hash = (std::rotl(hash, 29) ^ FoldCapitals(word)) * Spread;
    }
    return static_cast<std::uint32_t>((hash ^ (hash >> 29)) * Spread >> 32);
}

std::size_t NameIndex::FirstSlot(std::uint32_t hash) const {
    // The top bits of the hash, as many as the slot count (a power of two) has.
    const int bits = std::countr_zero(slotCount_);
    return static_cast<std::size_t>((std::uint64_t{hash} << bits) >> 32);
}

void NameIndex::Rehash(std::size_t count) {
    const LargeBlock old = std::exchange(slots_, AllocateLargeBlock(count * sizeof(Slot)));
    const std::size_t oldCount = std::exchange(slotCount_, count);
    // Every byte 0xFF: every entry NotFound.
    std::memset(slots_.get(), 0xFF, count * sizeof(Slot));
    // The names are all different: each goes to the first free slot from its place.
    const auto* const oldSlots = reinterpret_cast<const Slot*>(old.get());
    const std::size_t mask = count - 1;
    for (std::size_t i = 0; i < oldCount; ++i) {
        const Slot slot = oldSlots[i];
        if (slot.entry == NotFound) continue;
        std::size_t at = FirstSlot(slot.hash);
        while (Slots()[at].entry != NotFound) at = (at + 1) & mask;
        Slots()[at] = slot;
    }
}

}  // namespace quimbalet
