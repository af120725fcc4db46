/*
 * Keeps one item in memory as a map from type to bytes. The text, URL and PNG accessors funnel
 * into dataForType() and setData(), and setData() into setItem(), so the lock is taken once, at
 * the end of each path. Readers get copies.
 */
#include "platform/device/Pasteboard.h"
#include "platform/core/ThreadAnnotations.h"

namespace platform {

namespace {
std::optional<std::string> asText(const std::optional<Bytes>& b) {
    // A missing representation stays nullopt, while an empty one becomes an empty string. The
    // bytes are not checked as UTF-8.
    if (!b) return std::nullopt;
    return std::string(b->begin(), b->end());
}
}  // namespace

Pasteboard& Pasteboard::general() {
    static Pasteboard pasteboard;
    return pasteboard;
}

std::optional<std::string> Pasteboard::string() const { return asText(dataForType(kTypeText)); }
void Pasteboard::setString(const std::string& text) { setData(Bytes(text.begin(), text.end()), kTypeText); }
std::optional<std::string> Pasteboard::url() const { return asText(dataForType(kTypeUrl)); }
void Pasteboard::setUrl(const std::string& url) { setData(Bytes(url.begin(), url.end()), kTypeUrl); }
std::optional<Bytes> Pasteboard::image() const { return dataForType(kTypePng); }
void Pasteboard::setImage(const Bytes& png) { setData(png, kTypePng); }

std::optional<Bytes> Pasteboard::dataForType(const std::string& type) const {
    platform::MutexLock lock(mutex_);
    auto it = item_.find(type);
    if (it == item_.end()) return std::nullopt;
    return it->second;
}

// The whole item goes: setString() followed by setUrl() leaves only the URL, and string() then
// returns nullopt.
void Pasteboard::setData(const Bytes& data, const std::string& type) { setItem({{type, data}}); }

void Pasteboard::setItem(std::map<std::string, Bytes> representations) {
    platform::MutexLock lock(mutex_);
    item_ = std::move(representations);
    // Rises even when the new content equals the old.
    ++changeCount_;
}

std::vector<std::string> Pasteboard::types() const {
    platform::MutexLock lock(mutex_);
    std::vector<std::string> out;
    // The map yields the types sorted by name, not in the order given.
    for (const auto& [type, data] : item_) out.push_back(type);
    return out;
}

bool Pasteboard::hasStrings() const {
    platform::MutexLock lock(mutex_);
    return item_.count(kTypeText) > 0;
}

void Pasteboard::clear() {
    platform::MutexLock lock(mutex_);
    item_.clear();
    ++changeCount_;
}

std::int64_t Pasteboard::changeCount() const {
    platform::MutexLock lock(mutex_);
    return changeCount_;
}

}  // namespace platform
