/*
 * Turns a host name into numeric address texts with the system resolver. resolveHostname() queues
 * the work and resolveNow() does it, blocking its thread until the resolver answers. A completion
 * that is set is called once on each path, with either an error or a list.
 */
#include "door/transport/DAXOHostnameResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "platform/dispatch/OperationQueue.h"

const char* const DAXOHostnameResoverErrorDomain = "DAXOHostnameResoverErrorDomain";
const char* const DAXOHostnameResolverStreamErrorDomainKey = "StreamErrorDomain";
const char* const DAXOHostnameResolverStreamErrorCodeKey = "StreamErrorCode";

namespace {

// The name-resolution error domain, as the platform's stream errors number it.
constexpr long kNetDBErrorDomain = 12;

std::shared_ptr<platform::OperationQueue> backgroundQueue() {
    static auto queue = [] {
        auto q = platform::OperationQueue::create("DAXOHostnameResolver");
        // Lookups block their thread, so up to four run side by side and one slow name does not
        // hold up the others.
        q->setMaxConcurrentOperationCount(4);
        return q;
    }();
    return queue;
}

}  // namespace

void DAXOHostnameResolver::resolveNow(const std::string& hostname, const Completion& completion) {
    if (!completion) return;
    // A name of 253 characters passes, one of 254 does not. An embedded NUL would cut the name
    // short at c_str() and resolve a different host.
    if (hostname.empty() || hostname.size() > 253 || hostname.find('\0') != std::string::npos) {
        completion(platform::Error::make(DAXOHostnameResoverErrorDomain, 0), std::nullopt);
        return;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    int rc = ::getaddrinfo(hostname.c_str(), nullptr, &hints, &result);
    if (rc != 0) {
        platform::Dictionary info;
        info.set(DAXOHostnameResolverStreamErrorDomainKey, platform::Value(kNetDBErrorDomain));
        info.set(DAXOHostnameResolverStreamErrorCodeKey, platform::Value(rc));
        completion(platform::Error::make(DAXOHostnameResoverErrorDomain, 1, platform::Value(std::move(info))),
                   std::nullopt);
        return;
    }
    std::vector<std::string> addresses;
    for (addrinfo* a = result; a; a = a->ai_next) {
        char buf[INET6_ADDRSTRLEN] = {};
        if (a->ai_family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(a->ai_addr);
            // An address that cannot be written as text is skipped, so the list may be empty
            // although the error is null.
            if (::inet_ntop(AF_INET, &in->sin_addr, buf, INET_ADDRSTRLEN)) addresses.emplace_back(buf);
        } else if (a->ai_family == AF_INET6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(a->ai_addr);
            if (::inet_ntop(AF_INET6, &in6->sin6_addr, buf, INET6_ADDRSTRLEN)) addresses.emplace_back(buf);
        }
    }
    ::freeaddrinfo(result);
    completion(nullptr, std::move(addresses));
}

void DAXOHostnameResolver::resolveHostname(const std::string& hostname, Completion completion) const {
    // The operation owns copies of its inputs and does not capture this, so the resolver object
    // may be gone before it runs.
    backgroundQueue()->addOperation(
        [hostname, completion = std::move(completion)] { resolveNow(hostname, completion); });
}
