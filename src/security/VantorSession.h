// VantorSession: a user session with the resource identity of the signed-in
// device (the user's session JID, the resource's validity, the client's and
// the resource's public keys and the resource certificate text). The
// credential store keeps it whole under "SessionData" as a keyed archive.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "security/ORVOPublicKey.h"
#include "security/ORVOUserSession.h"

CARDSERVICES_API_BEGIN

class VantorSession : public ORVOUserSession {
public:
    ORVO_MODEL(VantorSession)

    VantorSession() = default;
    // sessionId becomes sessionJID and authTokenValidity validTill.
    VantorSession(std::optional<std::string> userSessionJid, std::optional<std::string> sessionId,
                  std::optional<std::string> authToken, std::optional<platform::Date> authTokenValidity,
                  std::optional<platform::Date> resourceValidity, ORVOPublicKeyPtr resourcePublicKey,
                  ORVOPublicKeyPtr clientPublicKey, std::optional<std::string> resourcePublicKeyCert);

    std::optional<std::string> userSessionJid;
    std::optional<platform::Date> resourceValidity;
    ORVOPublicKeyPtr clientPublicKey;
    ORVOPublicKeyPtr resourcePublicKey;
    std::optional<std::string> resourcePublicKeyCert;

    // The session's fields, then its own, each under its own name; the keys
    // as ORVOPublicKey records.
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;
    std::vector<std::string> archiveSuperclassNames() const override { return {"ORVOUserSession", "NSObject"}; }
    static platform::KeyedClassList archiveClasses();
};

using VantorSessionPtr = std::shared_ptr<VantorSession>;

CARDSERVICES_API_END
