// VantorCard: the card record the host receives: the thirteen fields of the
// card service's answer (the nested bin range and sensitive view shared with
// the answer, not copied) and the decrypted sensitive value as a dictionary,
// or empty when it could not be decrypted. Its description never shows the
// masked number or any decrypted value.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "cards/GetCardResponse.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

class VantorCard : public platform::Object {
public:
    VantorCard() = default;
    // The response's fields and the decrypted sensitive value (a dictionary, or empty).
    VantorCard(const GetCardResponse& response, platform::Value decryptedData);

    const std::optional<std::string>& cardID() const { return cardID_; }
    void setCardID(std::optional<std::string> v) { cardID_ = std::move(v); }
    const std::optional<std::string>& crn() const { return crn_; }
    void setCrn(std::optional<std::string> v) { crn_ = std::move(v); }
    const std::optional<std::string>& cardType() const { return cardType_; }
    void setCardType(std::optional<std::string> v) { cardType_ = std::move(v); }
    const std::optional<std::string>& maskedPan() const { return maskedPan_; }
    void setMaskedPan(std::optional<std::string> v) { maskedPan_ = std::move(v); }
    const std::optional<std::string>& cardStatus() const { return cardStatus_; }
    void setCardStatus(std::optional<std::string> v) { cardStatus_ = std::move(v); }
    const std::optional<std::string>& associatedAt() const { return associatedAt_; }
    void setAssociatedAt(std::optional<std::string> v) { associatedAt_ = std::move(v); }
    const std::optional<std::string>& orderDetails() const { return orderDetails_; }
    void setOrderDetails(std::optional<std::string> v) { orderDetails_ = std::move(v); }
    const std::optional<std::string>& tenantAttributes() const { return tenantAttributes_; }
    void setTenantAttributes(std::optional<std::string> v) { tenantAttributes_ = std::move(v); }
    const std::shared_ptr<BinRange>& binRange() const { return binRange_; }
    void setBinRange(std::shared_ptr<BinRange> v) { binRange_ = std::move(v); }
    const std::optional<platform::Array>& vectors() const { return vectors_; }
    void setVectors(std::optional<platform::Array> v) { vectors_ = std::move(v); }
    const std::optional<std::string>& cardSku() const { return cardSku_; }
    void setCardSku(std::optional<std::string> v) { cardSku_ = std::move(v); }
    const std::optional<std::string>& headers() const { return headers_; }
    void setHeaders(std::optional<std::string> v) { headers_ = std::move(v); }
    const std::shared_ptr<SensitiveView>& sensitiveView() const { return sensitiveView_; }
    void setSensitiveView(std::shared_ptr<SensitiveView> v) { sensitiveView_ = std::move(v); }
    // A dictionary, or empty.
    const platform::Value& decryptedData() const { return decryptedData_; }
    void setDecryptedData(platform::Value v) { decryptedData_ = std::move(v); }

    std::string className() const override { return "VantorCard"; }
    std::string description() const override;

private:
    std::optional<std::string> cardID_;
    std::optional<std::string> crn_;
    std::optional<std::string> cardType_;
    std::optional<std::string> maskedPan_;
    std::optional<std::string> cardStatus_;
    std::optional<std::string> associatedAt_;
    std::optional<std::string> orderDetails_;
    std::optional<std::string> tenantAttributes_;
    std::shared_ptr<BinRange> binRange_;
    std::optional<platform::Array> vectors_;
    std::optional<std::string> cardSku_;
    std::optional<std::string> headers_;
    std::shared_ptr<SensitiveView> sensitiveView_;
    platform::Value decryptedData_;
};

using VantorCardPtr = std::shared_ptr<VantorCard>;

CARDSERVICES_API_END
