/*
 * Remembers measured heights and the current state of messages in two dictionaries keyed by text
 * made from the message. Heights start from the user store, change only in memory, and go back
 * when persistVizletMessageItemsHeight is called. The remembered state is part of the height key,
 * so set it before reading or recording a height for that state.
 */
#include "vizlets/render/detail/VizletMessageHeightCache.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "platform/storage/FetchRequest.h"
#include "vizlets/data/ORVOVizletMessageQuery.h"

using platform::Value;

namespace orvo::detail {

VizletMessageHeightCache::VizletMessageHeightCache(std::shared_ptr<ORVOVantorUserStore> userStore)
    : userStore_(std::move(userStore)) {
    // Without a store the cache starts empty and still works in memory; persisting then does
    // nothing.
    if (userStore_) heightPerMessage_ = userStore_->inboxItemsHeight();
}

std::string VizletMessageHeightCache::uniqueTemplateKeyForVizletMessage(const ORVOVizletMessage& message) {
    return message.templateID().value_or("") + "-" + message.templateVersion().value_or("");
}

std::string VizletMessageHeightCache::uniqueMessageKeyForVizletMessage(const ORVOVizletMessage& message) {
    // The update time is part of the key, so a message with a new one finds neither its old height
    // nor its old state.
    return message.messageID().value_or("") + "-" + message.lastUpdateTime().value_or("") + "-" +
           uniqueTemplateKeyForVizletMessage(message);
}

std::string VizletMessageHeightCache::uniqueHeightkeyForVizletMessage(const ORVOVizletMessage& message) const {
    std::string key = uniqueMessageKeyForVizletMessage(message);
    // The state has to come last: saving recognises an entry by the message key it begins with.
    // Message key "7-100-card-2" in state "open" gives "7-100-card-2open".
    if (auto state = currentVizletStateForMessage(message)) key += *state;
    return key;
}

std::optional<double> VizletMessageHeightCache::cachedHeightForVizletMessage(const ORVOVizletMessage& message) const {
    const Value* height = heightPerMessage_.find(uniqueHeightkeyForVizletMessage(message));
    // The dictionary is seeded from stored data, so a value that is not a number counts as not
    // measured.
    if (!height || !height->isNumber()) return std::nullopt;
    return height->doubleValue();
}

void VizletMessageHeightCache::setCachedHeight(double height, const ORVOVizletMessage& message) {
    heightPerMessage_.set(uniqueHeightkeyForVizletMessage(message), Value(height));
}

std::optional<std::string> VizletMessageHeightCache::currentVizletStateForMessage(
    const ORVOVizletMessage& message) const {
    const Value* state = vizletStatePerMessage_.find(uniqueMessageKeyForVizletMessage(message));
    if (!state || !state->isString()) return std::nullopt;
    return state->stringRef();
}

void VizletMessageHeightCache::setCurrentVizletState(const std::optional<std::string>& state,
                                                     const ORVOVizletMessage& message) {
    // Heights recorded under the previous state stay in place and are found again when that state
    // returns.
    vizletStatePerMessage_.set(uniqueMessageKeyForVizletMessage(message), state ? Value(*state) : Value());
}

std::shared_ptr<ORVOVizletData> VizletMessageHeightCache::vizletDataWithCurrentStateFromMessage(
    const ORVOVizletMessage& message) const {
    auto data = message.vizletData();
    if (data) data->setCurrentState(currentVizletStateForMessage(message));
    return data;
}

void VizletMessageHeightCache::persistVizletMessageItemsHeight(
    const std::unordered_set<std::string>& storedMessageKeys) {
    if (!userStore_) return;
    // The matcher refers to the caller's set and the lambda to the matcher, so the predicate is
    // valid only during this call. An empty set matches no entry at all.
    MessageKeyPrefixes prefixes(storedMessageKeys);
    userStore_->updateVizletItemsHeight(heightPerMessage_,
                                        [&](const std::string& key) { return prefixes.matches(key); });
}

std::unordered_set<std::string> VizletMessageHeightCache::storedMessageKeys(
    const platform::ManagedObjectContextPtr& MOC) {
    std::unordered_set<std::string> keys;
    if (!MOC) return keys;
    for (const auto& entity : MOC->store()->model().entities()) {
        if (!entity || !isVizletMessageEntity(*entity)) continue;
        auto objects = MOC->executeFetchRequest(platform::FetchRequest(entity->name()));
        if (!objects) continue;
        // Other object types are passed over, and the set keeps one key for a message fetched
        // under several entities.
        for (const auto& object : *objects)
            if (auto message = std::dynamic_pointer_cast<ORVOVizletMessage>(object))
                keys.insert(uniqueMessageKeyForVizletMessage(*message));
    }
    return keys;
}

MessageKeyPrefixes::MessageKeyPrefixes(const std::unordered_set<std::string>& keys) : keys_(keys) {
    // The ordered set drops repeated lengths and sorts the rest ascending, which the early exit in
    // matches relies on.
    std::set<std::size_t> lengths;
    for (const auto& key : keys) lengths.insert(key.size());
    lengths_.assign(lengths.begin(), lengths.end());
}

bool MessageKeyPrefixes::matches(const std::string& key) const {
    for (std::size_t length : lengths_) {
        // With lengths 10 and 12, an 11-character key is tried at 10 and given up at 12, as later
        // lengths are longer still. A length equal to the key's own is tried too, which covers
        // entries without a state.
        if (length > key.size()) break;
        if (keys_.count(key.substr(0, length))) return true;
    }
    return false;
}

}  // namespace orvo::detail
