/*
 * Keeps one process-wide set of pinned hosts and judges a server's certificate chain against it.
 * configure() checks the whole configuration into a local map and then publishes it as an
 * immutable validator; callers fetch that through shared() and use it without a lock. For a
 * challenge, the host name selects the pins, then the chain's verification result and its key
 * hashes decide between going on, default handling and cancelling. The mutex in Library guards
 * only the validator and logger pointers, and messages are logged after it is released.
 */
#include "platform/net/PinningValidator.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/core/Base64.h"
#include "platform/core/Format.h"
#include "platform/core/ThreadAnnotations.h"

namespace platform {

namespace {

struct Library {
    platform::Mutex mutex;
    std::shared_ptr<const PinningValidator> validator CS_GUARDED_BY(mutex);
    std::shared_ptr<const PinningValidator::Logger> logger CS_GUARDED_BY(mutex);
};

// Allocated once and never freed, so it stays usable while static objects are destroyed at exit.
Library& library() {
    static Library* l = new Library();
    return *l;
}

void log(const std::string& message) {
    std::shared_ptr<const PinningValidator::Logger> logger;
    {
        platform::MutexLock lock(library().mutex);
        // The shared pointer keeps the logger alive if another thread replaces it during the call.
        // Calling it outside the lock lets a logger use the library's own functions, which take
        // the same mutex.
        logger = library().logger;
    }
    if (logger && *logger) (*logger)(message);
}

// Gives configured domains and looked-up hosts one spelling: "API.Example.com." becomes
// "api.example.com" and "[::1]" becomes "::1". Only one trailing dot is dropped, and "." becomes
// empty, which configure() refuses.
std::string normalizedHost(std::string host) {
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!host.empty() && host.back() == '.') host.pop_back();
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host;
}

bool refuse(ErrorPtr* error, const std::string& reason) {
    setError(error, Error::withDescription(kPinningConfigurationErrorDomain, 1, reason));
    log("Pinning configuration refused: " + reason);
    return false;
}

}  // namespace

// Each check happens before the lock is taken, so a refusal leaves the shared state untouched. A
// malformed configuration therefore gives code 1 even when one is already in place; a well-formed
// second one gives code 2. An empty "pinnedDomains" is accepted and pins no host.
bool PinningValidator::configure(const Value& configuration, ErrorPtr* error) {
    const Dictionary* top = configuration.asDictionary();
    if (!top) return refuse(error, "the configuration is not a dictionary");
    for (const auto& [key, value] : *top) {
        if (key != "pinnedDomains") return refuse(error, "unknown key \"" + key + "\"");
    }
    const Dictionary* domains = top->get("pinnedDomains").asDictionary();
    if (!domains) return refuse(error, "\"pinnedDomains\" is missing or not a dictionary");
    std::map<std::string, DomainPins> parsed;
    for (const auto& [domain, entryValue] : *domains) {
        std::string host = normalizedHost(domain);
        if (host.empty()) return refuse(error, "a pinned domain is empty");
        // Compared after normalizing, so "Example.com" and "example.com." count as the same
        // domain.
        if (parsed.count(host)) return refuse(error, "the domain \"" + host + "\" is listed twice");
        const Dictionary* entry = entryValue.asDictionary();
        if (!entry) return refuse(error, "the entry of \"" + host + "\" is not a dictionary");
        DomainPins pins;
        for (const auto& [key, value] : *entry) {
            if (key == "publicKeyHashes") {
                const Array* hashes = value.asArray();
                if (!hashes || hashes->empty())
                    return refuse(error, "\"publicKeyHashes\" of \"" + host + "\" is not a non-empty array");
                for (const auto& h : *hashes) {
                    const std::string* text = h.asString();
                    auto bytes = text ? base64Decode(*text) : std::nullopt;
                    // A SHA-256 digest is 32 bytes long; a value of another length could never
                    // match a certificate's hash.
                    if (!bytes || bytes->size() != 32)
                        return refuse(error, "a hash of \"" + host + "\" is not the base64 text of 32 bytes");
                    pins.publicKeyHashes.push_back(std::move(*bytes));
                }
            } else if (key == "includeSubdomains") {
                if (!value.isBool()) return refuse(error, "\"includeSubdomains\" of \"" + host + "\" is not a boolean");
                pins.includeSubdomains = value.boolValue();
            } else {
                return refuse(error, "unknown key \"" + key + "\" in the entry of \"" + host + "\"");
            }
        }
        // Catches an entry without the key at all; an empty array was already refused above.
        if (pins.publicKeyHashes.empty()) return refuse(error, "\"" + host + "\" has no \"publicKeyHashes\"");
        parsed.emplace(std::move(host), std::move(pins));
    }
    {
        platform::MutexLock lock(library().mutex);
        // Checked and set under one lock, so of two threads configuring at once only one succeeds.
        if (library().validator) {
            setError(error, Error::withDescription(kPinningConfigurationErrorDomain, 2, "already configured"));
            return false;
        }
        library().validator = std::make_shared<const PinningValidator>(std::move(parsed));
    }
    log(format("Pinning configured for %lu domains", static_cast<unsigned long>(domains->size())));
    return true;
}

bool PinningValidator::isConfigured() { return shared() != nullptr; }

// Validators already obtained from shared() stay alive and keep judging by the old pins.
void PinningValidator::reset() {
    platform::MutexLock lock(library().mutex);
    library().validator.reset();
}

void PinningValidator::setLogger(Logger logger) {
    auto shared = logger ? std::make_shared<const Logger>(std::move(logger)) : nullptr;
    platform::MutexLock lock(library().mutex);
    library().logger = std::move(shared);
}

std::shared_ptr<const PinningValidator> PinningValidator::shared() {
    platform::MutexLock lock(library().mutex);
    return library().validator;
}

// An exact entry wins whether or not it includes subdomains. The result points into domains_, so
// it must not outlive this validator.
const PinningValidator::DomainPins* PinningValidator::pinsForHost(const std::string& hostname) const {
    std::string host = normalizedHost(hostname);
    if (auto it = domains_.find(host); it != domains_.end()) return &it->second;
    const DomainPins* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& [domain, pins] : domains_) {
        // The host must have room for the dot and at least one character before it: for
        // "example.com" (11) that means 13 or more.
        if (!pins.includeSubdomains || host.size() <= domain.size() + 1) continue;
        if (host.compare(host.size() - domain.size(), domain.size(), domain) != 0) continue;
        // Requires a label boundary: "badexample.com" ends with "example.com", but the character
        // before it is "d", so it does not match.
        if (host[host.size() - domain.size() - 1] != '.') continue;
        // The longest match is the closest parent: for "v1.api.example.com", "api.example.com"
        // (15) beats "example.com" (11) when both include subdomains.
        if (domain.size() > bestLength) {
            best = &pins;
            bestLength = domain.size();
        }
    }
    return best;
}

PinningValidator::TrustDecision PinningValidator::evaluateTrust(const ServerTrust& trust,
                                                                const std::string& hostname) const {
    const DomainPins* pins = pinsForHost(hostname);
    if (!pins) return TrustDecision::HostNotPinned;
    // Comes before the hash comparison, so a matching pin cannot make up for a chain that failed
    // verification.
    if (!trust.isChainVerified()) {
        log("Pin validation failed for " + hostname + ": the certificate chain did not pass validation");
        return TrustDecision::Block;
    }
    for (const auto& hash : trust.publicKeySHA256s()) {
        // An empty hash stands for a certificate whose key could not be hashed, and must not count
        // as a match.
        if (hash.empty()) continue;
        if (std::find(pins->publicKeyHashes.begin(), pins->publicKeyHashes.end(), hash) != pins->publicKeyHashes.end())
            return TrustDecision::Allow;
    }
    log("Pin validation failed for " + hostname + ": no certificate of the chain carries a pinned key");
    return TrustDecision::Block;
}

bool PinningValidator::handleChallenge(
    const AuthenticationChallenge& challenge,
    const std::function<void(ChallengeDisposition, URLCredentialPtr)>& completion) const {
    // False tells the caller that the completion was not called and the challenge is still
    // unanswered.
    if (challenge.authenticationMethod != kAuthenticationMethodServerTrust || !challenge.serverTrust) return false;
    switch (evaluateTrust(*challenge.serverTrust, challenge.host)) {
        case TrustDecision::Allow:
            completion(ChallengeDisposition::UseCredential, URLCredential::forTrust(challenge.serverTrust));
            break;
        case TrustDecision::Block:
            completion(ChallengeDisposition::CancelAuthenticationChallenge, nullptr);
            break;
        case TrustDecision::HostNotPinned:
            completion(ChallengeDisposition::PerformDefaultHandling, nullptr);
            break;
    }
    return true;
}

}  // namespace platform
