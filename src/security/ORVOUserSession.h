// ORVOUserSession: the session of a signed-in user as the Door server issues
// it (session JID, auth token, end of validity; in JSON the end is
// milliseconds since 1970). The credential store keeps it as a keyed archive
// whose fields sit under their own names. Its description never shows the
// token.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "foundation/ORVOModel.h"
#include "platform/core/Value.h"
#include "platform/storage/KeyedArchiver.h"

CARDSERVICES_API_BEGIN

class ORVOUserSession : public ORVOModel, public platform::KeyedCoding {
public:
    ORVO_MODEL(ORVOUserSession)

    ORVOUserSession() = default;
    ORVOUserSession(std::optional<std::string> sessionJID, std::optional<std::string> authToken,
                    std::optional<platform::Date> validTill)
        : sessionJID(std::move(sessionJID)), authToken(std::move(authToken)), validTill(validTill) {}

    std::optional<std::string> sessionJID;
    std::optional<std::string> authToken;
    std::optional<platform::Date> validTill;

    // Each field under its own name; decoding accepts text and a date there only.
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;
    std::vector<std::string> archiveSuperclassNames() const override { return {"NSObject"}; }
    // The classes an archived session may hold (its subclass included).
    static platform::KeyedClassList archiveClasses();

    std::string description() const override;
};

using ORVOUserSessionPtr = std::shared_ptr<ORVOUserSession>;

CARDSERVICES_API_END
