#pragma once
// Open-addressed tables with linear probing, as the property-list writers use them to share
// equal objects. A table's size is a power of two; a slot is empty while its indexPlusOne is
// zero, and a filled slot is found from its start position, `start(slot)`.

#include <cstddef>
#include <vector>

namespace orvane::probing {

// The slot that holds what `matches(slot)` accepts, or else the empty slot where it belongs,
// probing from `start` on. The table must have an empty slot.
template <typename Slot, typename Matches>
std::size_t find(const std::vector<Slot>& table, std::size_t start, Matches&& matches) {
    const std::size_t mask = table.size() - 1;
    for (std::size_t i = start & mask;; i = (i + 1) & mask) {
        const Slot& slot = table[i];
        if (!slot.indexPlusOne || matches(slot)) return i;
    }
}

// Moves the filled slots of `table` into `spare` at twice the size, which then becomes the
// table (and `spare` holds the old slots' memory for the next growth).
template <typename Slot, typename Start>
void grow(std::vector<Slot>& table, std::vector<Slot>& spare, Start&& start) {
    spare.assign(table.size() * 2, Slot{});
    const std::size_t mask = spare.size() - 1;
    for (const Slot& slot : table) {
        if (!slot.indexPlusOne) continue;
        std::size_t i = start(slot) & mask;
        while (spare[i].indexPlusOne) i = (i + 1) & mask;
        spare[i] = slot;
    }
    table.swap(spare);
}

}  // namespace orvane::probing
