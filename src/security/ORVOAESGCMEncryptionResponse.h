// ORVOAESGCMEncryptionResponse: the result of one AES-128-GCM encryption,
// the cipher text (as long as the plain text) and the 16-byte tag.
#pragma once

#include <memory>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

class ORVOAESGCMEncryptionResponse : public platform::Object {
public:
    ORVOAESGCMEncryptionResponse(platform::Bytes cipherData, platform::Bytes authenticationTag)
        : cipherData_(std::move(cipherData)), authenticationTag_(std::move(authenticationTag)) {}

    const platform::Bytes& cipherData() const { return cipherData_; }
    const platform::Bytes& authenticationTag() const { return authenticationTag_; }

    std::string className() const override { return "ORVOAESGCMEncryptionResponse"; }

private:
    platform::Bytes cipherData_;
    platform::Bytes authenticationTag_;
};

using ORVOAESGCMEncryptionResponsePtr = std::shared_ptr<ORVOAESGCMEncryptionResponse>;

CARDSERVICES_API_END
