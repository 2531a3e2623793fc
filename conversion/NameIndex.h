// A hash index of names that match without regard to ASCII case, and otherwise exactly, as the
// names of sections and keys in an INI file do: compared as text, so that only ASCII letters
// that stand as characters of their own match in either case, never the second byte of a
// double-byte character (in code page 932 `[ア]`, 83 41, and `[ヂ]`, 83 61, are two names).
// Names are code page bytes or UTF-16 units, as the file has them. The profile store finds its
// sections through it, so that a lookup costs the same in a file of any size.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/LargeBlock.h"

namespace quimbalet {

// Whether two names match: the same characters but for the case of ASCII letters. A double-byte
// character (a lead byte of the ANSI code page and the byte after it) matches only itself.
bool SameName(std::string_view a, std::string_view b);
// The same in UTF-16, where every unit is a character or half of one.
bool SameName(std::u16string_view a, std::u16string_view b);

// The index keeps the caller's number for each name, not the name: whoever files names passes
// `nameOf`, which gives back the name filed under a number, to each Add and Find. The slots
// are small, so that indexing a file of a hundred thousand sections touches little memory.
class NameIndex {
public:
    static constexpr std::uint32_t NotFound = UINT32_MAX;

    // Files `entry` under `name`, unless a matching name is filed already: the first one counts.
    // Returns whether it was filed. `entry` is below NotFound, and nameOf(entry) is `name`.
    template <typename Name, typename NameOf>
    bool Add(Name name, std::uint32_t entry, NameOf&& nameOf);
    // The entry filed under a name matching `name`, or NotFound.
    template <typename Name, typename NameOf>
    std::uint32_t Find(Name name, NameOf&& nameOf) const;

private:
    // Open addressing, placed by the top bits of the hash of the folded name. The hash spares
    // most comparisons of names and places a slot again when the table grows.
    struct Slot {
        std::uint32_t hash;
        std::uint32_t entry;  // NotFound: the slot is free
    };

    // Of the name's bytes, whatever its units.
    static std::uint32_t HashOf(const char* bytes, std::size_t size);
    template <typename Name>
    static std::uint32_t HashOf(Name name) {
        return HashOf(reinterpret_cast<const char*>(name.data()), name.size() * sizeof name[0]);
    }
    std::size_t FirstSlot(std::uint32_t hash) const;
    Slot* Slots() const { return reinterpret_cast<Slot*>(slots_.get()); }
    // Places the names filed so far in a table of `count` slots, a power of two.
    void Rehash(std::size_t count);

    LargeBlock slots_;
    std::size_t slotCount_ = 0;
    std::size_t filed_ = 0;
};

template <typename Name, typename NameOf>
std::uint32_t NameIndex::Find(Name name, NameOf&& nameOf) const {
    if (slotCount_ == 0) return NotFound;
    const std::uint32_t hash = HashOf(name);
    const std::size_t mask = slotCount_ - 1;
    for (std::size_t at = FirstSlot(hash);; at = (at + 1) & mask) {
        const Slot slot = Slots()[at];
        if (slot.entry == NotFound) return NotFound;
        if (slot.hash == hash && SameName(nameOf(slot.entry), name)) return slot.entry;
    }
}

template <typename Name, typename NameOf>
bool NameIndex::Add(Name name, std::uint32_t entry, NameOf&& nameOf) {
    if (2 * (filed_ + 1) > slotCount_) Rehash(slotCount_ == 0 ? 64 : 2 * slotCount_);
    const std::uint32_t hash = HashOf(name);
    const std::size_t mask = slotCount_ - 1;
    for (std::size_t at = FirstSlot(hash);; at = (at + 1) & mask) {
        Slot& slot = Slots()[at];
        if (slot.entry == NotFound) {
            slot = Slot{hash, entry};
            ++filed_;
            return true;
        }
        if (slot.hash == hash && SameName(nameOf(slot.entry), name)) return false;
    }
}

}  // namespace quimbalet
