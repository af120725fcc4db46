/*
 * Turns stream notifications and host calls into work on one serial queue, and builds keyed tokens
 * from the stored secret. A connect queues a time request and then a credential check; the check
 * calls authenticate(), which is already on the queue there, so it runs at once and ends by
 * handing auth data to the stream manager. The answer returns as a notification whose handler
 * writes the session to the credential store, where authToken() later finds it. Server-time
 * answers end up in the time store, which authToken() and epoch() read to correct the device
 * clock.
 */
#include "door/requests/ORVOAuthManager.h"

#include <cmath>
#include <limits>

#include "door/requests/ORVODoorStreamManager.h"
#include "foundation/DataAdditions.h"
#include "foundation/ORVOModel.h"
#include "foundation/StringAdditions.h"
#include "foundation/WDXAgentInfo.h"
#include "foundation/WDXLog.h"
#include "location/ORVOLocationBundle.h"
#include "location/ORVOLocationService.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/Format.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "security/ORVOJWE.h"
#include "security/ORVOJWT.h"
#include "security/ORVOUserSession.h"
#include "security/VantorAuthDataProtocol.h"

using platform::Bytes;
using platform::Value;

const char* const ORVOAuthTokenUpdatedNotificationFormat = "%@AuthTokenUpdatedNotification";

namespace {

constexpr std::uint8_t kAuthDataVersion = 1;
// Number of leading MAC bytes placed in the auth data; the rest of the HMAC is dropped.
constexpr std::size_t kAuthDataMACLength = 8;

// Callers return right after this, so a missing credential ends the attempt or the getter without
// a result.
void reportMissing(const char* item) {
    platform::AssertionHandler::handleFailure(std::string("Invalid parameter not satisfying: ") + item, __func__,
                                              __FILE__, __LINE__);
}

}  // namespace

std::shared_ptr<ORVOAuthManager> ORVOAuthManager::create(std::shared_ptr<ORVODoorStreamManager> doorStream,
                                                         std::shared_ptr<VantorServerTimeSyncProtocol> serverTimeStore,
                                                         std::shared_ptr<VantorAuthDataProtocol> authDataStore,
                                                         std::string JWEPublicKey,
                                                         std::weak_ptr<ORVOAuthManagerDelegate> delegate,
                                                         std::string notificationPrefix) {
    // Checked before anything is moved or queued, so a refusal leaves no observer behind. The key,
    // delegate and prefix are not checked.
    if (!PLATFORM_ASSERT_PARAM(doorStream) || !PLATFORM_ASSERT_PARAM(serverTimeStore) ||
        !PLATFORM_ASSERT_PARAM(authDataStore))
        return nullptr;
    auto manager = std::make_shared<ORVOAuthManager>(Passkey{}, std::move(doorStream), std::move(serverTimeStore),
                                                     std::move(authDataStore), std::move(JWEPublicKey),
                                                     std::move(delegate), std::move(notificationPrefix));
    // Registration needs weak_from_this(), which is empty until make_shared has finished, so it
    // can't move into the constructor. It precedes the first time request so that the answer finds
    // its observer.
    manager->registerObservers();
    manager->syncTimeWithServer();
    manager->authenticateIfPossible();
    return manager;
}

// Public only because make_shared must reach it; Passkey is private, so outside code has to go
// through create().
ORVOAuthManager::ORVOAuthManager(Passkey, std::shared_ptr<ORVODoorStreamManager> doorStream,
                                 std::shared_ptr<VantorServerTimeSyncProtocol> serverTimeStore,
                                 std::shared_ptr<VantorAuthDataProtocol> authDataStore, std::string JWEPublicKey,
                                 std::weak_ptr<ORVOAuthManagerDelegate> delegate, std::string notificationPrefix)
    : doorStream_(std::move(doorStream)),
      serverTimeStore_(std::move(serverTimeStore)),
      authDataStore_(std::move(authDataStore)),
      JWEPublicKey_(std::move(JWEPublicKey)),
      delegate_(std::move(delegate)),
      notificationPrefix_(std::move(notificationPrefix)),
      operationQueue_(platform::OperationQueue::makeSerial("ORVOAuthManager")) {}

ORVOAuthManager::~ORVOAuthManager() {
    // Observers first, so that no notification reaches a manager being destroyed.
    observers_.clear();
    operationQueue_->cancelAllOperations();
}

// With the prefix "Door" this gives "DoorAuthTokenUpdatedNotification".
std::string ORVOAuthManager::authTokenUpdatedNotificationName() const {
    return platform::format(ORVOAuthTokenUpdatedNotificationFormat, notificationPrefix_);
}

// The handlers hold the manager weakly. A strong capture would keep it alive through its own
// registrations, and the destructor that ends them would never run. The stream notifications are
// registered with this manager's stream as sender, which keeps several managers apart.
void ORVOAuthManager::registerObservers() {
    auto& center = platform::NotificationCenter::defaultCenter();
    const void* sender = doorStream_.get();
    std::weak_ptr<ORVOAuthManager> weak = weak_from_this();
    auto name = [this](std::uint64_t type) { return doorStream_->notificationNameForType(type).value_or(""); };

    // Both calls only queue work, so the time request runs ahead of the credential check.
    observers_.push_back(center
                             .addObserver(name(ORVOStreamManagerNotificationTypeDidConnect), sender, nullptr,
                                          [weak](const platform::Notification&) {
                                              if (auto self = weak.lock()) {
                                                  self->syncTimeWithServer();
                                                  self->authenticateIfPossible();
                                              }
                                          })
                             .scoped());
    observers_.push_back(center
                             .addObserver(name(ORVOStreamManagerNotificationTypeDidAuthenticate), sender, nullptr,
                                          [weak](const platform::Notification& n) {
                                              auto self = weak.lock();
                                              if (!self) return;
                                              // The session is stored before the delegate hears of
                                              // it, so a delegate that asks for authToken() in its
                                              // callback reads the new session.
                                              self->updateSessionDetailsWithAuthInfo(n.userInfo);
                                              if (auto d = self->delegate()) d->authManagerDidAuthenticate(*self);
                                          })
                             .scoped());
    observers_.push_back(
        center
            .addObserver(name(ORVOStreamManagerNotificationTypeDidFailToAuthenticate), sender, nullptr,
                         [weak](const platform::Notification& n) {
                             auto self = weak.lock();
                             if (!self) return;
                             // Stays null when the user info carries no error object or one of
                             // another type; the delegate is still called and must accept null.
                             platform::ErrorPtr error;
                             if (auto object = n.userInfo[ORVOStreamManagerNotificationsUserInfoKeyError].asObject())
                                 error = std::dynamic_pointer_cast<platform::Error>(*object);
                             if (auto d = self->delegate()) d->authManagerDidFailToAuthenticateWithError(*self, error);
                         })
            .scoped());
    // Registered without a sender, since this notification doesn't come from the stream. Returning
    // to the foreground measures the clock difference again but starts no authentication.
    observers_.push_back(center
                             .addObserver(platform::ui::ApplicationWillEnterForegroundNotification, nullptr, nullptr,
                                          [weak](const platform::Notification&) {
                                              if (auto self = weak.lock()) self->syncTimeWithServer();
                                          })
                             .scoped());
    observers_.push_back(
        center
            .addObserver(name(ORVOStreamManagerNotificationTypeDidReceiveServerTime), sender, nullptr,
                         [weak](const platform::Notification& n) {
                             auto self = weak.lock();
                             if (!self) return;
                             // Without a date in the notification the stored difference stays as
                             // it was.
                             const auto date = n.userInfo[ORVOStreamManagerNotificationsUserInfoKeyServerTime].asDate();
                             if (date) self->persistServerTime(*date);
                         })
            .scoped());
}

// The operation locks the manager only while it runs. Work still queued when the manager is gone
// does nothing, and a running operation keeps the manager alive until it ends.
void ORVOAuthManager::addOperation(std::function<void(ORVOAuthManager&)> fn) {
    std::weak_ptr<ORVOAuthManager> weak = weak_from_this();
    operationQueue_->addOperation([weak, fn = std::move(fn)] {
        if (auto self = weak.lock()) fn(*self);
    });
}

// Only sends the request. The answer arrives later as a notification, whose handler calls
// persistServerTime().
void ORVOAuthManager::syncTimeWithServer() {
    addOperation([](ORVOAuthManager& self) { self.doorStream_->fetchServerTime(); });
}

void ORVOAuthManager::persistServerTime(platform::Date serverDate) {
    addOperation([serverDate](ORVOAuthManager& self) {
        // Positive when the server is ahead: server 1000.0 and device 990.5 store 9.5, which
        // readers add to the device clock.
        const double difference = serverDate.secondsSince1970 - platform::Clock::shared()->date().secondsSince1970;
        self.serverTimeStore_->setServerTimeDifference(difference);
        WDXLogInfo("Difference b/w server time: %@", Value(self.serverTimeStore_->serverTimeDifference()));
    });
}

// The check runs on the queue, so it sees what earlier operations stored. Missing credentials are
// an ordinary case here and end quietly, whereas authenticate() reports them as a precondition
// failure.
void ORVOAuthManager::authenticateIfPossible() {
    addOperation([](ORVOAuthManager& self) {
        if (self.authDataStore_->sharedSecret() && self.authDataStore_->userSessionJID() &&
            self.authDataStore_->authCounter())
            self.authenticate();
    });
}

void ORVOAuthManager::authenticate() {
    // Running directly keeps the check in authenticateIfPossible() and the attempt within one
    // operation, with no other queued work between them.
    if (operationQueue_->isCurrent()) {
        authenticateOnQueue();
        return;
    }
    addOperation([](ORVOAuthManager& self) { self.authenticateOnQueue(); });
}

// The order is fixed: read the credentials, store the advanced counter, gather the optional
// extras, then send. Once the counter is stored it is spent, whatever happens to the attempt
// afterwards.
void ORVOAuthManager::authenticateOnQueue() {
    const auto secret = authDataStore_->sharedSecret();
    const auto jid = authDataStore_->userSessionJID();
    const auto counter = authDataStore_->authCounter();
    if (!secret) return reportMissing("self.authDataStore.sharedSecret");
    if (!jid) return reportMissing("self.authDataStore.userSessionJID");
    if (!counter) return reportMissing("self.authDataStore.authCounter");

    // 64-bit arithmetic; a counter at the largest value peers read exactly is
    // never passed (the server would refuse a counter that does not grow).
    if (*counter >= kMaxAuthCounter) {
        WDXLogError("The auth counter is at its largest value; not authenticating");
        return;
    }
    const std::int64_t nextCounter = *counter + 1;
    if (!authDataStore_->setAuthCounter(nextCounter)) {
        // The counter must be kept before the attempt leaves, or it could be sent twice.
        WDXLogError("Could not store the advanced auth counter; not authenticating");
        return;
    }
    // The stored token goes along without the validity check that authToken() makes; with no
    // session it is simply absent.
    const auto session = authDataStore_->userSession();
    const std::optional<std::string> token = session ? session->authToken : std::nullopt;

    std::shared_ptr<WDXAgentInfo> agentInfo;
    auto d = delegate();
    // Two levels of absence: an empty optional means no delegate or no answer and is logged, while
    // an answer holding a null pointer is accepted and passed on as null.
    std::optional<std::shared_ptr<WDXAgentInfo>> answered;
    if (d) answered = d->authManagerDidRequestAgentInfo(*this);
    if (answered) {
        agentInfo = std::move(*answered);
    } else {
        WDXLogError("Could not fetch agent info from delegate: %@",
                    d ? Value(std::string("<delegate without agent info>")) : Value());
    }

    // Stays null without a location service or a last known location; the attempt goes ahead
    // either way.
    std::shared_ptr<ORVOLocationBundle> location;
    if (auto service = ORVOLocationService::sharedLocationService()) {
        if (auto last = service->lastKnownLocation())
            location = ORVOLocationBundle::orvo_locationBundleFromLocation(*last);
    }

    auto authData = nextBase64EncodedAuthTokenWithUserSessionJID(*jid, nextCounter, *secret);
    doorStream_->authenticateStreamWithAuthData(authData, token, std::move(agentInfo), std::move(location));
}

// Layout before base64: one version byte, eight MAC bytes, then the text in clear. For "user@host"
// and counter 5 the text "user@host:5" has 11 bytes, so the data has 20. The MAC covers the text
// but not the version byte.
std::optional<std::string> ORVOAuthManager::authDataFor(const std::string& userSessionJID, std::int64_t counter,
                                                        const Bytes& sharedSecret) {
    const std::string text = userSessionJID + ":" + std::to_string(counter);
    const Bytes mac = orvo_HMACUsingSHA256WithSecret(std::string_view(text), sharedSecret);
    // Keeps the eight-byte copy below from reading past the end of a shorter MAC.
    if (mac.size() < kAuthDataMACLength) return std::nullopt;
    Bytes data;
    data.reserve(1 + kAuthDataMACLength + text.size());
    data.push_back(kAuthDataVersion);
    data.insert(data.end(), mac.begin(), mac.begin() + kAuthDataMACLength);
    data.insert(data.end(), text.begin(), text.end());
    return orvo_base64EncodedString(data);
}

std::optional<std::string> ORVOAuthManager::nextBase64EncodedAuthTokenWithUserSessionJID(
    const std::string& userSessionJID, std::int64_t nextCounter, const Bytes& sharedSecret) {
    // Counters are advanced only on the queue, so a call from elsewhere is refused. The static
    // authDataFor() touches no manager state and needs no such check.
    if (!operationQueue_->isCurrent()) {
        platform::AssertionHandler::handleFailure("", __func__, __FILE__, __LINE__);
        return std::nullopt;
    }
    return authDataFor(userSessionJID, nextCounter, sharedSecret);
}

// Missing or unreadable auth info leaves the old session in place and posts nothing.
void ORVOAuthManager::updateSessionDetailsWithAuthInfo(const Value& authInfo) {
    if (!authInfo.hasValue()) return;
    auto session = orvo_modelFromJSONDictionary<ORVOUserSession>(authInfo);
    if (!session) return;
    // Stored before the post, so that an observer reacting to the notification reads the new
    // token.
    authDataStore_->setUserSession(session);
    platform::NotificationCenter::defaultCenter().post(authTokenUpdatedNotificationName(), this);
}

std::optional<std::string> ORVOAuthManager::authToken() {
    auto session = authDataStore_->userSession();
    // A session without an end of validity counts as having no usable token. The comparison below
    // is strict, so at the exact instant of validTill the token is already withheld.
    if (!session || !session->validTill) return std::nullopt;
    // validTill is the instant the millisecond timestamp names.
    if (!(serverTimeStore_->serverAdjustedCurrentDate() < *session->validTill)) return std::nullopt;
    return session->authToken;
}

// Device time 1000.5 s with a difference of 2.25 s gives 1002750.
std::int64_t ORVOAuthManager::epoch() {
    const double ms =
        (platform::Clock::shared()->date().secondsSince1970 + serverTimeStore_->serverTimeDifference()) * 1000.0;
    // Converting a double outside the 64-bit range, or one that isn't finite, is undefined in C++.
    // Non-finite values become 0, and the bounds lie a little inside the limits of about 9.22e18,
    // so the cast is reached only with values that fit.
    if (!std::isfinite(ms)) return 0;
    if (ms >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (ms <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(ms));
}

// For "user@host" and 5000 the result is "1:user@host:5000:" followed by the MAC. The MAC is made
// over "user@host:5000", without the leading "1:", and is not shortened as in authDataFor().
std::string ORVOAuthManager::TOTPTokenFor(const std::string& userSessionJID, std::int64_t epoch,
                                          const Bytes& sharedSecret) {
    const std::string text = userSessionJID + ":" + std::to_string(epoch);
    return "1:" + text + ":" + orvo_base64EncodedHMACUsingSHA256WithSecret(text, sharedSecret);
}

// Needs no counter and changes nothing in the store, so it can be called repeatedly; the epoch is
// taken anew on each call. Missing credentials give an empty result without a report.
std::optional<std::string> ORVOAuthManager::base64EncodedTOTPToken() {
    const auto secret = authDataStore_->sharedSecret();
    const auto jid = authDataStore_->userSessionJID();
    if (!secret || !jid) return std::nullopt;
    return TOTPTokenFor(*jid, epoch(), *secret);
}

// The credentials are read again in base64EncodedTOTPToken(), so the result can still be empty if
// they are removed after these checks.
std::optional<std::string> ORVOAuthManager::TOTPBasedAuthToken() {
    if (!authDataStore_->sharedSecret()) {
        reportMissing("self.authDataStore.sharedSecret");
        return std::nullopt;
    }
    if (!authDataStore_->userSessionJID()) {
        reportMissing("self.authDataStore.userSessionJID");
        return std::nullopt;
    }
    return base64EncodedTOTPToken();
}

std::optional<std::string> ORVOAuthManager::base64JWEToken() {
    const auto secret = authDataStore_->sharedSecret();
    // Uses userJID here, not the userSessionJID of the other tokens, and it must also have a
    // string form.
    const auto jid = authDataStore_->userJID();
    if (!secret || !jid || !jid->string()) return std::nullopt;
    auto jwt = ORVOJWT(ORVOJWT::kAlgorithmHS256, platform::Dictionary{{"jid", *jid->string()}})
                   .encodedJWTTokenWithSecret(*secret);
    // Signing comes first and the signed text is what gets encrypted, so a failed signature ends
    // here and nothing unsigned is wrapped.
    if (!jwt) return std::nullopt;
    return ORVOJWE(*jwt).encodedJWETokenWithPublicKey(JWEPublicKey_);
}
