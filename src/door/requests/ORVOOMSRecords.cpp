/*
 * Maps the records of an exchange to and from JSON through property lists, and builds the
 * request's address and payload. Response fields are bound to members, with a conversion that
 * turns the type text into a number. Request fields are bound to getters instead, so a request is
 * written from its current state but not filled from JSON. The payload goes through one
 * conversion, used both by the property list and by payloadJSON(), so the two accept and refuse
 * the same values.
 */
#include "door/requests/ORVOOMSRecords.h"

#include "foundation/NamedValueTransformers.h"
#include "foundation/ORVOJSONAdapter.h"

using platform::Dictionary;
using platform::ErrorPtr;
using platform::Value;

const char* const ORVOOMSRequestDataErrorDomain = "ORVOOMSRequestDataErrorDomain";

namespace {

// "result" 0, "error" 1, any other value 100; never written back.
ValueTransformerPtr responseTypeTransformer() {
    // Built on the first call and shared afterwards; initialisation of a local static is
    // thread-safe in C++. The success flag is left unnamed because no input counts as a failure
    // here: an unfamiliar type such as "partial", or a value that is not text, becomes 100 and the
    // rest of the response can still be read.
    static const ValueTransformerPtr t = ValueTransformer::make([](const Value& v, bool*, ErrorPtr*) -> Value {
        if (v.isNil() || v.isNull()) return Value();
        const std::string* text = v.asString();
        if (text && *text == "result") return Value(static_cast<unsigned long long>(ORVOOMSResponseTypeResult));
        if (text && *text == "error") return Value(static_cast<unsigned long long>(ORVOOMSResponseTypeError));
        return Value(static_cast<unsigned long long>(ORVOOMSResponseTypeUnknown));
    });
    return t;
}

// The failure reason names the kind of value received, never its content
// (a payload may carry secrets and errors end up in log lines).
ErrorPtr invalidPayloadError(const Value& payload) {
    // An object is named by its class, which tells the caller which model lacks JSON support;
    // other values have just their type name.
    std::string kind = payload.isObject() ? (*payload.asObject())->className() : std::string(payload.typeName());
    std::string reason =
        "The payload type must conform to the JSON-serialising protocol (ORVOModel); received a value of type " + kind;
    return platform::Error::make(ORVOOMSRequestDataErrorDomain, ORVOOMSRequestDataErrorInvalidPayload,
                                 Value(Dictionary{{"NSLocalizedFailureReason", Value(std::move(reason))}}));
}

// The "payload" conversion: the same in both directions.
ValueTransformerPtr payloadTransformer() {
    static const ValueTransformerPtr t =
        ValueTransformer::makeReversible([](const Value& v, bool* success, ErrorPtr* error) -> Value {
            // A missing payload is valid: it becomes an empty dictionary, and neither success nor
            // error is touched.
            if (v.isNil() || v.isNull()) return Value(Dictionary{});
            auto model = v.objectAs<ORVOModel>();
            // Both conditions matter: a value that is no model, and a model that does not support
            // JSON serialising, fall through to the invalid payload error below.
            if (model && model->supportsJSONSerializing()) {
                // The adapter's error is caught locally and handed on only when no JSON came back,
                // so a successful conversion leaves the caller's error as it was.
                ErrorPtr err;
                Value json = ORVOJSONAdapter::JSONDictionaryFromModel(*model, &err);
                if (json.isNil()) {
                    if (success) *success = false;
                    platform::setError(error, err);
                }
                return json;
            }
            if (success) *success = false;
            platform::setError(error, invalidPayloadError(v));
            return Value();
        });
    return t;
}

// A property of the written form read from the record by a getter.
ORVOPropertyDescriptor derived(std::string name, std::function<Value(const ORVOOMSRequestData&)> get) {
    // The setter ignores its value and reports success, so reading JSON into a request changes
    // nothing and raises no error. The unchecked cast relies on these descriptors being listed for
    // ORVOOMSRequestData alone.
    return ORVOPropertyDescriptor(
        std::move(name), [get](const ORVOModel& m) { return get(static_cast<const ORVOOMSRequestData&>(m)); },
        [](ORVOModel&, const Value&, ErrorPtr*) { return true; });
}

}  // namespace

ORVO_MODEL_PROPERTIES(ORVOOMSErrorResponseData, property("type", &ORVOOMSErrorResponseData::type),
                      property("message", &ORVOOMSErrorResponseData::message))

ORVO_MODEL_PROPERTIES(
    ORVOOMSResponseData, property("from", &ORVOOMSResponseData::from),
    property("type", &ORVOOMSResponseData::type).transformer(responseTypeTransformer()),
    property("payload", &ORVOOMSResponseData::payload), property("error", &ORVOOMSResponseData::error),
    property("requestID", &ORVOOMSResponseData::requestID).transformer(std::string(ORVOStringValueTransformerName)),
    property("fragment", &ORVOOMSResponseData::fragment).transformer(std::string(ORVOBooleanValueTransformerName)))

ORVO_MODEL_PROPERTIES(ORVOOMSRequestData,
                      derived("toJID", [](const ORVOOMSRequestData& r) { return Value(r.toJID()); }).key("to"),
                      derived("requestID", [](const ORVOOMSRequestData& r) { return Value(r.requestID()); }),
                      derived("version", [](const ORVOOMSRequestData& r) { return Value(r.version); }),
                      derived("method", [](const ORVOOMSRequestData& r) { return Value(r.method); }),
                      derived("payload", [](const ORVOOMSRequestData& r) {
                          // Hands over the raw value; the transformer attached to this property
                          // turns it into JSON or reports why it cannot.
                          return r.payload;
                      }).transformer(payloadTransformer()))

ORVOOMSRequestData::ORVOOMSRequestData(std::string requestID, std::optional<std::string> requestUniquingID,
                                       std::uint64_t QOS, bool requiresAuth, std::optional<std::string> nodeID,
                                       std::string serviceName, std::string version, std::string method,
                                       ORVOOMSRequestPayload payload, const ORVOModelSchema* fragmentClass,
                                       const ORVOModelSchema* responseClass, FragmentBlock fragmentBlock,
                                       bool logsRequest, SuccessBlock successBlock, FailureBlock failureBlock,
                                       std::string serviceDomain)
    : QOS(QOS),
      requiresAuth(requiresAuth),
      nodeID(std::move(nodeID)),
      serviceName(std::move(serviceName)),
      version(std::move(version)),
      method(std::move(method)),
      payload(payload.value()),
      fragmentClass(fragmentClass),
      responseClass(responseClass),
      fragmentBlock(std::move(fragmentBlock)),
      logsRequest(logsRequest),
      successBlock(std::move(successBlock)),
      failureBlock(std::move(failureBlock)),
      serviceDomain(std::move(serviceDomain)),
      requestID_(std::move(requestID)),
      requestUniquingID_(std::move(requestUniquingID)) {}

std::string ORVOOMSRequestData::toJID() const {
    std::string jid;
    if (nodeID) jid = *nodeID + "@";
    jid += serviceName;
    jid += ".";
    jid += serviceDomain;
    return jid;
}

Value ORVOOMSRequestData::payloadJSON(ErrorPtr* error) const {
    // Has to start as true, since the conversion writes the flag only when it fails.
    bool ok = true;
    Value json = payloadTransformer()->transformedValue(payload, &ok, error);
    return ok ? json : Value();
}
