// A hash index of names; see NameIndex.h.
#include "NameIndex.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace quimbalet {

namespace {

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Names are mostly spelt the same way in the file as in the program.
    if (std::memcmp(a.data(), b.data(), a.size()) == 0) return true;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

// FNV-1a over the folded bytes, spread over the top bits that place a slot.
std::uint32_t NameIndex::HashOf(std::string_view name) {
    std::uint64_t hash = 14695981039346656037ull;
    for (char c : name) hash = (hash ^ static_cast<unsigned char>(FoldCase(c))) * 1099511628211ull;
    return static_cast<std::uint32_t>((hash * 0x9E3779B97F4A7C15ull) >> 32);
}

std::size_t NameIndex::FirstSlot(std::uint32_t hash) const {
    // The top bits of the hash, as many as the slot count (a power of two) has.
    const int bits = std::countr_zero(slotCount_);
    return static_cast<std::size_t>((std::uint64_t{hash} << bits) >> 32);
}

void NameIndex::Reserve(std::size_t count) {
    // At most half the slots are taken.
    if (2 * count > slotCount_) Rehash(std::bit_ceil(std::max<std::size_t>(64, 2 * count)));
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
