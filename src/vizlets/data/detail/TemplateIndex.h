// The template index changed in memory, with the file written once for a
// run of changes: the collections manager's item callbacks run one after
// another inside one task of the collection manager's queue (a sync batch, a
// dump import), so the write is queued behind that task and done once.
#pragma once

#include <memory>
#include <string>

#include "collections/state/ORVOVantorUserStore.h"

namespace detail {

// Lists the ID once in the collection's list (memory only); true when it
// was not listed yet.
bool addTemplateIDInMemory(ORVOVantorUserStore& store, const std::string& templateID, const std::string& collectionID);
// Drops every occurrence from the collection's list (memory only); true
// when there was one.
bool removeTemplateIDInMemory(ORVOVantorUserStore& store, const std::string& templateID,
                              const std::string& collectionID);
// Writes the index after the task running on the current queue (once for
// any number of calls before then); at once when no queue is current.
void saveTemplateIndexAfterCurrentTask(const std::shared_ptr<ORVOVantorUserStore>& store);
// Writes a queued index write of the store now (nothing when none is queued).
void saveQueuedTemplateIndex(const std::shared_ptr<ORVOVantorUserStore>& store);

}  // namespace detail
