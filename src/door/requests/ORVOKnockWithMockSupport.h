// ORVOKnockWithMockSupport: a Door connection object that answers requests
// from a mock provider. Every OMS request handed to it is first looked up in
// the provider; a match is reported to the delegate exactly as a server
// response would be (so nothing above can tell the difference) and nothing
// is written; any other request is sent as by the plain connection. Mocks
// answer whatever state the Door session is in. Everything else is the
// plain connection's own behaviour.
//
// Lookups and mocked answers run on the connection's operation queue, in
// order with the connection's other work and events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "CardServicesExport.h"
#include "door/protocol/WDXKnock.h"
#include "door/requests/ORVODoorMockResponseProvider.h"

CARDSERVICES_API_BEGIN

class ORVOKnockWithMockSupport : public WDXKnock {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    // The connection built as WDXKnock::create builds it, answering from the
    // provider. An empty host name or no provider is a caller error: nullptr.
    static std::shared_ptr<ORVOKnockWithMockSupport> create(const std::string& doorHostname, std::uint16_t port,
                                                            bool shouldUseTLS, bool shouldCompressFrames,
                                                            ORVODoorMockResponseProviderPtr mockResponseProvider);
    ORVOKnockWithMockSupport(Passkey, ORVODoorMockResponseProviderPtr mockResponseProvider);

    const ORVODoorMockResponseProviderPtr& mockResponseProvider() const { return mockResponseProvider_; }

    void sendOMSRequest(const platform::Value& request, bool requiresAuthorization, bool logRequest) override;

private:
    const ORVODoorMockResponseProviderPtr mockResponseProvider_;
};

using ORVOKnockWithMockSupportPtr = std::shared_ptr<ORVOKnockWithMockSupport>;

CARDSERVICES_API_END
