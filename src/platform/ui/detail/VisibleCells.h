// The bookkeeping of the cells a list view shows, shared by the table and
// the collection view: each keeps a map from index path to the cell on
// screen for it, and these functions query it, recycle from it and carry it
// through a batch update.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/core/IndexPath.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/ListUpdates.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Window.h"

namespace platform::ui::detail {

template <class Cell>
using VisibleCells = std::map<IndexPath, std::shared_ptr<Cell>>;

// The part of a list view's bounds that can show: what the scroll views
// around it and its window leave of them. Only cells there are built, so a
// list that grows to its full content inside a scrolling screen builds a
// screenful, not every row. A null rectangle when nothing of it shows.
inline Rect onScreenBounds(const View& view) {
    Rect visible = view.bounds();
    for (auto ancestor = view.superview(); ancestor; ancestor = ancestor->superview()) {
        if (!dynamic_cast<const ScrollView*>(ancestor.get()) && !dynamic_cast<const Window*>(ancestor.get())) continue;
        visible = intersection(visible, view.convertRectFrom(ancestor->bounds(), ancestor.get()));
        if (isNull(visible)) break;
    }
    return visible;
}

template <class Cell>
std::vector<std::shared_ptr<Cell>> visibleCellList(const VisibleCells<Cell>& visible) {
    std::vector<std::shared_ptr<Cell>> out;
    out.reserve(visible.size());
    for (auto& [ip, cell] : visible) out.push_back(cell);
    return out;
}

template <class Cell>
std::vector<IndexPath> visibleIndexPaths(const VisibleCells<Cell>& visible) {
    std::vector<IndexPath> out;
    out.reserve(visible.size());
    for (auto& [ip, cell] : visible) out.push_back(ip);
    return out;
}

template <class Cell>
std::shared_ptr<Cell> visibleCellAt(const VisibleCells<Cell>& visible, const IndexPath& ip) {
    auto it = visible.find(ip);
    return it == visible.end() ? nullptr : it->second;
}

template <class Cell>
std::optional<IndexPath> indexPathOfVisibleCell(const VisibleCells<Cell>& visible, const Cell& cell) {
    for (auto& [ip, c] : visible)
        if (c.get() == &cell) return ip;
    return std::nullopt;
}

// Empties the map first, then hands each cell to `recycle(ip, cell)`, so
// that what recycling calls out to sees no cell on screen.
template <class Cell, class Recycle>
void recycleAllVisible(VisibleCells<Cell>& visible, Recycle&& recycle) {
    auto cells = std::move(visible);
    visible.clear();
    for (auto& [ip, cell] : cells) recycle(ip, cell);
}

// Recycles the cells whose index path `wanted(ip)` no longer wants.
template <class Cell, class Wanted, class Recycle>
void recycleUnwantedVisible(VisibleCells<Cell>& visible, Wanted&& wanted, Recycle&& recycle) {
    for (auto it = visible.begin(); it != visible.end();) {
        if (wanted(it->first)) {
            ++it;
            continue;
        }
        auto ip = it->first;
        auto cell = it->second;
        it = visible.erase(it);
        recycle(ip, cell);
    }
}

// A cell handed out twice: the row that had it gives it up.
template <class Cell>
void forgetVisibleCell(VisibleCells<Cell>& visible, const std::shared_ptr<Cell>& cell) {
    for (auto& [ip, c] : visible)
        if (c == cell) {
            visible.erase(ip);
            return;
        }
}

// Carries the map through a batch update: cells of items that stay follow
// them to their new index paths; the others are returned with their old
// index paths, for the caller to animate out and recycle.
template <class Cell>
std::vector<std::pair<IndexPath, std::shared_ptr<Cell>>> remapVisible(VisibleCells<Cell>& visible,
                                                                      const ListMapping& mapping) {
    VisibleCells<Cell> kept;
    std::vector<std::pair<IndexPath, std::shared_ptr<Cell>>> leaving;
    for (auto& [ip, cell] : visible) {
        if (auto to = mapping.newIndexPath(ip))
            kept[*to] = cell;
        else
            leaving.emplace_back(ip, cell);
    }
    visible = std::move(kept);
    return leaving;
}

}  // namespace platform::ui::detail
