#include "door/transport/WDXHostnameCache.h"

#include <mutex>

#include "foundation/WDXLog.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/BindWeak.h"
#include "platform/storage/UserDefaults.h"

using platform::Value;

namespace {
// One lock for every cache object: they all share the one defaults entry.
platform::Mutex& entryMutex() {
    static platform::Mutex m;
    return m;
}

// The entry is read and written only through these, under entryMutex(), so
// that one read-change-write of it never interleaves with another.
std::optional<platform::Dictionary> readEntry(platform::UserDefaults& defaults) CS_REQUIRES(entryMutex()) {
    return defaults.dictionaryForKey(WDXHostnameCache::kDefaultsKey);
}

void writeEntry(platform::UserDefaults& defaults, platform::Dictionary entry) CS_REQUIRES(entryMutex()) {
    defaults.setObject(Value(std::move(entry)), WDXHostnameCache::kDefaultsKey);
}
}  // namespace

std::shared_ptr<WDXHostnameCache> WDXHostnameCache::create(std::shared_ptr<platform::UserDefaults> defaults) {
    if (!defaults) defaults = platform::UserDefaults::standardUserDefaults();
    return std::shared_ptr<WDXHostnameCache>(new WDXHostnameCache(std::move(defaults)));
}

std::optional<std::string> WDXHostnameCache::cachedAddressForHostname(const std::string& hostname) {
    // Read what is stored before the refresh starts, so the answer is always
    // the entry as it stood at the call and the refresh serves the next one.
    std::optional<std::string> cached;
    {
        platform::MutexLock lock(entryMutex());
        if (auto stored = readEntry(*defaults_)) {
            if (const auto* s = stored->get(hostname).asString()) cached = *s;
        }
    }
    resolver_.resolveHostname(
        hostname, platform::bindWeak(weak_from_this(), [hostname](WDXHostnameCache& self, platform::ErrorPtr error,
                                                                  std::optional<std::vector<std::string>> addresses) {
            self.handleResolution(hostname, error, addresses);
        }));
    return cached;
}

void WDXHostnameCache::handleResolution(const std::string& hostname, const platform::ErrorPtr& error,
                                        const std::optional<std::vector<std::string>>& addresses) {
    if (error) {
        WDXLogWarn("Error fetching addresses for %@: %@", hostname, error);
        return;
    }
    if (!addresses || addresses->empty()) {
        WDXLogVerbose("No error but no addresses returned for %@", hostname);
        return;
    }
    platform::Array list(addresses->begin(), addresses->end());
    WDXLogVerbose("Fetched addresses for %@: %@", hostname, Value(std::move(list)));
    std::optional<std::string> ipv4;
    for (const auto& a : *addresses) {
        if (a.find(':') == std::string::npos) {
            ipv4 = a;
            break;
        }
    }
    saveAddress(ipv4, hostname);
}

void WDXHostnameCache::saveAddress(const std::optional<std::string>& address, const std::string& hostname) {
    platform::MutexLock lock(entryMutex());
    platform::Dictionary d = readEntry(*defaults_).value_or(platform::Dictionary{});
    if (address) {
        d.set(hostname, Value(*address));
    } else {
        d.remove(hostname);
    }
    writeEntry(*defaults_, std::move(d));
}
