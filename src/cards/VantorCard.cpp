/*
 * Builds a card from a service response and separately decrypted data, and describes it without
 * printing the decrypted values.
 */
#include "cards/VantorCard.h"

VantorCard::VantorCard(const GetCardResponse& response, platform::Value decryptedData)
    : cardID_(response.cardID),
      crn_(response.crn),
      cardType_(response.cardType),
      maskedPan_(response.maskedPan),
      cardStatus_(response.cardStatus),
      associatedAt_(response.associatedAt),
      orderDetails_(response.orderDetails),
      tenantAttributes_(response.tenantAttributes),
      binRange_(response.binRange),
      vectors_(response.vectors),
      cardSku_(response.cardSku),
      headers_(response.headers),
      sensitiveView_(response.sensitiveView),
      decryptedData_(std::move(decryptedData)) {}

std::string VantorCard::description() const {
    // A dictionary with 3 entries prints as "<3 values>"; nil and every other kind of value print
    // as "(null)".
    std::string decrypted = decryptedData_.isDictionary() ? "<" + std::to_string(decryptedData_.count()) + " values>"
                                                          : std::string("(null)");
    // maskedPan, crn and headers are among the fields left out of this text.
    return "<VantorCard: cardID = " + cardID_.value_or("(null)") + ", cardType = " + cardType_.value_or("(null)") +
           ", cardStatus = " + cardStatus_.value_or("(null)") + ", decryptedData = " + decrypted + ">";
}
