// Certificate pinning: the configuration format, host matching, the
// security provider's decisions, and pinning on real TLS connections to the
// card sandbox, whose certificates and pins openssl made.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>

#include "cards/ORVOCertificateSecurityProvider.h"
#include "cards/ORVOHTTPSessionClient.h"
#include "cards/ORVOPinningConfigurator.h"
#include "cards/support/CardSandbox.h"
#include "foundation/ORVOPayloads.h"
#include "platform/core/Base64.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/net/PinningValidator.h"
#include "support/LogCapture.h"

namespace certificate_pinning_test {

using platform::ErrorPtr;
using platform::Value;

namespace {

// The smallest client the tests can instantiate: it inherits the constructors and fills in an
// identifier and an absent session token. It adds no trust handling of its own, so how a
// connection is judged comes from the base class and the delegate it holds.
class PinnedClient : public ORVOHTTPSessionClient {
public:
    using ORVOHTTPSessionClient::ORVOHTTPSessionClient;
    std::string clientIdentifier() const override { return "PinnedClient"; }
    std::optional<std::string> sessionAuthToken() const override { return std::nullopt; }
};

// Builds a configuration of the shape {"pinnedDomains": {host: {"publicKeyHashes": [pins]}}},
// keeping the pins in the order given. It does not set includeSubdomains, so tests that need
// parent matching must build their dictionary by hand.
Value pinsFor(std::initializer_list<std::pair<std::string, std::vector<std::string>>> domains) {
    platform::Dictionary pinned;
    for (const auto& [host, pins] : domains) {
        platform::Array hashes;
        for (const auto& p : pins) hashes.emplace_back(p);
        pinned.set(host, Value(platform::Dictionary{{"publicKeyHashes", Value(std::move(hashes))}}));
    }
    return Value(platform::Dictionary{{"pinnedDomains", Value(std::move(pinned))}});
}

// Reads the first certificate of a PEM file and returns its DER bytes. A file that cannot be
// opened, parsed or encoded gives empty bytes instead of an error, so callers have to check for
// empty before they hash the result or put it in a chain.
platform::Bytes certificateDER(const std::string& pemFile) {
    platform::Bytes out;
    FILE* f = std::fopen(pemFile.c_str(), "r");
    if (!f) return out;
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    // Closing before the null check covers both the parsed and the unparsed case with one call.
    std::fclose(f);
    if (!cert) return out;
    // With a null pointer passed in, i2d_X509 allocates the buffer itself and returns its length,
    // or a negative number on failure. The buffer then belongs to this function and must go back
    // through OPENSSL_free, which accepts null when nothing was allocated.
    unsigned char* der = nullptr;
    int n = i2d_X509(cert, &der);
    if (n > 0) out.assign(der, der + n);
    OPENSSL_free(der);
    X509_free(cert);
    return out;
}

std::string base64Of(const platform::Bytes& b) { return platform::base64Encode(b); }

// The validator, the shared provider and the default client configuration are process-wide, and
// the first two keep what they were first given. The fixture therefore clears them around each
// test; without that, a test's own configure or setup call would be refused or ignored because of
// an earlier test.
class PinningTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::PinningValidator::reset();
        ORVOCertificateSecurityProvider::resetSharedProvider();
    }
    void TearDown() override {
        platform::PinningValidator::reset();
        ORVOCertificateSecurityProvider::resetSharedProvider();
        // This fixture's own tests leave the default configuration alone, but LivePinningTest
        // replaces it in SetUp and relies on this inherited TearDown to undo that.
        platform::HTTPClientConfiguration::setDefaultConfiguration({});
    }
};

TEST_F(PinningTest, AConfigurationThatDoesNotCheckOutIsRefusedAndPinsNothing) {
    // 32 bytes is the length of a SHA-256 digest, so this hash is well formed. Cases that use it
    // must be refused for their other flaw.
    const std::string good = platform::base64Encode(platform::Bytes(32, 7));
    // Wraps the hashes in an entry for host "h". The optional extra key is spelt
    // "includeSubdomain", without the final s, on purpose: an unknown key has to be refused, since
    // silently dropping it would leave subdomains unpinned.
    auto entry = [](Value hashes, std::optional<Value> extraKey = std::nullopt) {
        platform::Dictionary e{{"publicKeyHashes", std::move(hashes)}};
        if (extraKey) e.set("includeSubdomain", *extraKey);
        return Value(platform::Dictionary{{"pinnedDomains", Value(platform::Dictionary{{"h", Value(e)}})}});
    };
    struct Case {
        std::string name;
        Value configuration;
    };
    // Each case breaks one rule. The 31-byte hash, for example, is valid base64 but one byte short
    // of a SHA-256 digest, so it tests the length check and not the decoding.
    const std::vector<Case> cases = {
        {"not a dictionary", Value(platform::Array{})},
        {"no pinnedDomains", Value(platform::Dictionary{})},
        {"an unknown top-level key",
         Value(platform::Dictionary{{"pinnedDomains", Value(platform::Dictionary{})}, {"swizzle", Value(true)}})},
        {"an entry that is not a dictionary",
         Value(platform::Dictionary{{"pinnedDomains", Value(platform::Dictionary{{"h", Value("x")}})}})},
        {"no hashes", entry(Value(platform::Array{}))},
        {"a hash that is not base64", entry(Value(platform::Array{Value("not base64!")}))},
        {"a hash of 31 bytes", entry(Value(platform::Array{Value(platform::base64Encode(platform::Bytes(31, 1)))}))},
        {"a misspelt key", entry(Value(platform::Array{Value(good)}), Value(true))},
        {"includeSubdomains that is not a boolean",
         Value(platform::Dictionary{
             {"pinnedDomains",
              Value(platform::Dictionary{
                  {"h", Value(platform::Dictionary{{"publicKeyHashes", Value(platform::Array{Value(good)})},
                                                   {"includeSubdomains", Value("yes")}})}})}})},
    };
    // There is no reset between cases. A case that was wrongly accepted would stay in force, which
    // is why isConfigured is checked each time, and why the good configuration further down can
    // still be the first one taken.
    for (const auto& c : cases) {
        ErrorPtr error;
        EXPECT_FALSE(platform::PinningValidator::configure(c.configuration, &error)) << c.name;
        EXPECT_TRUE(error) << c.name;
        EXPECT_FALSE(platform::PinningValidator::isConfigured()) << c.name;
    }

    // The configurator says why, in an ERROR line.
    cstest::LogCapture capture;
    EXPECT_FALSE(ORVOPinningConfigurator::configureWithConfig(entry(Value(platform::Array{})), false));
    // Asserted, not just expected, because the next line indexes the first error. Exactly one line
    // also means that a single failed call is not reported twice.
    ASSERT_EQ(capture.errors().size(), 1u);
    EXPECT_NE(capture.errors()[0].find("Failed to configure certificate pinning"), std::string::npos);

    // A good configuration is taken once; the first one stays.
    EXPECT_TRUE(ORVOPinningConfigurator::configureWithConfig(pinsFor({{"first", {good}}}), false));
    EXPECT_FALSE(ORVOPinningConfigurator::configureWithConfig(pinsFor({{"second", {good}}}), false));
    // Looking up both hosts shows that the refused second call neither replaced the first
    // configuration nor merged into it.
    auto validator = platform::PinningValidator::shared();
    ASSERT_TRUE(validator);
    EXPECT_TRUE(validator->pinsForHost("first"));
    EXPECT_FALSE(validator->pinsForHost("second"));
}

TEST_F(PinningTest, AHostTakesItsOwnEntryOrTheClosestParentThatIncludesSubdomains) {
    // Each hash is filled with a different byte, so the pin that comes back tells which entry was
    // chosen.
    const std::string a = platform::base64Encode(platform::Bytes(32, 1));
    const std::string b = platform::base64Encode(platform::Bytes(32, 2));
    const std::string c = platform::base64Encode(platform::Bytes(32, 3));
    // Only example.com includes its subdomains. The entry for api.example.com leaves the flag out,
    // so it covers that exact name and nothing below it.
    Value config(platform::Dictionary{
        {"pinnedDomains",
         Value(platform::Dictionary{
             {"example.com", Value(platform::Dictionary{{"publicKeyHashes", Value(platform::Array{Value(a)})},
                                                        {"includeSubdomains", Value(true)}})},
             {"api.example.com", Value(platform::Dictionary{{"publicKeyHashes", Value(platform::Array{Value(b)})}})},
             {"127.0.0.1", Value(platform::Dictionary{{"publicKeyHashes", Value(platform::Array{Value(c)})}})},
         })}});
    ASSERT_TRUE(platform::PinningValidator::configure(config));
    auto validator = platform::PinningValidator::shared();
    struct Case {
        std::string host;
        std::string pin;  // empty: not pinned
    };
    const std::vector<Case> cases = {
        {"example.com", a},
        {"EXAMPLE.com.", a},
        {"a.b.example.com", a},
        {"api.example.com", b},
        {"x.api.example.com", a},
        {"badexample.com", ""},
        {"com", ""},
        {"127.0.0.1", c},
        {"127.0.0.10", ""},
        {"localhost", ""},
    };
    for (const auto& k : cases) {
        // A null result means the host is not pinned, which is different from an entry that has no
        // hashes; the configuration check refuses those.
        const auto* pins = validator->pinsForHost(k.host);
        if (k.pin.empty()) {
            EXPECT_EQ(pins, nullptr) << k.host;
        } else {
            ASSERT_NE(pins, nullptr) << k.host;
            // Every entry here holds one hash, so the first is the whole list. It is kept as
            // decoded bytes and is encoded again for the comparison.
            EXPECT_EQ(base64Of(pins->publicKeyHashes.at(0)), k.pin) << k.host;
        }
    }
}

TEST_F(PinningTest, TheProviderJudgesTrustsOnlyOnTopOfTheStandardValidation) {
    const auto& certs = cardtest::sandboxCertificates();
    // The chains and pins below all come from these generated files, so the test stops here if
    // they were not made.
    ASSERT_FALSE(certs.folder.empty());
    auto server = certificateDER(certs.file("server.pem"));
    auto ca = certificateDER(certs.file("ca.pem"));
    ASSERT_FALSE(server.empty());
    // Our SPKI hash agrees with openssl's.
    EXPECT_EQ(base64Of(platform::ServerTrust::publicKeySHA256OfCertificate(server)), certs.serverPin);
    // The CA's hash is checked as well because a pin may name a key higher up in the chain, as the
    // live tests do.
    EXPECT_EQ(base64Of(platform::ServerTrust::publicKeySHA256OfCertificate(ca)), certs.caPin);

    // The two trusts carry the same chain, server certificate first and then the CA, and differ
    // only in the last argument, the outcome of the standard validation. Any difference between
    // their answers therefore comes from that flag.
    auto verified =
        std::make_shared<platform::ServerTrust>("127.0.0.1", 443, std::vector<platform::Bytes>{server, ca}, true);
    auto unverified =
        std::make_shared<platform::ServerTrust>("127.0.0.1", 443, std::vector<platform::Bytes>{server, ca}, false);
    ASSERT_TRUE(platform::PinningValidator::configure(
        pinsFor({{"127.0.0.1", {certs.serverPin}}, {"localhost", {certs.otherServerPin}}})));

    struct Case {
        std::string name;
        bool pinning;
        platform::ServerTrustPtr trust;
        std::string host;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"pinning off", false, verified, "localhost", true},
        {"pinning off, unverified chain", false, unverified, "127.0.0.1", false},
        {"pinned, matching", true, verified, "127.0.0.1", true},
        {"pinned, matching, unverified chain", true, unverified, "127.0.0.1", false},
        {"pinned, not matching", true, verified, "localhost", false},
        {"not pinned", true, verified, "elsewhere.test", true},
    };
    // The callback writes to locals of this iteration by reference, so it has to run before
    // handleTrust returns. The count checks that it ran, and that it ran once.
    for (const auto& c : cases) {
        ORVOCertificateSecurityProvider provider(c.pinning);
        int calls = 0;
        bool answer = false;
        provider.handleTrust(c.trust, c.host, [&](bool allow) {
            calls++;
            answer = allow;
        });
        EXPECT_EQ(calls, 1) << c.name;
        EXPECT_EQ(answer, c.allowed) << c.name;
    }

    // Challenges: default handling with pinning off; the validator's answer with it on.
    struct ChallengeCase {
        bool pinning;
        std::string host;
        platform::ChallengeDisposition disposition;
    };
    // An unpinned host is left to default handling here, where handleTrust answers with a plain
    // yes. With pinning off, even the wrongly pinned localhost gets default handling, because the
    // pins are not consulted.
    const std::vector<ChallengeCase> challenges = {
        {false, "localhost", platform::ChallengeDisposition::PerformDefaultHandling},
        {true, "127.0.0.1", platform::ChallengeDisposition::UseCredential},
        {true, "localhost", platform::ChallengeDisposition::CancelAuthenticationChallenge},
        {true, "elsewhere.test", platform::ChallengeDisposition::PerformDefaultHandling},
    };
    for (const auto& c : challenges) {
        ORVOCertificateSecurityProvider provider(c.pinning);
        platform::AuthenticationChallenge challenge;
        challenge.host = c.host;
        // Using the verified trust throughout means a cancelled challenge can only be due to the
        // pins.
        challenge.serverTrust = verified;
        int calls = 0;
        platform::ChallengeDisposition got{};
        provider.handleAuthenticationChallenge(challenge,
                                               [&](platform::ChallengeDisposition d, platform::URLCredentialPtr) {
                                                   calls++;
                                                   got = d;
                                               });
        EXPECT_EQ(calls, 1) << c.host;
        EXPECT_EQ(got, c.disposition) << c.host;
    }
}

TEST_F(PinningTest, TheSharedProviderExistsOnlyAfterSetup) {
    cstest::LogCapture capture;
    EXPECT_EQ(ORVOCertificateSecurityProvider::sharedProvider(), nullptr);
    EXPECT_TRUE(capture.hasMessage("ERROR", "Attempting to access shared provider before setting it up."));
    auto early = std::make_shared<PinnedClient>(platform::Url{"https://127.0.0.1/"}, "ua");
    // A client built before setup has no delegate, and so nothing that would check pins. Setup has
    // to come before the clients are created.
    EXPECT_EQ(early->delegate(), nullptr);

    ORVOCertificateSecurityProvider::setupSharedProviderWithCertPinningEnabled(true);
    ORVOCertificateSecurityProvider::setupSharedProviderWithCertPinningEnabled(false);  // changes nothing
    // Still enabled after the second call: the first setup wins until resetSharedProvider is
    // called, as the last lines of this test show.
    auto provider = ORVOCertificateSecurityProvider::sharedProvider();
    ASSERT_TRUE(provider);
    EXPECT_TRUE(provider->isCertPinningEnabled());
    auto late = std::make_shared<PinnedClient>(platform::Url{"https://127.0.0.1/"}, "ua");
    // The client's delegate is the shared provider object itself, so a later change to that
    // provider also reaches clients that already exist.
    EXPECT_EQ(late->delegate(), provider);

    ORVOCertificateSecurityProvider::resetSharedProvider();
    ORVOCertificateSecurityProvider::setupSharedProviderWithCertPinningEnabled(false);
    EXPECT_FALSE(ORVOCertificateSecurityProvider::sharedProvider()->isCertPinningEnabled());
}

// Live connections to the sandbox.
class LivePinningTest : public PinningTest {
protected:
    // The base SetUp runs first to clear the shared state. The sandbox's configuration is then
    // made the default, because the clients in these tests are given only a URL and an agent
    // string.
    void SetUp() override {
        PinningTest::SetUp();
        platform::HTTPClientConfiguration::setDefaultConfiguration(cardtest::CardSandbox::clientConfiguration());
    }

    // The initial values describe a request that never finished: no success and no error. Tests
    // that assert an error therefore also tell a refusal from a timeout.
    struct Result {
        bool succeeded = false;
        ErrorPtr error;
    };

    // A card request without credentials: the sandbox counts it when it arrives (and refuses it with 401).
    static Result fetch(ORVOBaseHTTPSessionClient& client) {
        // The callbacks hold these through shared pointers captured by value. If the wait below
        // gives up first, a late callback still writes to live memory and not to a stack frame
        // that is gone.
        auto result = std::make_shared<Result>();
        auto done = std::make_shared<bool>(false);
        ORVOEmptyPayload payload;
        // The query asks for status 200 with the body %7B%7D, which decodes to {}, an empty JSON
        // object. The request needs no credentials, so success or failure reflects the connection.
        client.dispatchGETRequestWithPayload(
            &payload, "/__test/respond?status=200&body=%7B%7D", nullptr, false, {},
            [result, done](const Value&) {
                result->succeeded = true;
                *done = true;
            },
            [result, done](const ErrorPtr& e) {
                result->error = e;
                *done = true;
            });
        // Runs the main loop until one of the callbacks has fired or the limit of 30 is reached.
        // The calling thread must keep pumping the loop here, or callbacks delivered on it would
        // not run.
        platform::MainLoop::main()->runUntil([&] { return *done; }, 30);
        return *result;
    }

    static std::shared_ptr<PinnedClient> client(const cardtest::CardSandbox& sandbox,
                                                const std::string& host = "127.0.0.1") {
        return std::make_shared<PinnedClient>(platform::Url{sandbox.url("", host)}, "ua");
    }

    // Reports whether a card request reached the sandbox, not whether it was answered well. Both
    // callbacks merely end the wait, so a request that arrives and is refused with an error status
    // still gives true. Reset the sandbox before expecting false, so that earlier requests are not
    // counted.
    static bool fetchCard(const cardtest::CardSandbox& sandbox, ORVOBaseHTTPSessionClient& client) {
        auto done = std::make_shared<bool>(false);
        ORVOEmptyPayload payload;
        client.dispatchGETRequestWithPayload(
            &payload, "/api/v1/ifis/1/cards/c1", nullptr, false, {{"Authorization", "Bearer not-sent"}},
            [done](const Value&) { *done = true; }, [done](const ErrorPtr&) { *done = true; });
        platform::MainLoop::main()->runUntil([&] { return *done; }, 30);
        return sandbox.count("card") > 0;
    }
};

TEST_F(LivePinningTest, PinsDecideForPinnedHostsAndStandardValidationForTheRest) {
    cardtest::CardSandbox sandbox;
    ASSERT_TRUE(sandbox.isRunning());
    const auto& certs = cardtest::sandboxCertificates();
    struct Case {
        std::string name;
        bool pinning;
        Value configuration;
        std::string host;
        bool succeeds;
    };
    // One matching pin anywhere in the chain is enough: in the second case the first pin belongs
    // to another server and the second to the CA, and the connection succeeds. The two localhost
    // cases share a configuration and differ only in the host contacted, so a wrong pin affects
    // its own host alone.
    const std::vector<Case> cases = {
        {"the server's key pinned", true, pinsFor({{"127.0.0.1", {certs.serverPin}}}), "127.0.0.1", true},
        {"the CA's key pinned", true, pinsFor({{"127.0.0.1", {certs.otherServerPin, certs.caPin}}}), "127.0.0.1", true},
        {"a wrong pin", true, pinsFor({{"127.0.0.1", {certs.otherServerPin}}}), "127.0.0.1", false},
        {"another host pinned wrongly", true, pinsFor({{"localhost", {certs.otherServerPin}}}), "127.0.0.1", true},
        {"that host itself", true, pinsFor({{"localhost", {certs.otherServerPin}}}), "localhost", false},
        {"pinning off, wrong pins", false, pinsFor({{"127.0.0.1", {certs.otherServerPin}}}), "127.0.0.1", true},
    };
    for (const auto& c : cases) {
        // Both resets are needed in each round, since a second configure call is refused and a
        // second provider setup changes nothing. Without them every case would run under the first
        // one's settings.
        platform::PinningValidator::reset();
        ASSERT_TRUE(platform::PinningValidator::configure(c.configuration)) << c.name;
        ORVOCertificateSecurityProvider::resetSharedProvider();
        ORVOCertificateSecurityProvider::setupSharedProviderWithCertPinningEnabled(c.pinning);
        // A new client is built after the setup so that it picks up this round's provider. The
        // temporary pointer keeps it alive until fetch has returned.
        auto result = fetch(*client(sandbox, c.host));
        EXPECT_EQ(result.succeeded, c.succeeds) << c.name;
        // A refusal by the pins arrives through the ordinary failure callback as the client's own
        // error domain with code 0, and its text says "refused". A timeout would leave the error
        // null and stop at the assertion.
        if (!c.succeeds) {
            ASSERT_TRUE(result.error) << c.name;
            EXPECT_EQ(result.error->domain(), ORVOBaseHTTPSessionClientErrorDomain) << c.name;
            EXPECT_EQ(result.error->code(), 0) << c.name;
            EXPECT_NE(result.error->localizedDescription().find("refused"), std::string::npos)
                << c.name << ": " << result.error->localizedDescription();
        }
    }

    // A refused server never sees the request (nor its bearer token).
    ASSERT_TRUE(sandbox.reset());
    platform::PinningValidator::reset();
    ASSERT_TRUE(platform::PinningValidator::configure(pinsFor({{"127.0.0.1", {certs.otherServerPin}}})));
    ORVOCertificateSecurityProvider::resetSharedProvider();
    ORVOCertificateSecurityProvider::setupSharedProviderWithCertPinningEnabled(true);
    EXPECT_FALSE(fetchCard(sandbox, *client(sandbox)));
    // With the same sandbox and the same wrong pins, switching pinning off lets the request
    // through. This shows that the zero count above came from the pins and not from a path or
    // server that does not work.
    ORVOCertificateSecurityProvider::sharedProvider()->setCertPinningEnabled(false);
    EXPECT_TRUE(fetchCard(sandbox, *client(sandbox)));
}

TEST_F(LivePinningTest, PinsAreCheckedOnReusedConnectionsToo) {
    cardtest::CardSandbox sandbox;
    ASSERT_TRUE(sandbox.isRunning());
    const auto& certs = cardtest::sandboxCertificates();
    // The provider must exist before the client is created below, or the client would have no
    // delegate and the pins would go unchecked.
    ORVOCertificateSecurityProvider::setupSharedProviderWithCertPinningEnabled(true);
    ASSERT_TRUE(platform::PinningValidator::configure(pinsFor({{"127.0.0.1", {certs.serverPin}}})));
    // One client serves all three fetches, because a new client would not reuse the open
    // connection.
    auto pinned = client(sandbox);
    EXPECT_TRUE(fetch(*pinned).succeeded);
    // The connection stays open; the next request on it meets the new pins.
    platform::PinningValidator::reset();
    ASSERT_TRUE(platform::PinningValidator::configure(pinsFor({{"127.0.0.1", {certs.otherServerPin}}})));
    EXPECT_FALSE(fetch(*pinned).succeeded);
    // Turning pinning off on the live provider makes the same client succeed again, so the refusal
    // in between was due to the new pins and did not leave the client unusable.
    ORVOCertificateSecurityProvider::sharedProvider()->setCertPinningEnabled(false);
    EXPECT_TRUE(fetch(*pinned).succeeded);
}

TEST_F(LivePinningTest, AChainOrHostNameThatFailsValidationFailsWhateverThePins) {
    const auto& certs = cardtest::sandboxCertificates();
    struct Case {
        std::string name;
        cardtest::CardSandbox::Certificate certificate;
        // The pin of the key this sandbox really presents, so the pin check alone would pass and
        // the failure must come from the chain or the host name.
        std::string ownPin;
    };
    const std::vector<Case> cases = {
        {"a server certificate from an unknown CA", cardtest::CardSandbox::Certificate::UnknownCA,
         certs.otherServerPin},
        {"a server certificate for another host", cardtest::CardSandbox::Certificate::WrongHost,
         certs.wrongHostServerPin},
    };
    for (const auto& c : cases) {
        cardtest::CardSandbox sandbox(cardtest::CardSandbox::Options{c.certificate, {}});
        ASSERT_TRUE(sandbox.isRunning()) << c.name;
        // Both settings must fail: with pinning off the standard validation still applies, and
        // with it on a matching pin does not replace that validation.
        for (bool pinning : {false, true}) {
            platform::PinningValidator::reset();
            // Even the server's own key pinned cannot stand in for the standard validation.
            ASSERT_TRUE(platform::PinningValidator::configure(pinsFor({{"127.0.0.1", {c.ownPin}}})));
            ORVOCertificateSecurityProvider::resetSharedProvider();
            ORVOCertificateSecurityProvider::setupSharedProviderWithCertPinningEnabled(pinning);
            auto result = fetch(*client(sandbox));
            EXPECT_FALSE(result.succeeded) << c.name << (pinning ? " (pinning on)" : " (pinning off)");
            // Requiring an error rules out a timeout, which would also show as not succeeded.
            ASSERT_TRUE(result.error) << c.name;
            EXPECT_EQ(result.error->code(), 0) << c.name;
        }
    }
}

}  // namespace

}  // namespace certificate_pinning_test
