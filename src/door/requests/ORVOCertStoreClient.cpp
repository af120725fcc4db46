/*
 * Builds the certificate store's verification request on the base client's dispatch and reduces
 * the model that comes back to a single bool for the caller.
 */
#include "door/requests/ORVOCertStoreClient.h"

#include <utility>

#include "foundation/NamedValueTransformers.h"

ORVO_MODEL_PROPERTIES(
    ORVOVerifySignatureRequest,
    property("data", &ORVOVerifySignatureRequest::data).transformer(ORVOStringValueTransformerName),
    property("signature", &ORVOVerifySignatureRequest::signature).transformer(ORVOStringValueTransformerName),
    property("signatoryJID", &ORVOVerifySignatureRequest::signatoryJID).transformer(ORVOStringValueTransformerName))

ORVO_MODEL_PROPERTIES(ORVOVerifySignatureResponse, property("isValid", &ORVOVerifySignatureResponse::isValid)
                                                       .transformer(ORVOBooleanValueTransformerName))

void ORVOCertStoreClient::verifySignatureWithPayload(const std::shared_ptr<ORVOVerifySignatureRequest>& request,
                                                     std::function<void(bool isValid)> success, FailureBlock failure) {
    // Left empty when the caller passes no success block, so the base skips it instead of calling
    // an empty function.
    ResponseBlock verdict;
    if (success) {
        verdict = [success = std::move(success)](const platform::Value& response) {
            auto result = response.objectAs<ORVOVerifySignatureResponse>();
            // A signature judged invalid arrives here as false, not through the failure block,
            // which stands for a request that gave no verdict.
            success(result && result->isValid);
        };
    }
    // The empty optional is the node ID: this eight-argument overload has no uniquing tag.
    dispatchSimpleOMSRequestWithQOS(3, std::optional<std::string>(), "verifySignature", true,
                                    &ORVOVerifySignatureResponse::schema(), request, std::move(verdict),
                                    std::move(failure));
}
