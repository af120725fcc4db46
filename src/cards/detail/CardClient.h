// CardClient: the HTTPS client of the card service. It fetches one card
// record with GET /api/v1/ifis/<ifi>/cards/<cardID> (both percent-encoded
// as path segments) and hands back the mapped GetCardResponse on the main
// queue. No certificate pinning; the standard TLS validation always runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cards/GetCardResponse.h"
#include "cards/ORVOBaseHTTPSessionClient.h"

namespace cards::detail {

// Declared for client-specific errors; the client never marks one, so its
// failures always come in the base's domain.
extern const char* const VantorCardErrorDomain;

class CardClient : public ORVOBaseHTTPSessionClient {
public:
    using SuccessBlock = std::function<void(const GetCardResponsePtr& response)>;
    using FailureBlock = std::function<void(const platform::ErrorPtr& error)>;

    // A client of the card service at baseURL whose requests carry userAgent.
    static std::shared_ptr<CardClient> make(const platform::Url& baseURL, const std::string& userAgent);
    CardClient(const platform::Url& baseURL, const std::string& userAgent);

    // One callback runs later on the main queue. An answer that is not one
    // card record (an empty body, a JSON array) is a failure with code 1.
    void getCardWithCardID(const std::string& cardID, std::int64_t ifi, const ORVOHTTPHeaders& headers,
                           SuccessBlock success, FailureBlock failure);

    // "/api/v1/ifis/<ifi>/cards/<cardID>" with the card ID percent-encoded
    // (everything but ASCII letters, digits, "-", ".", "_" and "~"; "." and
    // ".." as a whole are encoded too, so they never act as dot segments).
    static std::string endPointForCard(const std::string& cardID, std::int64_t ifi);

    std::string clientIdentifier() const override { return "VantorCardClient"; }
    std::optional<std::string> sessionAuthToken() const override { return std::nullopt; }
    std::string clientErrorDomain() const override { return VantorCardErrorDomain; }
    long errorCodeForClientError(const platform::ErrorPtr&, const platform::HTTPResponse*) const override { return 1; }
};

}  // namespace cards::detail
