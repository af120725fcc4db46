// ByteBudgetCache: a memory cache keyed by text that holds at most a budget
// of bytes (each value's cost given by the caller) and lets the least
// recently used entries go first. A value costing more than the whole budget
// is not kept. Safe to use from several threads.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/core/ThreadAnnotations.h"

namespace orvo::images::detail {

template <class V>
class ByteBudgetCache {
public:
    using Cost = std::function<std::size_t(const V&)>;

    ByteBudgetCache(std::size_t budget, Cost cost) : budget_(budget), cost_(std::move(cost)) {}

    std::optional<V> get(const std::string& key) {
        platform::MutexLock lock(mutex_);
        auto it = index_.find(key);
        if (it == index_.end()) return std::nullopt;
        entries_.splice(entries_.begin(), entries_, it->second);
        return it->second->value;
    }

    void set(const std::string& key, V value) {
        std::size_t cost = cost_(value);
        platform::MutexLock lock(mutex_);
        eraseLocked(key);
        if (cost > budget_) return;
        entries_.push_front(Entry{key, std::move(value), cost});
        index_[key] = entries_.begin();
        total_ += cost;
        while (total_ > budget_ && !entries_.empty()) eraseLocked(entries_.back().key);
    }

    // Keeps the value unless the key already has one, and hands back the
    // value the key has afterwards (the given one when it was not kept for
    // its cost).
    V insertIfAbsent(const std::string& key, V value) {
        std::size_t cost = cost_(value);
        platform::MutexLock lock(mutex_);
        if (auto it = index_.find(key); it != index_.end()) {
            entries_.splice(entries_.begin(), entries_, it->second);
            return it->second->value;
        }
        if (cost > budget_) return value;
        entries_.push_front(Entry{key, value, cost});
        index_[key] = entries_.begin();
        total_ += cost;
        while (total_ > budget_ && entries_.size() > 1) eraseLocked(entries_.back().key);
        return value;
    }

    void remove(const std::string& key) {
        platform::MutexLock lock(mutex_);
        eraseLocked(key);
    }

    void removeAll() {
        platform::MutexLock lock(mutex_);
        entries_.clear();
        index_.clear();
        total_ = 0;
    }

    std::size_t totalCost() const {
        platform::MutexLock lock(mutex_);
        return total_;
    }
    std::size_t count() const {
        platform::MutexLock lock(mutex_);
        return entries_.size();
    }
    std::size_t budget() const { return budget_; }

private:
    struct Entry {
        std::string key;
        V value;
        std::size_t cost;
    };

    void eraseLocked(const std::string& key) CS_REQUIRES(mutex_) {
        auto it = index_.find(key);
        if (it == index_.end()) return;
        total_ -= it->second->cost;
        entries_.erase(it->second);
        index_.erase(it);
    }

    mutable platform::Mutex mutex_;
    const std::size_t budget_;
    Cost cost_;
    std::list<Entry> entries_ CS_GUARDED_BY(mutex_);
    std::unordered_map<std::string, typename std::list<Entry>::iterator> index_ CS_GUARDED_BY(mutex_);
    std::size_t total_ CS_GUARDED_BY(mutex_) = 0;
};

}  // namespace orvo::images::detail
