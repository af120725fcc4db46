// ORVODummySignablePayload: a one-field payload that lets the signing
// authority make the user authorise a signature without a real request.
#pragma once

#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "security/ORVOSignablePayload.h"

CARDSERVICES_API_BEGIN

class ORVODummySignablePayload : public ORVOSignablePayload {
public:
    ORVO_MODEL(ORVODummySignablePayload)

    // "dummy property" from creation on.
    std::optional<std::string> dummyProperty = std::string("dummy property");
};

CARDSERVICES_API_END
