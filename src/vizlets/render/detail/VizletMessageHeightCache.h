// The height cache the message table and carousel managers share: keys
// made from a stored message's attributes, the Vizlet state remembered per
// message, and the measured heights, seeded from the user state store's
// "inboxItemsHeight" and merged back into it when saved.
//
//   template key: templateID "-" templateVersion
//   message key:  messageID "-" lastUpdateTime "-" template key
//   height key:   message key followed by the remembered state name
//
// A part the message lacks is an empty text (never "(null)"). Saving keeps
// only the entries of messages still stored (their message key begins the
// entry's key), so the stored dictionary does not grow with every update of
// every message ever shown. Main thread only, like the managers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "collections/state/ORVOVantorUserStore.h"
#include "platform/core/Value.h"
#include "platform/storage/ManagedObjectContext.h"
#include "vizlets/data/ORVOVizletMessage.h"

namespace orvo::detail {

class VizletMessageHeightCache {
public:
    explicit VizletMessageHeightCache(std::shared_ptr<ORVOVantorUserStore> userStore);

    static std::string uniqueTemplateKeyForVizletMessage(const ORVOVizletMessage& message);
    static std::string uniqueMessageKeyForVizletMessage(const ORVOVizletMessage& message);
    std::string uniqueHeightkeyForVizletMessage(const ORVOVizletMessage& message) const;

    std::optional<double> cachedHeightForVizletMessage(const ORVOVizletMessage& message) const;
    void setCachedHeight(double height, const ORVOVizletMessage& message);

    std::optional<std::string> currentVizletStateForMessage(const ORVOVizletMessage& message) const;
    void setCurrentVizletState(const std::optional<std::string>& state, const ORVOVizletMessage& message);

    // The message's Vizlet data on its remembered state (the default state without one).
    std::shared_ptr<ORVOVizletData> vizletDataWithCurrentStateFromMessage(const ORVOVizletMessage& message) const;

    // Merges the heights into the user store, keeping only entries whose key
    // begins with one of the message keys, and writes the store.
    void persistVizletMessageItemsHeight(const std::unordered_set<std::string>& storedMessageKeys);
    // The message keys of every message of every Vizlet message entity of
    // the context's store (run on the context's queue).
    static std::unordered_set<std::string> storedMessageKeys(const platform::ManagedObjectContextPtr& MOC);

    const platform::Dictionary& heightPerMessage() const { return heightPerMessage_; }
    const platform::Dictionary& vizletStatePerMessage() const { return vizletStatePerMessage_; }

private:
    std::shared_ptr<ORVOVantorUserStore> userStore_;
    platform::Dictionary heightPerMessage_;
    platform::Dictionary vizletStatePerMessage_;
};

// Whether `key` begins with one of the keys (the lengths present among them
// are tried, so a key set of any size costs a few hash look-ups per entry).
class MessageKeyPrefixes {
public:
    explicit MessageKeyPrefixes(const std::unordered_set<std::string>& keys);
    bool matches(const std::string& key) const;

private:
    const std::unordered_set<std::string>& keys_;
    std::vector<std::size_t> lengths_;
};

}  // namespace orvo::detail
