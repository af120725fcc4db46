// The inbox message records: ORVOGenericMessageAttributes (type, template
// and legacy flag of a message), ORVOGenericMessagePayload (one message with
// its attributes and payloads) and ORVOSpotlightMessage (the last spotlight
// message the user read, kept by the user state store as a keyed archive).
// Fields without a value are left out of the JSON of the first two.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "foundation/ORVOModel.h"
#include "platform/core/Value.h"
#include "platform/storage/KeyedArchiver.h"

CARDSERVICES_API_BEGIN

class ORVOGenericMessageAttributes : public ORVOModelWithoutNil, public platform::KeyedCoding {
public:
    ORVO_MODEL(ORVOGenericMessageAttributes)

    std::optional<std::string> messageType;  // JSON "messageType"
    std::optional<std::string> templateID;   // JSON "templateID"
    bool isNonVizletLegacyMessage = false;   // JSON "nonVizletLegacyMessage"

    // Exactly "MessageType", "TemplateID" (objects) and "NonVizletLegacyMessage" (boolean).
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;
};

class ORVOGenericMessagePayload : public ORVOModelWithoutNil, public platform::KeyedCoding {
public:
    ORVO_MODEL(ORVOGenericMessagePayload)

    ORVOGenericMessagePayload() = default;
    ORVOGenericMessagePayload(std::optional<std::string> messageID,
                              std::shared_ptr<ORVOGenericMessageAttributes> attributes,
                              std::optional<platform::Dictionary> payloads, std::optional<std::string> lastUpdateTime)
        : messageID(std::move(messageID)),
          lastUpdateTime(std::move(lastUpdateTime)),
          attributes(std::move(attributes)),
          payloads(std::move(payloads)) {}

    std::optional<std::string> messageID;  // JSON "id"
    std::optional<std::string> lastUpdateTime;
    std::shared_ptr<ORVOGenericMessageAttributes> attributes;
    std::optional<platform::Dictionary> payloads;

    // Each field under its property name.
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;
};

class ORVOSpotlightMessage : public ORVOModel, public platform::KeyedCoding {
public:
    ORVO_MODEL(ORVOSpotlightMessage)

    ORVOSpotlightMessage() = default;
    ORVOSpotlightMessage(std::shared_ptr<ORVOGenericMessagePayload> message,
                         std::optional<std::string> collectionItemID, std::optional<std::string> createdAt,
                         std::optional<std::string> updatedAt)
        : message(std::move(message)),
          collectionItemID(std::move(collectionItemID)),
          createdAt(std::move(createdAt)),
          updatedAt(std::move(updatedAt)) {}

    std::shared_ptr<ORVOGenericMessagePayload> message;
    std::optional<std::string> collectionItemID;
    std::optional<std::string> createdAt;
    std::optional<std::string> updatedAt;

    // Each field under its property name, the message as a nested object.
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;
    // The classes an archived spotlight message may hold.
    static platform::KeyedClassList archiveClasses();
};

using ORVOSpotlightMessagePtr = std::shared_ptr<ORVOSpotlightMessage>;

CARDSERVICES_API_END
