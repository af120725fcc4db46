/*
 * Ties the SDK-authentication models to their JSON names and builds their log descriptions. Each
 * property table pairs a name with a member and adds a transformer where a value has to be
 * converted or is itself a model. The descriptions share two helpers, one for dates and one that
 * reduces a secret to whether it is set.
 */
#include "cards/SdkAuthModels.h"

#include "foundation/NamedValueTransformers.h"
#include "foundation/ORVOJSONAdapter.h"

// The string in property() is the JSON name unless key() gives another, as sessionID does with
// "id". Renaming a C++ member therefore leaves the wire format alone, while changing the string
// alters it.
ORVO_MODEL_PROPERTIES(SdkAgentInfo, property("deviceType", &SdkAgentInfo::deviceType),
                      property("os", &SdkAgentInfo::os), property("appVersion", &SdkAgentInfo::appVersion),
                      property("OSVersion", &SdkAgentInfo::OSVersion), property("appName", &SdkAgentInfo::appName))

ORVO_MODEL_PROPERTIES(ClientPublicKeyContainer,
                      property("base64EncodedPublicKey", &ClientPublicKeyContainer::base64EncodedPublicKey),
                      property("algorithm", &ClientPublicKeyContainer::algorithm))

ORVO_MODEL_PROPERTIES(
    CreateResourceRequest,
    property("tenantId", &CreateResourceRequest::tenantId).transformer(ORVONumberValueTransformerName),
    property("storeAppId", &CreateResourceRequest::storeAppId), property("sdkName", &CreateResourceRequest::sdkName),
    property("apiKey", &CreateResourceRequest::apiKey), property("tenantToken", &CreateResourceRequest::tenantToken),
    property("userAgent", &CreateResourceRequest::userAgent).transformer(orvo_nestedModel<SdkAgentInfo>()),
    property("publicKeyContainer", &CreateResourceRequest::publicKeyContainer)
        .transformer(orvo_nestedModel<ClientPublicKeyContainer>()))

ORVO_MODEL_PROPERTIES(
    CreateSessionRequest,
    property("tenantId", &CreateSessionRequest::tenantId).transformer(ORVONumberValueTransformerName),
    property("storeAppId", &CreateSessionRequest::storeAppId), property("sdkName", &CreateSessionRequest::sdkName),
    property("apiKey", &CreateSessionRequest::apiKey), property("tenantToken", &CreateSessionRequest::tenantToken),
    property("authData", &CreateSessionRequest::authData),
    property("userAgent", &CreateSessionRequest::userAgent).transformer(orvo_nestedModel<SdkAgentInfo>()))

ORVO_MODEL_PROPERTIES(
    CreateResourceResponse,
    property("resourceJid", &CreateResourceResponse::resourceJid).transformer(ORVOStringValueTransformerName),
    property("dhPublicKey", &CreateResourceResponse::dhPublicKey).transformer(ORVOStringValueTransformerName),
    property("validTill", &CreateResourceResponse::validTill).transformer(ORVOTimestampValueTransformerName),
    property("resourcePublicKeyCertEncoded", &CreateResourceResponse::resourcePublicKeyCertEncoded)
        .transformer(ORVOStringValueTransformerName))

ORVO_MODEL_PROPERTIES(
    CreateSessionResponse,
    property("userSessionJid", &CreateSessionResponse::userSessionJid).transformer(ORVOStringValueTransformerName),
    property("sessionID", &CreateSessionResponse::sessionID).key("id"),
    property("authToken", &CreateSessionResponse::authToken).transformer(ORVOStringValueTransformerName),
    property("validTill", &CreateSessionResponse::validTill).transformer(ORVOTimestampValueTransformerName))

ORVO_MODEL_PROPERTIES(
    SdkAuthErrorUserInfo,
    property("traceId", &SdkAuthErrorUserInfo::traceId).transformer(ORVOStringValueTransformerName),
    property("errorCode", &SdkAuthErrorUserInfo::errorCode).transformer(ORVOStringValueTransformerName),
    property("errorType", &SdkAuthErrorUserInfo::errorType).transformer(ORVOStringValueTransformerName),
    property("errorMessage", &SdkAuthErrorUserInfo::errorMessage).transformer(ORVOStringValueTransformerName),
    property("additionalInfo", &SdkAuthErrorUserInfo::additionalInfo))

namespace {
// Wrapping the date in a Value reuses that type's own text form; a missing date gives the same
// "(null)" as the other empty fields.
std::string dateText(const std::optional<platform::Date>& date) {
    return date ? platform::Value(*date).description() : std::string("(null)");
}
// Takes a bool instead of the secret, so the secret's text never enters the description. An
// optional that holds an empty string still counts as present.
const char* presence(bool present) { return present ? "<redacted>" : "(null)"; }
}  // namespace

// The members hold their own strings, so the model does not depend on agentInfo after
// construction.
SdkAgentInfo::SdkAgentInfo(const WDXAgentInfo& agentInfo)
    : deviceType(agentInfo.deviceType()),
      os(agentInfo.OS()),
      appVersion(agentInfo.appVersion()),
      OSVersion(agentInfo.OSVersion()),
      appName(agentInfo.appName()) {}

// With a tenantId that prints as 42, an API key and no token, the text is "<CreateResourceRequest:
// tenantId = 42, apiKey = <redacted>, tenantToken = (null)>". The other fields, nested models
// included, are left out.
std::string CreateResourceRequest::description() const {
    return "<CreateResourceRequest: tenantId = " + tenantId.description() +
           ", apiKey = " + presence(apiKey.hasValue()) + ", tenantToken = " + presence(tenantToken.has_value()) + ">";
}

// Reports authData where the resource request reports tenantToken; a tenantToken set here does not
// show.
std::string CreateSessionRequest::description() const {
    return "<CreateSessionRequest: tenantId = " + tenantId.description() + ", apiKey = " + presence(apiKey.hasValue()) +
           ", authData = " + presence(authData.has_value()) + ">";
}

// The key appears only as "<present>", and resourcePublicKeyCertEncoded is not mentioned at all.
// value_or() replaces only a missing resourceJid, so an empty one leaves nothing after the equals
// sign.
std::string CreateResourceResponse::description() const {
    return "<CreateResourceResponse: resourceJid = " + resourceJid.value_or("(null)") +
           ", validTill = " + dateText(validTill) + ", dhPublicKey = " + (dhPublicKey ? "<present>" : "(null)") + ">";
}

// sessionID is a Value kept as received, so it is tested with isNil() and turned into text by
// description(), whatever its JSON type. Both identifiers are printed in full, whereas authToken
// goes through presence().
std::string CreateSessionResponse::description() const {
    return "<CreateSessionResponse: userSessionJid = " + userSessionJid.value_or("(null)") +
           ", id = " + (sessionID.isNil() ? std::string("(null)") : sessionID.description()) +
           ", authToken = " + presence(authToken.has_value()) + ", validTill = " + dateText(validTill) + ">";
}
