// The batch updates of a sectioned list (table or collection view): the
// section and item changes gathered between the start and the end of a
// batch, and how they map the old sections and items onto the new ones.
// Deletions and reloads name old positions, insertions new ones, moves an
// old and a new one; items that none of them names keep their order.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/IndexPath.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

struct ListUpdates {
    std::set<std::size_t> deletedSections;
    std::set<std::size_t> insertedSections;
    std::set<std::size_t> reloadedSections;
    std::vector<std::pair<std::size_t, std::size_t>> movedSections;  // old, new
    std::set<platform::IndexPath> deletedItems;
    std::set<platform::IndexPath> insertedItems;
    std::set<platform::IndexPath> reloadedItems;
    std::vector<std::pair<platform::IndexPath, platform::IndexPath>> movedItems;  // old, new

    bool empty() const;
    void clear() { *this = ListUpdates{}; }
};

// Where each section and item after a batch comes from. Items are mapped
// by what the batch names (a few), not item by item, so that a batch of a
// few changes costs little in a long list: newIndexPath answers for one
// item, forEachItemSource walks a whole section.
struct ListMapping {
    // Per new section: the old section it continues, or empty for a new or
    // reloaded one.
    std::vector<std::optional<std::size_t>> sectionSource;
    // Per new section: whether all its items are new (an inserted or
    // reloaded section).
    std::vector<bool> sectionFresh;
    // Per old section: the new section that continues it, or empty for a
    // deleted or reloaded one.
    std::vector<std::optional<std::size_t>> sectionTarget;
    // Per new section that is not fresh: how its items come from those of
    // the old section it continues.
    struct SectionItems {
        // Old rows that leave it (deleted or moved away), ascending.
        std::vector<std::size_t> leaving;
        // Old rows reloaded, ascending.
        std::vector<std::size_t> reloaded;
        // New rows taken by moved items (their old index paths) or inserted
        // ones (empty), ascending.
        std::vector<std::pair<std::size_t, std::optional<platform::IndexPath>>> arriving;
    };
    std::vector<SectionItems> items;
    // The moved items that land in a section that is not fresh: old index
    // path -> new one, ascending.
    std::vector<std::pair<platform::IndexPath, platform::IndexPath>> moved;

    // Where an old item continues, or empty when it does not.
    std::optional<platform::IndexPath> newIndexPath(const platform::IndexPath& oldItem) const;
    // Calls f(row, source) for each of the `count` items of a new section
    // in order: source is the old item it continues (moved or kept), or
    // empty for a new or reloaded one.
    template <class F>
    void forEachItemSource(std::size_t section, std::size_t count, F&& f) const;
};

template <class F>
void ListMapping::forEachItemSource(std::size_t section, std::size_t count, F&& f) const {
    if (sectionFresh[section]) {
        for (std::size_t r = 0; r < count; ++r) f(r, std::optional<platform::IndexPath>());
        return;
    }
    const std::size_t oldSection = *sectionSource[section];
    const SectionItems& it = items[section];
    auto arrival = it.arriving.begin();
    auto gone = it.leaving.begin();
    auto reloaded = it.reloaded.begin();
    std::size_t next = 0;  // the next old row that may stay
    for (std::size_t r = 0; r < count; ++r) {
        if (arrival != it.arriving.end() && arrival->first == r) {
            f(r, arrival->second);
            ++arrival;
            continue;
        }
        for (; gone != it.leaving.end() && *gone == next; ++gone) ++next;
        const std::size_t from = next++;
        while (reloaded != it.reloaded.end() && *reloaded < from) ++reloaded;
        if (reloaded != it.reloaded.end() && *reloaded == from) {
            f(r, std::optional<platform::IndexPath>());
        } else {
            f(r, std::optional<platform::IndexPath>(platform::IndexPath{oldSection, from}));
        }
    }
}

// Maps `updates` from the old item counts per section to the new ones (as
// the data source reports them after the changes). Empty, with the reason
// in `why`, when the counts do not add up or a change names a position
// that does not exist.
std::optional<ListMapping> mapListUpdates(const std::vector<std::size_t>& oldCounts,
                                          const std::vector<std::size_t>& newCounts, const ListUpdates& updates,
                                          std::string* why);

}  // namespace platform::ui

CARDSERVICES_API_END
