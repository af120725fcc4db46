/*
 * Holds a session record in memory and converts it to and from a keyed archive. Its fields fall
 * into two groups with different lifetimes: session details, which are replaced or cleared, and
 * resource details with the keys, which outlive many sessions. Archiving goes from data through
 * the archiver to encodeWithCoder, and reading goes from initializeFromData through the unarchiver
 * to initWithCoder, so those two must agree on keys and types. The record does no locking of its
 * own.
 */
#include "cards/detail/SdkAuthSession.h"

#include "foundation/WDXLog.h"

namespace cards::detail {

namespace {

// An empty optional becomes an empty Value, which keeps it distinct from a present but empty
// string.
platform::Value optionalText(const std::optional<std::string>& text) {
    return text ? platform::Value(*text) : platform::Value();
}

platform::Value optionalDate(const std::optional<platform::Date>& date) {
    return date ? platform::Value(*date) : platform::Value();
}

std::string dateText(const std::optional<platform::Date>& date) {
    return date ? platform::Value(*date).description() : std::string("(null)");
}

// Not earlier than: a stored date equal to the given one is still valid.
bool validAt(const std::optional<platform::Date>& validity, platform::Date date) {
    // An unset validity counts as not valid. With a validity of 12:00:00, a date of 12:00:00 still
    // passes and 12:00:01 does not.
    return validity && !(*validity < date);
}

}  // namespace

SdkAuthSession::SdkAuthSession(std::optional<std::string> userSessionJid, std::optional<std::string> sessionId,
                               std::optional<std::string> authToken, std::optional<platform::Date> authTokenValidity,
                               std::optional<std::int64_t> nonce, std::optional<std::string> resourceJid,
                               std::optional<platform::Date> resourceValidity, ORVOPublicKeyPtr serverPublicKey,
                               ORVOErasablePrivateKeyPtr clientPrivateKey, ORVOPublicKeyPtr clientPublicKey,
                               std::optional<std::string> resourcePublicKeyCert)
    : userSessionJid_(std::move(userSessionJid)),
      sessionId_(std::move(sessionId)),
      authToken_(std::move(authToken)),
      authTokenValidity_(authTokenValidity),
      nonce_(nonce),
      resourceJid_(std::move(resourceJid)),
      resourceValidity_(resourceValidity),
      clientPrivateKey_(std::move(clientPrivateKey)),
      clientPublicKey_(std::move(clientPublicKey)),
      serverPublicKey_(std::move(serverPublicKey)),
      resourcePublicKeyCert_(std::move(resourcePublicKeyCert)) {}

// Missing data returns null silently, as nothing was stored; data that cannot be read returns null
// and is logged.
std::shared_ptr<SdkAuthSession> SdkAuthSession::initializeFromData(const std::optional<platform::Bytes>& data) {
    if (!data) return nullptr;
    platform::ErrorPtr error;
    // The two key classes are listed because the record nests objects of these types. A new field
    // holding another class needs its class added here.
    auto session = platform::KeyedUnarchiver::unarchivedObjectOfClass<SdkAuthSession>(
        *data, &error, {platform::KeyedClass::of<ORVOPublicKey>(), platform::KeyedClass::of<ORVOErasablePrivateKey>()});
    if (!session) WDXLogError("Stored sdk auth session could not be read: %@", error);
    return session;
}

std::optional<platform::Bytes> SdkAuthSession::data() const {
    platform::ErrorPtr error;
    // A record not owned by a shared pointer is archived through a copy.
    std::shared_ptr<const platform::Object> self = weak_from_this().lock();
    // The copy is shallow for the keys: both records point to the same key objects.
    if (!self) self = std::make_shared<SdkAuthSession>(*this);
    // Value takes a pointer to a non-const object, so the const is cast away; encodeWithCoder is
    // const and leaves the record as it was.
    auto root = platform::Value(std::const_pointer_cast<platform::Object>(self));
    auto bytes = platform::KeyedArchiver::archivedData(root, &error);
    if (!bytes) WDXLogError("Failed to archive sdk auth session: %@", error);
    return bytes;
}

// Leaves the resource details and keys alone on purpose: a session opened for a stored resource
// arrives without them, and copying its empty values would lose the device key needed for the next
// session.
void SdkAuthSession::updateSessionDetailsFromNewAuthSession(const SdkAuthSession& other) {
    userSessionJid_ = other.userSessionJid_;
    sessionId_ = other.sessionId_;
    authToken_ = other.authToken_;
    authTokenValidity_ = other.authTokenValidity_;
    nonce_ = other.nonce_;
}

// With the token validity reset, the session check below returns false at once, while the resource
// check is unaffected.
void SdkAuthSession::clearSessionDetails() {
    userSessionJid_.reset();
    sessionId_.reset();
    authTokenValidity_.reset();
    authToken_.reset();
}

// Only the date is compared; whether resourceJid and the keys are present is left to the caller.
bool SdkAuthSession::isExistingAuthResourceValidForCurrentTime(platform::Date date) const {
    return validAt(resourceValidity_, date);
}

bool SdkAuthSession::isExistingAuthSessionValidForCurrentTime(platform::Date date) const {
    return validAt(authTokenValidity_, date);
}

// The token appears only as set or not set. The session identifier, the keys and the certificate
// are left out entirely, so keep new secret fields out as well.
std::string SdkAuthSession::description() const {
    return "<SdkAuthSession: userSessionJid = " + userSessionJid_.value_or("(null)") +
           ", authToken = " + (authToken_ ? "<redacted>" : "(null)") +
           ", authTokenValidity = " + dateText(authTokenValidity_) +
           ", nonce = " + (nonce_ ? std::to_string(*nonce_) : std::string("(null)")) +
           ", resourceJid = " + resourceJid_.value_or("(null)") +
           ", resourceValidity = " + dateText(resourceValidity_) + ">";
}

// The key strings are the storage format. Renaming one here without initWithCoder means the field
// is not found when read, and renaming it in both places loses it from records already stored.
void SdkAuthSession::encodeWithCoder(platform::KeyedArchiver& coder) const {
    coder.encodeObject(optionalText(userSessionJid_), "userSessionJid");
    coder.encodeObject(optionalText(sessionId_), "sessionId");
    coder.encodeObject(optionalText(authToken_), "authToken");
    coder.encodeObject(optionalDate(authTokenValidity_), "authTokenValidity");
    // The cast picks one fixed integer type for Value, since int64_t is long on some platforms and
    // long long on others.
    coder.encodeObject(nonce_ ? platform::Value(static_cast<long long>(*nonce_)) : platform::Value(), "nonce");
    coder.encodeObject(optionalText(resourceJid_), "resourceJid");
    coder.encodeObject(optionalDate(resourceValidity_), "resourceValidity");
    coder.encodeObject(clientPrivateKey_ ? platform::Value(clientPrivateKey_) : platform::Value(), "clientPrivateKey");
    coder.encodeObject(clientPublicKey_ ? platform::Value(clientPublicKey_) : platform::Value(), "clientPublicKey");
    coder.encodeObject(serverPublicKey_ ? platform::Value(serverPublicKey_) : platform::Value(), "serverPublicKey");
    coder.encodeObject(optionalText(resourcePublicKeyCert_), "resourcePublicKeyCert");
}

// Expects a freshly constructed record, as the unarchiver supplies. Each value is read by the type
// it was written with.
bool SdkAuthSession::initWithCoder(platform::KeyedUnarchiver& coder) {
    userSessionJid_ = coder.decodeString("userSessionJid");
    sessionId_ = coder.decodeString("sessionId");
    authToken_ = coder.decodeString("authToken");
    authTokenValidity_ = coder.decodeDate("authTokenValidity");
    platform::Value nonce = coder.decodeNumber("nonce");
    // A nonce that is absent or not an integer leaves the field as it was, which is empty in a new
    // record.
    if (auto n = nonce.asInt64()) nonce_ = *n;
    resourceJid_ = coder.decodeString("resourceJid");
    resourceValidity_ = coder.decodeDate("resourceValidity");
    clientPrivateKey_ = coder.decodeObjectOfClass<ORVOErasablePrivateKey>("clientPrivateKey");
    clientPublicKey_ = coder.decodeObjectOfClass<ORVOPublicKey>("clientPublicKey");
    serverPublicKey_ = coder.decodeObjectOfClass<ORVOPublicKey>("serverPublicKey");
    resourcePublicKeyCert_ = coder.decodeString("resourcePublicKeyCert");
    // Errors are checked once, after all fields have been read, so on false the record may be
    // partly filled and must not be used.
    return !coder.error();
}

}  // namespace cards::detail
