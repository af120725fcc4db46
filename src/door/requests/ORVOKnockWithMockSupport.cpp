/*
 * Puts a mock lookup in front of the plain connection's send. Each request is queued on the
 * connection's operation queue, where the provider either supplies an answer, passed straight to
 * the delegate, or yields nil, which sends the request on to the base class.
 */
#include "door/requests/ORVOKnockWithMockSupport.h"

#include <utility>

#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"

using platform::Value;

std::shared_ptr<ORVOKnockWithMockSupport> ORVOKnockWithMockSupport::create(
    const std::string& doorHostname, std::uint16_t port, bool shouldUseTLS, bool shouldCompressFrames,
    ORVODoorMockResponseProviderPtr mockResponseProvider) {
    // Checked here because the lookup later dereferences the provider without a test.
    if (!PLATFORM_ASSERT_PARAM(mockResponseProvider)) return nullptr;
    auto knock = std::make_shared<ORVOKnockWithMockSupport>(Passkey{}, std::move(mockResponseProvider));
    if (!knock->setUpWithDoorHostname(doorHostname, port, shouldUseTLS, shouldCompressFrames)) return nullptr;
    return knock;
}

ORVOKnockWithMockSupport::ORVOKnockWithMockSupport(Passkey, ORVODoorMockResponseProviderPtr mockResponseProvider)
    : mockResponseProvider_(std::move(mockResponseProvider)) {}

void ORVOKnockWithMockSupport::sendOMSRequest(const Value& request, bool requiresAuthorization, bool logRequest) {
    // A queued lookup does not keep the connection alive; if the connection is released first, the
    // request ends here with no answer.
    std::weak_ptr<WDXKnock> weak = weak_from_this();
    operationQueue()->async([weak, request, requiresAuthorization, logRequest] {
        auto strong = weak.lock();
        if (!strong) return;
        auto& self = static_cast<ORVOKnockWithMockSupport&>(*strong);
        const Value answer = self.mockResponseProvider_->mockedResponseForRequest(request);
        if (answer.isNil()) {
            // The qualified name bypasses virtual dispatch; a plain call would re-enter this
            // override and queue the same lookup again without end.
            self.WDXKnock::sendOMSRequest(request, requiresAuthorization, logRequest);
            return;
        }
        // Identifiers only: the payloads stay out of the log.
        WDXLogInfo("MOCKED OMSResponseData: [requestID: %@] [type: %@]\n OMSRequestData: [service: %@] [method: %@]",
                   answer["requestID"], answer["type"],
                   ORVODoorMockResponseProvider::serviceNameFromAddress(request["to"].stringRef()), request["method"]);
        if (auto delegate = self.delegate()) delegate->knockDidReadOMSResponse(self, answer);
    });
}
