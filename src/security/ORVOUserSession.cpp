/*
 * Maps a user session to JSON through named transformers and to a keyed archive through a matching
 * pair of coder methods. All three fields are optional, and an absent one is encoded as a nil
 * value. The key strings are written out separately in the encoder and the decoder and must stay
 * identical, or sessions already stored lose the field.
 */
#include "security/ORVOUserSession.h"

#include "foundation/NamedValueTransformers.h"
#include "security/ORVOPublicKey.h"
#include "security/VantorSession.h"

ORVO_MODEL_PROPERTIES(ORVOUserSession,
                      property("sessionJID", &ORVOUserSession::sessionJID).transformer(ORVOStringValueTransformerName),
                      property("authToken", &ORVOUserSession::authToken).transformer(ORVOStringValueTransformerName),
                      property("validTill", &ORVOUserSession::validTill).transformer(ORVOTimestampValueTransformerName))

namespace {
platform::Value optionalValue(const std::optional<std::string>& text) {
    return text ? platform::Value(*text) : platform::Value();
}
}  // namespace

void ORVOUserSession::encodeWithCoder(platform::KeyedArchiver& coder) const {
    coder.encodeObject(optionalValue(sessionJID), "sessionJID");
    coder.encodeObject(optionalValue(authToken), "authToken");
    coder.encodeObject(validTill ? platform::Value(*validTill) : platform::Value(), "validTill");
}

bool ORVOUserSession::initWithCoder(platform::KeyedUnarchiver& coder) {
    sessionJID = coder.decodeString("sessionJID");
    authToken = coder.decodeString("authToken");
    validTill = coder.decodeDate("validTill");
    // Checked after the last decode, so an error raised by any of the three fields fails the whole
    // session.
    return !coder.error();
}

platform::KeyedClassList ORVOUserSession::archiveClasses() {
    return {platform::KeyedClass::of<ORVOUserSession>(), platform::KeyedClass::of<VantorSession>(),
            platform::KeyedClass::of<ORVOPublicKey>()};
}

std::string ORVOUserSession::description() const {
    // Gives the token's size in place of its text: a token of 40 characters reads "40 bytes".
    return "<" + className() + ": sessionJID = " + sessionJID.value_or("(null)") +
           ", validTill = " + (validTill ? platform::Value(*validTill).description() : std::string("(null)")) +
           ", authToken = " + (authToken ? std::to_string(authToken->size()) + " bytes" : std::string("(null)")) + ">";
}
