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

namespace orvo::images::detail {

template <class V>
class ByteBudgetCache {
public:
    using Cost = std::function<std::size_t(const V&)>;

    ByteBudgetCache(std::size_t budget, Cost cost) : budget_(budget), cost_(std::move(cost)) {}

    std::optional<V> get(const std::string& key) {
        std::lock_guard lock(mutex_);
        auto it = index_.find(key);
        if (it == index_.end()) return std::nullopt;
        entries_.splice(entries_.begin(), entries_, it->second);
        return it->second->value;
    }

    void set(const std::string& key, V value) {
        std::size_t cost = cost_(value);
        std::lock_guard lock(mutex_);
        eraseLocked(key);
        if (cost > budget_) return;
        entries_.push_front(Entry{key, std::move(value), cost});
        index_[key] = entries_.begin();
        total_ += cost;
        while (total_ > budget_ && !entries_.empty()) eraseLocked(entries_.back().key);
    }

    void remove(const std::string& key) {
        std::lock_guard lock(mutex_);
        eraseLocked(key);
    }

    void removeAll() {
        std::lock_guard lock(mutex_);
        entries_.clear();
        index_.clear();
        total_ = 0;
    }

    std::size_t totalCost() const {
        std::lock_guard lock(mutex_);
        return total_;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }
    std::size_t budget() const { return budget_; }

private:
    struct Entry {
        std::string key;
        V value;
        std::size_t cost;
    };

    void eraseLocked(const std::string& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return;
        total_ -= it->second->cost;
        entries_.erase(it->second);
        index_.erase(it);
    }

    mutable std::mutex mutex_;
    const std::size_t budget_;
    Cost cost_;
    std::list<Entry> entries_;
    std::unordered_map<std::string, typename std::list<Entry>::iterator> index_;
    std::size_t total_ = 0;
};

}  // namespace orvo::images::detail
