/*
 * Fetches a single card record and reports it through one of two callbacks. The endpoint is built
 * from encoded path segments, the base class sends the request and maps the answer, and the
 * lambdas here sort the outcome into success or failure.
 */
#include "cards/detail/CardClient.h"

#include "foundation/ORVOPayloads.h"
#include "foundation/StringAdditions.h"
#include "foundation/WDXLog.h"

namespace cards::detail {

const char* const VantorCardErrorDomain = "VantorCardErrorDomain";

namespace {

// Dots are legal unencoded characters, so the general encoder would leave "." and ".." alone and
// URL normalisation could then climb out of the cards path. Only a whole segment of dots needs
// this; "a..b" goes through the encoder as usual.
std::string pathSegment(const std::string& text) {
    if (text == ".") return "%2E";
    if (text == "..") return "%2E%2E";
    return orvo_stringByEncodingURLFormat(text);
}

}  // namespace

std::shared_ptr<CardClient> CardClient::make(const platform::Url& baseURL, const std::string& userAgent) {
    return std::make_shared<CardClient>(baseURL, userAgent);
}

CardClient::CardClient(const platform::Url& baseURL, const std::string& userAgent)
    : ORVOBaseHTTPSessionClient(baseURL, userAgent) {}

// Example: issuer 42 and card "a/b" give "/api/v1/ifis/42/cards/a%2Fb", so a slash in the ID
// cannot add a path level.
std::string CardClient::endPointForCard(const std::string& cardID, std::int64_t ifi) {
    return "/api/v1/ifis/" + pathSegment(std::to_string(ifi)) + "/cards/" + pathSegment(cardID);
}

void CardClient::getCardWithCardID(const std::string& cardID, std::int64_t ifi, const ORVOHTTPHeaders& headers,
                                   SuccessBlock success, FailureBlock failure) {
    ORVOEmptyPayload payload;
    dispatchGETRequestWithPayload(
        &payload, endPointForCard(cardID, ifi), &GetCardResponse::schema(), false, headers,
        [success, failure](const platform::Value& responseObject) {
            auto response = responseObject.objectAs<GetCardResponse>();
            // A request that succeeded in transport still ends as a failure when its body did not
            // map to a card.
            if (!response) {
                // A list of records (a JSON array) is not the one card asked for.
                WDXLogError("Failed to get card with error: %@", "the answer is not one card record");
                if (failure) failure(parsingFailedError());
                return;
            }
            WDXLogInfo("Successfully fetched card: %@", response);
            if (success) success(response);
        },
        [failure](const platform::ErrorPtr& error) {
            // The log gets the redacted description, while the callback receives the full error.
            WDXLogError("Failed to get card with error: %@", redactedErrorDescription(error));
            if (failure) failure(error);
        });
}

}  // namespace cards::detail
