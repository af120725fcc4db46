// DAXOHostnameResolver: resolves a host name to its address texts on a
// background queue.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"

CARDSERVICES_API_BEGIN

extern const char* const DAXOHostnameResoverErrorDomain;  // spelled so, as peers and stored errors have it
// User-info keys of a failed resolution (code 1).
extern const char* const DAXOHostnameResolverStreamErrorDomainKey;  // "StreamErrorDomain"
extern const char* const DAXOHostnameResolverStreamErrorCodeKey;    // "StreamErrorCode"

class DAXOHostnameResolver {
public:
    using Completion = std::function<void(platform::ErrorPtr error, std::optional<std::vector<std::string>> addresses)>;

    // Resolves on a background queue and calls the completion there. Errors:
    // code 0 when the name is unusable (empty, too long, or holding a NUL),
    // code 1 when resolution fails, with the resolver's error under the two
    // user-info keys (domain 12, the name-resolution domain, and the code).
    void resolveHostname(const std::string& hostname, Completion completion) const;

    // The same, synchronously on the caller's thread.
    static void resolveNow(const std::string& hostname, const Completion& completion);
};

CARDSERVICES_API_END
