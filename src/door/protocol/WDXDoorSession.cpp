/*
 * Carries one session from new through authenticating to authenticated or failed, and stands
 * between the packets handler and the delegate. Outgoing calls build a dictionary, drop its null
 * entries and pass it to the handler; incoming packets come back through the doorPacketsHandler
 * callbacks and go on to the delegate. currentAuthRequestID_ links the two directions: an auth
 * answer counts only if it carries that ID while the state is authenticating. Starting and
 * authenticating are refused outside the new state, so a failed session needs resetState before it
 * can try again.
 */
#include "door/protocol/WDXDoorSession.h"

#include <openssl/rand.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "foundation/CollectionHelpers.h"
#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/Hex.h"
#include "platform/core/NumberText.h"
#include "platform/dispatch/Clock.h"

using platform::Dictionary;
using platform::Value;

namespace {

std::string requestID(const char* prefix) {
    // Cut to whole seconds before scaling, so the ID has the size of a millisecond time but ends
    // in 000: 1700000000.9 s gives 1700000000000. Calls within the same second give the same
    // number.
    double seconds = std::floor(platform::Clock::shared()->date().secondsSince1970);
    return prefix + std::to_string(static_cast<long long>(seconds) * 1000);
}

// A random (version 4) UUID in its 36-character upper-case form.
std::optional<std::string> randomUUID() {
    unsigned char b[16];
    // RAND_bytes returns 1 on success only. On any other result the buffer must not be used, so
    // the caller gets no ID instead of a predictable one.
    if (RAND_bytes(b, sizeof b) != 1) return std::nullopt;
    return platform::uuidV4String(b);
}

// Null marks a field as absent. withoutNulls later removes the key, so a missing authToken leaves
// no "authToken" entry in the packet.
Value orNull(const std::optional<std::string>& text) { return text ? Value(*text) : Value::null(); }

Value withoutNulls(const Dictionary& d) { return Value(wdx_dictionaryByRemovingNulls(d)); }

// The value without the numbers JSON cannot express (NaN, infinities),
// dropped from their dictionaries and arrays.
Value withoutNonFiniteNumbers(const Value& v) {
    // Works down through nested containers: {"a": 1.5, "b": NaN, "c": [infinity, 2]} becomes {"a":
    // 1.5, "c": [2]}. Later array elements move up when one is dropped, and a container left empty
    // stays.
    if (const Dictionary* d = v.asDictionary()) {
        Dictionary out;
        for (const auto& [key, member] : *d) {
            if (member.isNumber() && !member.isBool() && !std::isfinite(member.doubleValue())) continue;
            out.set(key, withoutNonFiniteNumbers(member));
        }
        return Value(std::move(out));
    }
    if (const platform::Array* a = v.asArray()) {
        platform::Array out;
        for (const auto& element : *a) {
            if (element.isNumber() && !element.isBool() && !std::isfinite(element.doubleValue())) continue;
            out.push_back(withoutNonFiniteNumbers(element));
        }
        return Value(std::move(out));
    }
    // A non-finite number passed in directly also comes back unchanged, as there is no container
    // to drop it from.
    return v;
}

// A whole, finite decimal number text (nothing before or after it).
std::optional<double> wholeFiniteNumber(const std::string& text) {
    // strtod skips leading white space, so that is refused here; trailing text shows up below as
    // an end pointer short of the full size.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    double value = platform::strtodC(text.c_str(), &end);
    // "1e999" is refused as out of range. "0x10" gets past this line as 16 and is refused by the
    // character check for its x, while "1.5e3" passes both and gives 1500.
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
    // strtod also reads hexadecimal floats and "nan"/"inf" spellings: digits only.
    for (char c : text)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return std::nullopt;
    return value;
}

}  // namespace

std::shared_ptr<WDXDoorSession> WDXDoorSession::create(std::shared_ptr<WDXDoorJSONPacketsHandler> handler) {
    if (!PLATFORM_ASSERT_PARAM(handler)) return nullptr;
    auto session = std::make_shared<WDXDoorSession>(std::move(handler));
    // Done here and not in the constructor, because no shared pointer to the session exists until
    // make_shared returns. The parameter has been moved from by now, hence the access through
    // session.
    session->handler_->setDelegate(session);
    return session;
}

std::string WDXDoorSession::startRequestID() { return requestID("ios-start-"); }

std::string WDXDoorSession::authRequestID() { return requestID("ios-auth-"); }

std::optional<std::string> WDXDoorSession::UAInfoString() {
    auto delegate = delegate_.lock();
    return delegate ? delegate->UAInfoStringForDoorSession(*this) : std::nullopt;
}

Value WDXDoorSession::locationBundle() {
    auto delegate = delegate_.lock();
    return delegate ? delegate->locationBundleForDoorSession(*this) : Value();
}

void WDXDoorSession::startWithPayload(const Value& payload) {
    PLATFORM_ASSERT_AFFINITY(queue_);
    if (state_ != WDXDoorSessionStateNew) {
        WDXLogInfo("Trying to start when the session state is already started/authenticated");
        return;
    }
    currentStartRequestID_ = startRequestID();
    Dictionary startInfo{{"requestID", Value(*currentStartRequestID_)},
                         {"payload", payload.isNil() ? Value::null() : payload}};
    handler_->startSessionWithStartInfo(withoutNulls(startInfo));
}

void WDXDoorSession::authenticateWithAuthData(const std::optional<std::string>& authData,
                                              const std::optional<std::string>& authToken) {
    PLATFORM_ASSERT_AFFINITY(queue_);
    if (state_ != WDXDoorSessionStateNew) {
        WDXLogInfo("Trying to authenticate when the session state is already authenticating/authenticated");
        return;
    }
    // Drawn before any member changes, so a failure here leaves the session as it was and
    // authentication can be tried again.
    std::optional<std::string> clientSessionID = randomUUID();
    if (!clientSessionID) {
        WDXLogError("No random source for the client session ID; not authenticating");
        return;
    }
    currentAuthRequestID_ = authRequestID();
    std::optional<std::string> uaInfo = UAInfoString();
    // An empty bundle passes through unchanged, becomes null in the dictionary below and is then
    // removed with the other nulls.
    Value location = withoutNonFiniteNumbers(locationBundle());
    Dictionary authInfo{{"version", Value("1")},
                        {"requestID", Value(*currentAuthRequestID_)},
                        {"authData", orNull(authData)},
                        {"authToken", orNull(authToken)},
                        {"uaInfo", orNull(uaInfo)},
                        {"clientSessionID", Value(*clientSessionID)},
                        {"locationBundle", location.isNil() ? Value::null() : location}};
    // The state moves on only after the handler has taken the packet. On failure the ID is cleared
    // as well, so no request appears to be in flight.
    if (!handler_->authenticateWithAuthInfo(withoutNulls(authInfo))) {
        currentAuthRequestID_.reset();
        return;  // nothing went out: still a new session
    }
    state_ = WDXDoorSessionStateAuthenticating;
}

void WDXDoorSession::sendOMSRequest(const Value& request, bool requiresAuthorization, bool logRequest) {
    PLATFORM_ASSERT_AFFINITY(queue_);
    // Authenticating is enough, so requests may follow the auth packet without waiting for its
    // answer. A refused request is dropped, not kept for later, and the caller gets no result to
    // tell it so.
    if (requiresAuthorization && state_ != WDXDoorSessionStateAuthenticating &&
        state_ != WDXDoorSessionStateAuthenticated) {
        // Only the request's routing shows, never its payload.
        Dictionary summary;
        // Keys the request lacks are left out, and a request that is not a dictionary gives an
        // empty summary.
        for (const char* key : {"requestID", "to", "version", "method"})
            if (const Value* v = request.isDictionary() ? request.dictionaryRef().find(key) : nullptr)
                summary.set(key, *v);
        WDXLogInfo("Request Object %@ was attempted to be written on door session which is not connected!",
                   Value(std::move(summary)));
        return;
    }
    handler_->sendOMSRequestWithRequestData(request, logRequest);
}

void WDXDoorSession::sendOMSMessage(const Value& message, bool requiresAuthorization) {
    PLATFORM_ASSERT_AFFINITY(queue_);
    if (requiresAuthorization && state_ != WDXDoorSessionStateAuthenticating &&
        state_ != WDXDoorSessionStateAuthenticated) {
        // Only the number of entries is logged, so the message's content stays out of the log;
        // anything but a dictionary counts as 0.
        WDXLogInfo("Message Object of %@ entries was attempted to be written on door session which is not connected!",
                   Value(static_cast<unsigned long long>(message.isDictionary() ? message.count() : 0)));
        return;
    }
    handler_->sendOMSMessageWithMessageData(message);
}

// Changes no session state and records no ID, so the answer is accepted without being matched to a
// request.
void WDXDoorSession::fetchServerTime() { handler_->sendTimeSyncRequest(); }

void WDXDoorSession::resetState() {
    PLATFORM_ASSERT_AFFINITY(queue_);
    WDXLogInfo("Reseting door session");
    currentStartRequestID_.reset();
    // Without this ID, and with the state back to new, a late answer to the abandoned auth is
    // ignored by answersCurrentAuth.
    currentAuthRequestID_.reset();
    state_ = WDXDoorSessionStateNew;
}

bool WDXDoorSession::answersCurrentAuth(const Value& authInfo, const char* type) const {
    const std::string* id = authInfo["requestID"].asString();
    // All conditions must hold. An answer with an older ID, with no text ID, or arriving after
    // resetState is refused, and so is a repeated "authSuccess", because the first one has already
    // moved the state to authenticated.
    if (state_ == WDXDoorSessionStateAuthenticating && id && currentAuthRequestID_ && *id == *currentAuthRequestID_)
        return true;
    // Not an answer to the auth in flight: ignored, the session goes on.
    WDXLogWarn("Ignoring \"%@\" [requestID = %@, expected = %@, state = %@]", type, authInfo["requestID"],
               currentAuthRequestID_ ? Value(*currentAuthRequestID_) : Value(), Value(state_));
    return false;
}

void WDXDoorSession::doorPacketsHandlerDidReceiveAuthSuccessWithAuthInfo(WDXDoorJSONPacketsHandler&,
                                                                         const Value& authInfo) {
    PLATFORM_ASSERT_AFFINITY(queue_);
    if (!answersCurrentAuth(authInfo, "authSuccess")) return;
    // Set before the delegate is called, so that state() read inside the callback already gives
    // the new value.
    state_ = WDXDoorSessionStateAuthenticated;
    if (auto delegate = delegate_.lock()) delegate->doorSessionDidAuthenticateWithAuthInfo(*this, authInfo);
}

void WDXDoorSession::doorPacketsHandlerDidReceiveAuthFailureWithAuthInfo(WDXDoorJSONPacketsHandler&,
                                                                         const Value& authInfo) {
    PLATFORM_ASSERT_AFFINITY(queue_);
    if (!answersCurrentAuth(authInfo, "authFailure")) return;
    // Also set first: a delegate that calls resetState from the callback keeps its new state, as
    // nothing here writes state_ afterwards.
    state_ = WDXDoorSessionStateFailed;
    std::optional<std::string> error;
    // The error stays nullopt when the type is not text; the session counts as failed either way.
    if (const std::string* type = authInfo["error"]["type"].asString()) error = *type;
    if (auto delegate = delegate_.lock()) delegate->doorSessionDidFailToAutheticateWithError(*this, error);
}

void WDXDoorSession::doorPacketsHandlerDidReceiveOMSResponse(WDXDoorJSONPacketsHandler&, const Value& response) {
    PLATFORM_ASSERT_AFFINITY(queue_);
    // Passed on whatever the state is; the authorization gate applies to outgoing packets only.
    if (auto delegate = delegate_.lock()) delegate->doorSessionDidReceiveOMSResponse(*this, response);
}

void WDXDoorSession::doorPacketsHandlerDidReceiveOMSMessage(WDXDoorJSONPacketsHandler&, const Value& message) {
    PLATFORM_ASSERT_AFFINITY(queue_);
    if (auto delegate = delegate_.lock()) delegate->doorSessionDidReceiveOMSMessage(*this, message);
}

void WDXDoorSession::doorPacketsHandlerDidReceiveTimeSyncResponseWithEpoch(WDXDoorJSONPacketsHandler&,
                                                                           const Value& epoch) {
    PLATFORM_ASSERT_AFFINITY(queue_);
    // A number, or text that is one whole finite number; anything else says nothing about the time.
    std::optional<double> read = epoch.isString() ? wholeFiniteNumber(epoch.stringRef()) : epoch.doubleValue();
    if (!read || !std::isfinite(*read)) {
        // Only the length of a refused text is logged, not the text; for a value that is not text
        // the length shows as 0.
        WDXLogWarn("Ignoring \"timeSyncResponse\" whose \"epochTime\" is not a finite number [length = %@]",
                   Value(static_cast<std::uint64_t>(epoch.isString() ? epoch.stringRef().size() : 0)));
        return;
    }
    // The server counts in milliseconds and Date in seconds, so 1700000000500 becomes
    // 1700000000.5, with the fraction kept.
    double milliseconds = *read;
    if (auto delegate = delegate_.lock())
        delegate->doorSessionDidReceiveServerTime(*this, platform::Date{milliseconds / 1000.0});
}
