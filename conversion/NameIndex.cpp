// A hash index of names; see NameIndex.h.
#include "NameIndex.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace quimbalet {

namespace {

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// FNV-1a over the folded bytes, spread over the top bits that place a slot.
std::uint32_t HashOfName(std::string_view name) {
    std::uint64_t hash = 14695981039346656037ull;
    for (char c : name) hash = (hash ^ static_cast<unsigned char>(FoldCase(c))) * 1099511628211ull;
    return static_cast<std::uint32_t>((hash * 0x9E3779B97F4A7C15ull) >> 32);
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Names are mostly spelt the same way in the file as in the program.
    if (std::memcmp(a.data(), b.data(), a.size()) == 0) return true;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

std::size_t NameIndex::FirstSlot(std::uint32_t hash) const {
    // The top bits of the hash, as many as the slot count (a power of two) has.
    const int bits = std::countr_zero(slots_.size());
    return static_cast<std::size_t>((std::uint64_t{hash} << bits) >> 32);
}

std::uint32_t NameIndex::Find(std::string_view name) const {
    if (slots_.empty()) return NotFound;
    const std::uint32_t hash = HashOfName(name);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = FirstSlot(hash);; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.entry == NotFound) return NotFound;
        if (slot.hash == hash && SameName(std::string_view(slot.name, slot.size), name)) return slot.entry;
    }
}

bool NameIndex::Add(std::string_view name, std::uint32_t entry) {
    if (2 * (filed_ + 1) > slots_.size()) Rehash(std::max<std::size_t>(64, 2 * slots_.size()));
    const std::uint32_t hash = HashOfName(name);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = FirstSlot(hash);; at = (at + 1) & mask) {
        Slot& slot = slots_[at];
        if (slot.entry == NotFound) {
            slot = Slot{name.data(), static_cast<std::uint32_t>(name.size()), hash, entry};
            ++filed_;
            return true;
        }
        if (slot.hash == hash && SameName(std::string_view(slot.name, slot.size), name)) return false;
    }
}

void NameIndex::Reserve(std::size_t count) {
    // At most half the slots are taken.
    if (2 * count > slots_.size()) Rehash(std::bit_ceil(std::max<std::size_t>(64, 2 * count)));
}

void NameIndex::Rehash(std::size_t count) {
    const std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(count));
    // The names are all different: each goes to the first free slot from its place.
    const std::size_t mask = count - 1;
    for (const Slot& slot : old) {
        if (slot.entry == NotFound) continue;
        std::size_t at = FirstSlot(slot.hash);
        while (slots_[at].entry != NotFound) at = (at + 1) & mask;
        slots_[at] = slot;
    }
}

}  // namespace quimbalet
