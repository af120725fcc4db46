/*
 * Gives a session two stored forms: a property table for JSON and a keyed archive that
 * encodeWithCoder writes and initWithCoder reads back. Both archive methods let the base class
 * handle its part first and then go through the same five keys, so a field added to one must be
 * added to the other. The constructor passes the session id, token and token validity to the base
 * and keeps the remaining values here.
 */
#include "security/VantorSession.h"

#include "security/SecurityValueTransformers.h"

// The keys travel in JSON as base64 text of their DER bytes.
ORVO_MODEL_PROPERTIES_DERIVED(VantorSession, ORVOUserSession,
                              property("userSessionJid", &VantorSession::userSessionJid),
                              property("resourceValidity", &VantorSession::resourceValidity),
                              property("clientPublicKey", &VantorSession::clientPublicKey)
                                  .transformer(securityTransformer(ORVOPublicKeyDataValueTransformerName)),
                              property("resourcePublicKey", &VantorSession::resourcePublicKey)
                                  .transformer(securityTransformer(ORVOPublicKeyDataValueTransformerName)),
                              property("resourcePublicKeyCert", &VantorSession::resourcePublicKeyCert))

VantorSession::VantorSession(std::optional<std::string> userSessionJid, std::optional<std::string> sessionId,
                             std::optional<std::string> authToken, std::optional<platform::Date> authTokenValidity,
                             std::optional<platform::Date> resourceValidity, ORVOPublicKeyPtr resourcePublicKey,
                             ORVOPublicKeyPtr clientPublicKey, std::optional<std::string> resourcePublicKeyCert)
    : ORVOUserSession(std::move(sessionId), std::move(authToken), authTokenValidity),
      userSessionJid(std::move(userSessionJid)),
      resourceValidity(resourceValidity),
      clientPublicKey(std::move(clientPublicKey)),
      resourcePublicKey(std::move(resourcePublicKey)),
      resourcePublicKeyCert(std::move(resourcePublicKeyCert)) {}

// An unset optional is passed as an empty Value, so the coder is called for all five keys whatever
// the session holds.
void VantorSession::encodeWithCoder(platform::KeyedArchiver& coder) const {
    ORVOUserSession::encodeWithCoder(coder);
    coder.encodeObject(userSessionJid ? platform::Value(*userSessionJid) : platform::Value(), "userSessionJid");
    coder.encodeObject(resourceValidity ? platform::Value(*resourceValidity) : platform::Value(), "resourceValidity");
    // Unlike in JSON, the keys go in as objects and not as base64 text.
    coder.encodeObject(platform::Value(clientPublicKey), "clientPublicKey");
    coder.encodeObject(platform::Value(resourcePublicKey), "resourcePublicKey");
    coder.encodeObject(resourcePublicKeyCert ? platform::Value(*resourcePublicKeyCert) : platform::Value(),
                       "resourcePublicKeyCert");
}

// On false the fields may already be partly assigned, so the object should not be used.
bool VantorSession::initWithCoder(platform::KeyedUnarchiver& coder) {
    if (!ORVOUserSession::initWithCoder(coder)) {
        return false;
    }
    // These names must match those in encodeWithCoder letter for letter; renaming one leaves that
    // field of existing archives unread.
    userSessionJid = coder.decodeString("userSessionJid");
    resourceValidity = coder.decodeDate("resourceValidity");
    clientPublicKey = coder.decodeObjectOfClass<ORVOPublicKey>("clientPublicKey");
    resourcePublicKey = coder.decodeObjectOfClass<ORVOPublicKey>("resourcePublicKey");
    resourcePublicKeyCert = coder.decodeString("resourcePublicKeyCert");
    // The decodes above are not checked one by one; an error the coder holds at this point fails
    // the whole read.
    return !coder.error();
}

// A new field that holds another archived class needs that class in this list too.
platform::KeyedClassList VantorSession::archiveClasses() {
    return {platform::KeyedClass::of<VantorSession>(), platform::KeyedClass::of<ORVOPublicKey>()};
}
