/*
 * Checks a batch of list changes against the section and row counts before and after it, and turns
 * it into a mapping from old positions to new ones. Sections are mapped first, because rows can
 * only be matched once it is known which new section continues which old one. Both steps fill one
 * ListMapping, and the first contradiction ends the work with a message and no mapping. Only the
 * rows the batch names are stored, in ascending lists; newIndexPath finds the place of an unnamed
 * row by counting against them.
 */
#include "platform/ui/ListUpdates.h"

#include <algorithm>
#include <map>

#include "platform/core/Format.h"

namespace platform::ui {

using platform::IndexPath;

bool ListUpdates::empty() const {
    return deletedSections.empty() && insertedSections.empty() && reloadedSections.empty() && movedSections.empty() &&
           deletedItems.empty() && insertedItems.empty() && reloadedItems.empty() && movedItems.empty();
}

namespace {
// Returns false so that a check can report and leave in one statement; `why` may be null when the
// caller wants no reason.
bool fail(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    return false;
}
}  // namespace

namespace {

// Fills m.sectionSource; sectionFresh tells, per new section, whether all its
// items are new (an inserted or reloaded section).
bool mapSections(std::size_t oldS, std::size_t newS, const ListUpdates& u, ListMapping& m,
                 std::vector<bool>& sectionFresh, std::string* why) {
    // Old sections that lose their place in the order, whether deleted or moved away.
    std::set<std::size_t> gone;
    std::map<std::size_t, std::optional<std::size_t>> placed;  // new index -> old section or new
    for (auto s : u.deletedSections) {
        if (s >= oldS)
            return fail(why, format("Invalid update: attempt to delete section %zu, but there are only %zu sections "
                                    "before the update",
                                    s, oldS));
        gone.insert(s);
    }
    // Reloaded sections are checked but not added to `gone`: they keep their place among the
    // survivors and count as both old and new.
    for (auto s : u.reloadedSections)
        if (s >= oldS)
            return fail(why, format("Invalid update: attempt to reload section %zu, but there are only %zu sections "
                                    "before the update",
                                    s, oldS));
    // Runs after the deletions so that moving a deleted section is refused. Adding `from` to
    // `gone` also refuses a second move of the same section.
    for (auto [from, to] : u.movedSections) {
        if (from >= oldS || gone.count(from))
            return fail(
                why, format("Invalid update: attempt to move section %zu, which does not exist or is deleted", from));
        if (to >= newS || placed.count(to))
            return fail(
                why, format("Invalid update: attempt to move a section to %zu, which does not exist or is taken", to));
        gone.insert(from);
        placed[to] = from;
    }
    for (auto s : u.insertedSections) {
        if (s >= newS || placed.count(s))
            return fail(
                why,
                format("Invalid update: attempt to insert section %zu, but there are %zu sections after the update", s,
                       newS));
        placed[s] = std::nullopt;
    }
    // Sections no change displaces, in old order; they fill the new positions that `placed` leaves
    // open.
    std::vector<std::size_t> survivors;
    for (std::size_t s = 0; s < oldS; ++s)
        if (!gone.count(s)) survivors.push_back(s);
    // This equality also keeps survivors[next++] below in range, since every key of `placed` is
    // under newS.
    if (survivors.size() + placed.size() != newS)
        return fail(why,
                    format("Invalid update: invalid number of sections. The number of sections after the update (%zu) "
                           "must be equal to the number before the update (%zu), plus or minus the number of "
                           "sections inserted or deleted (%zu inserted, %zu deleted)",
                           newS, oldS, u.insertedSections.size(), u.deletedSections.size()));
    m.sectionSource.resize(newS);
    {
        std::size_t next = 0;
        // With 3 old sections, section 0 deleted and one inserted at 2, the survivors are 1 and 2,
        // so the sources become 1, 2 and empty.
        for (std::size_t s = 0; s < newS; ++s) {
            auto it = placed.find(s);
            m.sectionSource[s] = it != placed.end() ? it->second : std::optional<std::size_t>(survivors[next++]);
        }
    }
    // Moved sections carry their items; reloaded ones start afresh.
    sectionFresh.assign(newS, false);
    // Reloads are looked up by old index, so a section both moved and reloaded is fresh at its new
    // position.
    for (std::size_t s = 0; s < newS; ++s)
        sectionFresh[s] = !m.sectionSource[s] || u.reloadedSections.count(*m.sectionSource[s]);
    return true;
}

// Fills m.itemSource for the sections mapSections mapped.
bool mapItems(const std::vector<std::size_t>& oldCounts, const std::vector<std::size_t>& newCounts,
              const ListUpdates& u, const std::vector<bool>& sectionFresh, ListMapping& m, std::string* why) {
    const std::size_t oldS = oldCounts.size(), newS = newCounts.size();
    // The section is tested before the row, as oldCounts may only be indexed with an existing
    // section.
    for (auto& ip : u.deletedItems)
        if (ip.section >= oldS || ip.row >= oldCounts[ip.section])
            return fail(why, format("Invalid update: attempt to delete row %zu of section %zu, which does not exist "
                                    "before the update",
                                    ip.row, ip.section));
    for (auto& ip : u.reloadedItems)
        if (ip.section >= oldS || ip.row >= oldCounts[ip.section])
            return fail(why, format("Invalid update: attempt to reload row %zu of section %zu, which does not exist "
                                    "before the update",
                                    ip.row, ip.section));
    std::map<std::size_t, std::set<std::size_t>> removed;  // old section -> rows leaving it
    for (auto& ip : u.deletedItems) removed[ip.section].insert(ip.row);
    std::map<std::size_t, std::map<std::size_t, std::optional<IndexPath>>> arriving;  // new section -> row -> source
    // Each accepted move is entered in `removed` and `arriving` at once, so a later move of the
    // same row, or onto the same target, is refused.
    for (auto& [from, to] : u.movedItems) {
        if (from.section >= oldS || from.row >= oldCounts[from.section] || removed[from.section].count(from.row))
            return fail(
                why,
                format("Invalid update: attempt to move row %zu of section %zu, which does not exist or is deleted",
                       from.row, from.section));
        if (to.section >= newS || to.row >= newCounts[to.section] || arriving[to.section].count(to.row))
            return fail(why, format("Invalid update: attempt to move a row to row %zu of section %zu, which does not "
                                    "exist or is taken",
                                    to.row, to.section));
        removed[from.section].insert(from.row);
        arriving[to.section][to.row] = from;
    }
    for (auto& ip : u.insertedItems) {
        if (ip.section >= newS || ip.row >= newCounts[ip.section] || arriving[ip.section].count(ip.row))
            return fail(why, format("Invalid update: attempt to insert row %zu into section %zu, which does not exist "
                                    "after the update",
                                    ip.row, ip.section));
        arriving[ip.section][ip.row] = std::nullopt;
    }
    m.items.resize(newS);
    for (std::size_t s = 0; s < newS; ++s) {
        // Its row count is not checked against the old one, its `items` entry stays empty, and
        // moves into it are left out of m.moved.
        if (sectionFresh[s]) continue;  // every item new
        const std::size_t os = *m.sectionSource[s];
        const std::set<std::size_t>& leaving = removed[os];
        const auto& in = arriving[s];
        // The subtraction cannot wrap: `leaving` holds distinct rows, all checked to be below the
        // old count. For example, 5 old rows with 2 leaving and 1 arriving must give 4.
        if (oldCounts[os] - leaving.size() + in.size() != newCounts[s]) {
            std::size_t inserted = 0, deleted = u.deletedItems.size();
            for (auto& [row, src] : in) inserted += !src;
            return fail(why, format("Invalid update: invalid number of rows in section %zu. The number of rows in that "
                                    "section after the update (%zu) must be equal to the number before the update "
                                    "(%zu), plus or minus the number of rows inserted or deleted (%zu inserted, %zu "
                                    "deleted) and plus or minus the number moved in or out",
                                    s, newCounts[s], oldCounts[os], inserted, deleted));
        }
        auto& items = m.items[s];
        items.leaving.assign(leaving.begin(), leaving.end());
        // Starts at the section's first possible row and stops at the next section, which relies
        // on index paths being ordered by section, then row.
        for (auto it = u.reloadedItems.lower_bound(IndexPath{os, 0}); it != u.reloadedItems.end() && it->section == os;
             ++it)
            items.reloaded.push_back(it->row);
        items.arriving.assign(in.begin(), in.end());
        for (const auto& [row, from] : in) {
            if (from) m.moved.emplace_back(*from, IndexPath{s, row});
        }
    }
    // newIndexPath searches this list by halving, so it must be in order of the old index path.
    std::sort(m.moved.begin(), m.moved.end());
    return true;
}

}  // namespace

// The row is not checked against the old count, which the mapping does not keep, so callers must
// pass an item that existed before the batch.
std::optional<IndexPath> ListMapping::newIndexPath(const IndexPath& oldItem) const {
    // Moves are looked up first, because a moved row is also listed as leaving its old section and
    // would otherwise be answered as gone.
    auto move = std::lower_bound(moved.begin(), moved.end(), oldItem,
                                 [](const auto& m, const IndexPath& ip) { return m.first < ip; });
    if (move != moved.end() && move->first == oldItem) return move->second;
    if (oldItem.section >= sectionTarget.size() || !sectionTarget[oldItem.section]) return std::nullopt;
    const std::size_t section = *sectionTarget[oldItem.section];
    const SectionItems& it = items[section];
    auto gone = std::lower_bound(it.leaving.begin(), it.leaving.end(), oldItem.row);
    if (gone != it.leaving.end() && *gone == oldItem.row) return std::nullopt;
    if (std::binary_search(it.reloaded.begin(), it.reloaded.end(), oldItem.row)) return std::nullopt;
    // The k-th row that no arriving item takes, k counted among the rows that stay.
    std::size_t row = oldItem.row - static_cast<std::size_t>(gone - it.leaving.begin());
    // If row 1 is deleted and a row inserted at 0, old row 3 is first counted as 2; the arrival at
    // 0 pushes it to 3. An arrival at exactly `row` pushes it too, and the ascending order allows
    // stopping at the first one beyond.
    for (const auto& [taken, from] : it.arriving) {
        if (taken > row) break;
        ++row;
    }
    return IndexPath{section, row};
}

std::optional<ListMapping> mapListUpdates(const std::vector<std::size_t>& oldCounts,
                                          const std::vector<std::size_t>& newCounts, const ListUpdates& u,
                                          std::string* why) {
    ListMapping m;
    // The order matters: mapItems reads the sources and fresh flags that mapSections writes, and
    // does not run if that fails.
    if (!mapSections(oldCounts.size(), newCounts.size(), u, m, m.sectionFresh, why) ||
        !mapItems(oldCounts, newCounts, u, m.sectionFresh, m, why))
        return std::nullopt;
    m.sectionTarget.assign(oldCounts.size(), std::nullopt);
    for (std::size_t s = 0; s < newCounts.size(); ++s) {
        // Inverts sectionSource. Old sections that were deleted or reloaded are never reached here
        // and keep the empty target.
        if (!m.sectionFresh[s]) m.sectionTarget[*m.sectionSource[s]] = s;
    }
    return m;
}

}  // namespace platform::ui
