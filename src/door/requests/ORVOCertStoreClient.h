// ORVOCertStoreClient: asks the server's certificate store, over the Door
// connection, whether a signature is valid (service "certstore", version
// "1.0", method "verifySignature"). It claims no service error, so failures
// keep the base client's domains. Callbacks run on the request manager's
// callback queue.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "door/requests/ORVOBaseDoorServiceClient.h"
#include "foundation/ORVOModel.h"

CARDSERVICES_API_BEGIN

// The payload of a verification: the signed data, the signature and the
// signer's JID, all as the host gives them.
class ORVOVerifySignatureRequest : public ORVOModel {
public:
    ORVO_MODEL(ORVOVerifySignatureRequest)
    ORVOVerifySignatureRequest() = default;
    ORVOVerifySignatureRequest(std::optional<std::string> data, std::optional<std::string> signature,
                               std::optional<std::string> signatoryJID)
        : data(std::move(data)), signature(std::move(signature)), signatoryJID(std::move(signatoryJID)) {}

    std::optional<std::string> data;
    std::optional<std::string> signature;
    std::optional<std::string> signatoryJID;
};

// The verdict: {"isValid": boolean}; a missing value reads as false.
class ORVOVerifySignatureResponse : public ORVOModel {
public:
    ORVO_MODEL(ORVOVerifySignatureResponse)
    bool isValid = false;
};

class ORVOCertStoreClient : public ORVOBaseDoorServiceClient {
public:
    using ORVOBaseDoorServiceClient::ORVOBaseDoorServiceClient;

    std::string serviceName() const override { return "certstore"; }
    std::string versionNumber() const override { return "1.0"; }

    // One request at QOS 3 that needs an authenticated session. `success`
    // gets the verdict (false also for an answer that cannot be read);
    // `failure` gets the base client's error unchanged.
    void verifySignatureWithPayload(const std::shared_ptr<ORVOVerifySignatureRequest>& request,
                                    std::function<void(bool isValid)> success, FailureBlock failure);
};

using ORVOCertStoreClientPtr = std::shared_ptr<ORVOCertStoreClient>;

CARDSERVICES_API_END
