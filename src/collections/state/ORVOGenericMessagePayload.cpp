/*
 * Gives the three message records two separate stored forms: JSON, described by the property
 * tables, and a keyed archive, written and read by the encode and decode pairs. The two forms name
 * some fields differently, so a renamed key in one does not carry over to the other. Archiving
 * nests: a spotlight message encodes its payload as an object, the payload encodes its attributes,
 * and decoding follows the same path back by class.
 */
#include "collections/state/ORVOGenericMessagePayload.h"

#include "collections/detail/OptionalText.h"
#include "foundation/NamedValueTransformers.h"
#include "foundation/ORVOJSONAdapter.h"

using platform::KeyedClass;
using platform::Value;
namespace keyed = platform::keyed;
using orvo::collections::detail::optionalText;

namespace {

// The value classes a message's free-form payloads may hold.
const std::vector<std::string>& payloadClasses() {
    // Built on the first call and shared afterwards; C++ makes this initialisation happen once
    // even when several threads arrive together. A new kind of payload value has to be listed here
    // as well.
    static const std::vector<std::string> classes{keyed::kString, keyed::kNumber,     keyed::kData, keyed::kDate,
                                                  keyed::kArray,  keyed::kDictionary, keyed::kNull, keyed::kUrl};
    return classes;
}
}  // namespace

// A property without key() uses its own name in JSON. The flag is the exception:
// isNonVizletLegacyMessage is read from and written to "nonVizletLegacyMessage".
ORVO_MODEL_PROPERTIES(ORVOGenericMessageAttributes, property("messageType", &ORVOGenericMessageAttributes::messageType),
                      property("templateID", &ORVOGenericMessageAttributes::templateID),
                      property("isNonVizletLegacyMessage", &ORVOGenericMessageAttributes::isNonVizletLegacyMessage)
                          .key("nonVizletLegacyMessage")
                          .transformer(ORVOBooleanValueTransformerName))

ORVO_MODEL_PROPERTIES(ORVOGenericMessagePayload, property("messageID", &ORVOGenericMessagePayload::messageID).key("id"),
                      property("lastUpdateTime", &ORVOGenericMessagePayload::lastUpdateTime),
                      property("attributes", &ORVOGenericMessagePayload::attributes)
                          .transformer(orvo_nestedModel<ORVOGenericMessageAttributes>()),
                      property("payloads", &ORVOGenericMessagePayload::payloads))

ORVO_MODEL_PROPERTIES(ORVOSpotlightMessage, property("message", &ORVOSpotlightMessage::message).unmapped(),
                      property("collectionItemID", &ORVOSpotlightMessage::collectionItemID).unmapped(),
                      property("createdAt", &ORVOSpotlightMessage::createdAt).unmapped(),
                      property("updatedAt", &ORVOSpotlightMessage::updatedAt).unmapped())

void ORVOGenericMessageAttributes::encodeWithCoder(platform::KeyedArchiver& coder) const {
    // These keys start with a capital, unlike the JSON names, and must stay equal to those in
    // initWithCoder, or archives already on disk lose the field.
    coder.encodeObject(optionalText(messageType), "MessageType");
    coder.encodeObject(optionalText(templateID), "TemplateID");
    coder.encodeBool(isNonVizletLegacyMessage, "NonVizletLegacyMessage");
}

bool ORVOGenericMessageAttributes::initWithCoder(platform::KeyedUnarchiver& coder) {
    messageType = coder.decodeString("MessageType");
    templateID = coder.decodeString("TemplateID");
    isNonVizletLegacyMessage = coder.decodeBool("NonVizletLegacyMessage");
    // The error state is read once, after the last field, so a false result can leave the record
    // partly filled; the caller should drop it.
    return !coder.error();
}

void ORVOGenericMessagePayload::encodeWithCoder(platform::KeyedArchiver& coder) const {
    coder.encodeObject(optionalText(messageID), "messageID");
    coder.encodeObject(optionalText(lastUpdateTime), "lastUpdateTime");
    coder.encodeObject(attributes ? Value(attributes) : Value(), "attributes");
    // An absent dictionary is encoded as an empty Value, while a present but empty one is encoded
    // as a dictionary.
    coder.encodeObject(payloads ? Value(*payloads) : Value(), "payloads");
}

bool ORVOGenericMessagePayload::initWithCoder(platform::KeyedUnarchiver& coder) {
    messageID = coder.decodeString("messageID");
    lastUpdateTime = coder.decodeString("lastUpdateTime");
    attributes = coder.decodeObjectOfClass<ORVOGenericMessageAttributes>("attributes");
    payloads = coder.decodeDictionaryOf(payloadClasses(), "payloads");
    return !coder.error();
}

// The property table marks these four fields unmapped, so this archive, not JSON, is what carries
// them.
void ORVOSpotlightMessage::encodeWithCoder(platform::KeyedArchiver& coder) const {
    coder.encodeObject(message ? Value(message) : Value(), "message");
    coder.encodeObject(optionalText(collectionItemID), "collectionItemID");
    coder.encodeObject(optionalText(createdAt), "createdAt");
    coder.encodeObject(optionalText(updatedAt), "updatedAt");
}

bool ORVOSpotlightMessage::initWithCoder(platform::KeyedUnarchiver& coder) {
    message = coder.decodeObjectOfClass<ORVOGenericMessagePayload>("message");
    collectionItemID = coder.decodeString("collectionItemID");
    createdAt = coder.decodeString("createdAt");
    updatedAt = coder.decodeString("updatedAt");
    return !coder.error();
}

// The list follows the nesting, from message to payload to attributes. A model class added at any
// depth belongs here too; the plain values inside payloads are listed in payloadClasses().
platform::KeyedClassList ORVOSpotlightMessage::archiveClasses() {
    return {KeyedClass::of<ORVOSpotlightMessage>(), KeyedClass::of<ORVOGenericMessagePayload>(),
            KeyedClass::of<ORVOGenericMessageAttributes>()};
}
