// WDXHostnameCache: the last IPv4 address each host name resolved to, kept in
// user defaults under "WDXHostnameCache", so the socket can dial an address
// when name resolution fails at that moment.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "door/transport/DAXOHostnameResolver.h"

CARDSERVICES_API_BEGIN

namespace platform {
class UserDefaults;
}

class WDXHostnameCache : public std::enable_shared_from_this<WDXHostnameCache> {
public:
    static constexpr const char* kDefaultsKey = "WDXHostnameCache";

    // Uses the standard user defaults unless others are given.
    static std::shared_ptr<WDXHostnameCache> create(std::shared_ptr<platform::UserDefaults> defaults = nullptr);

    // What the store holds for the host now; starts a background refresh of
    // the entry that serves the next call.
    std::optional<std::string> cachedAddressForHostname(const std::string& hostname);
    // Writes the entry; nullopt removes it. Serialised, so concurrent refreshes
    // of different hosts never lose each other's entries.
    void saveAddress(const std::optional<std::string>& address, const std::string& hostname);

    const DAXOHostnameResolver& resolver() const { return resolver_; }

    // The refresh's completion: keeps the first IPv4 address of a successful
    // resolution (removing the entry when there is none), keeps the entry on
    // an error or an empty answer.
    void handleResolution(const std::string& hostname, const platform::ErrorPtr& error,
                          const std::optional<std::vector<std::string>>& addresses);

private:
    explicit WDXHostnameCache(std::shared_ptr<platform::UserDefaults> defaults) : defaults_(std::move(defaults)) {}

    std::shared_ptr<platform::UserDefaults> defaults_;
    DAXOHostnameResolver resolver_;
};

CARDSERVICES_API_END
