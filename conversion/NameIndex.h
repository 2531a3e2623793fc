// A hash index of names that match without regard to ASCII case, and otherwise exactly, as the
// names of sections and keys in an INI file do. The profile store finds its sections, and the
// keys of its big sections, through it, so that a lookup costs the same in a file of any size.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quimbalet {

// Whether two names match: the same bytes but for the case of ASCII letters.
bool SameName(std::string_view a, std::string_view b);

class NameIndex {
public:
    static constexpr std::uint32_t NotFound = UINT32_MAX;

    // Files `entry` under `name`, unless a matching name is filed already: the first one counts.
    // Returns whether it was filed. The name's bytes must outlive the index; `entry` is the
    // caller's number for what the name stands for, below NotFound.
    bool Add(std::string_view name, std::uint32_t entry);
    // The entry filed under a name matching `name`, or NotFound.
    std::uint32_t Find(std::string_view name) const;
    // Makes room for `count` names in all, so that filing them does not grow the index.
    void Reserve(std::size_t count);

private:
    // Open addressing, placed by the top bits of the hash of the folded name. The hash spares
    // most comparisons of names and places a slot again when the table grows.
    struct Slot {
        const char* name = nullptr;
        std::uint32_t size = 0;
        std::uint32_t hash = 0;
        std::uint32_t entry = NotFound;  // NotFound: the slot is free
    };

    std::size_t FirstSlot(std::uint32_t hash) const;
    // Places the names filed so far in a table of `count` slots, a power of two.
    void Rehash(std::size_t count);

    std::vector<Slot> slots_;
    std::size_t filed_ = 0;
};

}  // namespace quimbalet
