// The wire models of the SDK-authentication service: the resource and
// session requests with the device description and the public-key container
// they carry, the two answers and the error body. Every request field is
// written (an empty value as JSON null). Descriptions never show the API key, tenant
// token, authentication data or session token.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "foundation/ORVOModel.h"
#include "foundation/WDXAgentInfo.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

// The device description sent with both requests.
class SdkAgentInfo : public ORVOModel {
public:
    ORVO_MODEL(SdkAgentInfo)
    SdkAgentInfo() = default;
    // From the framework's agent description.
    explicit SdkAgentInfo(const WDXAgentInfo& agentInfo);

    std::optional<std::string> deviceType;
    std::optional<std::string> os;
    std::optional<std::string> appVersion;
    std::optional<std::string> OSVersion;
    std::optional<std::string> appName;
};

class ClientPublicKeyContainer : public ORVOModel {
public:
    ORVO_MODEL(ClientPublicKeyContainer)
    ClientPublicKeyContainer() = default;
    ClientPublicKeyContainer(std::string base64EncodedPublicKey, std::string algorithm)
        : base64EncodedPublicKey(std::move(base64EncodedPublicKey)), algorithm(std::move(algorithm)) {}

    std::optional<std::string> base64EncodedPublicKey;
    std::optional<std::string> algorithm;
};

// POST /vantor-sdk-auth/1.0/resource. The tenant settings are written as
// the configuration gave them ("tenantId" through the number transformer).
class CreateResourceRequest : public ORVOModel {
public:
    ORVO_MODEL(CreateResourceRequest)
    platform::Value tenantId;
    platform::Value storeAppId;
    platform::Value sdkName;
    platform::Value apiKey;
    std::optional<std::string> tenantToken;
    std::shared_ptr<SdkAgentInfo> userAgent;
    std::shared_ptr<ClientPublicKeyContainer> publicKeyContainer;

    std::string description() const override;
};

// POST /vantor-sdk-auth/1.0/session; "tenantToken" is always null here.
class CreateSessionRequest : public ORVOModel {
public:
    ORVO_MODEL(CreateSessionRequest)
    platform::Value tenantId;
    platform::Value storeAppId;
    platform::Value sdkName;
    platform::Value apiKey;
    std::optional<std::string> tenantToken;
    std::optional<std::string> authData;
    std::shared_ptr<SdkAgentInfo> userAgent;

    std::string description() const override;
};

class CreateResourceResponse : public ORVOModel {
public:
    ORVO_MODEL(CreateResourceResponse)
    std::optional<std::string> resourceJid;
    std::optional<std::string> dhPublicKey;
    std::optional<platform::Date> validTill;
    std::optional<std::string> resourcePublicKeyCertEncoded;

    std::string description() const override;
};

class CreateSessionResponse : public ORVOModel {
public:
    ORVO_MODEL(CreateSessionResponse)
    std::optional<std::string> userSessionJid;
    platform::Value sessionID;  // JSON "id", taken as received
    std::optional<std::string> authToken;
    std::optional<platform::Date> validTill;

    std::string description() const override;
};

// The JSON body of a failed answer.
class SdkAuthErrorUserInfo : public ORVOModel {
public:
    ORVO_MODEL(SdkAuthErrorUserInfo)
    std::optional<std::string> traceId;
    std::optional<std::string> errorCode;
    std::optional<std::string> errorType;
    std::optional<std::string> errorMessage;
    platform::Value additionalInfo;
};

using SdkAgentInfoPtr = std::shared_ptr<SdkAgentInfo>;
using CreateResourceResponsePtr = std::shared_ptr<CreateResourceResponse>;
using CreateSessionResponsePtr = std::shared_ptr<CreateSessionResponse>;
using SdkAuthErrorUserInfoPtr = std::shared_ptr<SdkAuthErrorUserInfo>;

CARDSERVICES_API_END
