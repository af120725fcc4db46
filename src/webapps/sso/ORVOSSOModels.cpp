/*
 * Turns the login parameters into a dictionary and reads the server's base64 answers back into
 * typed records. Both readers begin with the same step, from base64 to a JSON object, where a nil
 * value stands for failure. The sign-on answer is then checked field by field and turned down with
 * a reason, while the error record goes straight through the JSON adapter and comes back null when
 * it does not read.
 */
#include "webapps/sso/ORVOSSOModels.h"

#include "foundation/ORVOJSONAdapter.h"
#include "foundation/StringAdditions.h"
#include "platform/core/JSON.h"

const char* const ORVOSSOErrorDomain = "ORVOSSOErrorDomain";

namespace {

// The JSON object in standard base64 of UTF-8 text; nil when any step fails.
platform::Value objectFromBase64(const std::string& base64) {
    // Valid JSON that is not an object, such as [1], also ends as nil, so callers need a single
    // isNil test. An empty object {} passes here.
    auto bytes = orvo_dataFromBase64String(base64);
    if (!bytes) return platform::Value();
    platform::Value object = platform::json::parse(*bytes);
    return object.isDictionary() ? object : platform::Value();
}

const platform::Value* fieldOf(const platform::Value& object, std::string_view key) {
    const platform::Dictionary* dictionary = object.asDictionary();
    return dictionary ? dictionary->find(key) : nullptr;
}

// A field of another type looks the same as a missing one. The pointer leads into `object`, so
// copy the text while that value still lives.
const std::string* textOf(const platform::Value& object, std::string_view key) {
    const platform::Value* value = fieldOf(object, key);
    return value ? value->asString() : nullptr;
}

platform::ErrorPtr unreadable(const std::string& reason) {
    return platform::Error::withDescription(ORVOSSOErrorDomain, ORVOSSOErrorResponseUnreadable, reason);
}

}  // namespace

platform::Dictionary ORVOSSOLoginParams::JSONDictionary() const {
    platform::Dictionary out;
    if (publicKey) {
        if (auto text = publicKey->base64EncodedString()) out.set("publicKey", platform::Value(*text));
    }
    if (resourceJID) out.set("resourceJID", platform::Value(*resourceJID));
    if (redirectUrl) out.set("redirectUrl", platform::Value(redirectUrl->text));
    if (appCode) out.set("appCode", platform::Value(*appCode));
    if (version) out.set("version", platform::Value(*version));
    return out;
}

std::optional<ORVOSSOCallbackParams> ORVOSSOCallbackParams::fromBase64Response(const std::string& base64,
                                                                               platform::ErrorPtr* error) {
    auto failed = [&](const std::string& reason) -> std::optional<ORVOSSOCallbackParams> {
        if (error) *error = unreadable(reason);
        return std::nullopt;
    };
    platform::Value object = objectFromBase64(base64);
    if (object.isNil()) return failed("The sign-on response is not base64 of a JSON object");
    ORVOSSOCallbackParams params;
    if (auto* text = textOf(object, "authToken")) params.authToken = *text;
    if (auto* text = textOf(object, "resourceJID")) params.resourceJID = *text;
    if (auto* text = textOf(object, "transientPublicKey"))
        params.transientPublicKey = ORVOPublicKey::fromBase64String(*text);
    if (const platform::Value* validTill = fieldOf(object, "validTill")) {
        // The number is divided by 1000, so 1700000000500 becomes 1700000000.5. A value that is
        // not a number leaves validTill unset and does not fail the answer.
        if (auto ms = validTill->asNumber()) params.validTill = platform::Date{*ms / 1000.0};
    }
    // A missing or JSON null certificate is accepted and stays null, but one that is present and
    // does not read fails the whole answer.
    if (const platform::Value* certificate = fieldOf(object, "certificate"); certificate && !certificate->isNil()) {
        platform::ErrorPtr certificateError;
        params.certificate = ORVOJSONAdapter::modelOfClass<ORVOPublicKeyCertificate>(*certificate, &certificateError);
        if (!params.certificate) return failed("The sign-on response's certificate does not read");
    }
    if (!params.resourceJID || params.resourceJID->empty()) return failed("The sign-on response has no resourceJID");
    // completeAuthentication dereferences this key without a check, so no answer may leave here
    // without it.
    if (!params.transientPublicKey) return failed("The sign-on response has no readable transientPublicKey");
    return params;
}

std::shared_ptr<ORVOOMSErrorResponseData> orvo_SSOErrorResponseFromBase64(const std::string& base64) {
    platform::Value object = objectFromBase64(base64);
    if (object.isNil()) return nullptr;
    platform::ErrorPtr error;
    return ORVOJSONAdapter::modelOfClass<ORVOOMSErrorResponseData>(object, &error);
}
