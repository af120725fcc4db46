// The batch updates of a sectioned list (table or collection view): the
// section and item changes gathered between the start and the end of a
// batch, and how they map the old sections and items onto the new ones.
// Deletions and reloads name old positions, insertions new ones, moves an
// old and a new one; items that none of them names keep their order.
#pragma once

#include <cstddef>
#include <map>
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

// Where each section and item after a batch comes from.
struct ListMapping {
    // Per new section: the old section it continues, or empty for a new or
    // reloaded one.
    std::vector<std::optional<std::size_t>> sectionSource;
    // Per new section and item: the old item it continues (moved or kept),
    // or empty for a new or reloaded one.
    std::vector<std::vector<std::optional<platform::IndexPath>>> itemSource;
    // Old index path of every item that continues -> its new index path.
    std::map<platform::IndexPath, platform::IndexPath> oldToNew;
};

// Maps `updates` from the old item counts per section to the new ones (as
// the data source reports them after the changes). Empty, with the reason
// in `why`, when the counts do not add up or a change names a position
// that does not exist.
std::optional<ListMapping> mapListUpdates(const std::vector<std::size_t>& oldCounts,
                                          const std::vector<std::size_t>& newCounts, const ListUpdates& updates,
                                          std::string* why);

}  // namespace platform::ui

CARDSERVICES_API_END
