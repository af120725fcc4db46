// GetCardRequestQueueObject: one card request waiting for an SDK session:
// the card ID and issuer number as the host gave them and its two callbacks.
// Not changed after creation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cards/VantorCard.h"
#include "platform/core/Error.h"

namespace cards::detail {

class GetCardRequestQueueObject {
public:
    using SuccessBlock = std::function<void(const VantorCardPtr& card)>;
    using FailureBlock = std::function<void(const platform::ErrorPtr& error)>;

    GetCardRequestQueueObject(std::string cardID, std::int64_t ifi, SuccessBlock successBlock,
                              FailureBlock failureBlock)
        : cardID_(std::move(cardID)),
          ifi_(ifi),
          successBlock_(std::move(successBlock)),
          failureBlock_(std::move(failureBlock)) {}

    const std::string& cardID() const { return cardID_; }
    std::int64_t ifi() const { return ifi_; }
    const SuccessBlock& successBlock() const { return successBlock_; }
    const FailureBlock& failureBlock() const { return failureBlock_; }

private:
    std::string cardID_;
    std::int64_t ifi_;
    SuccessBlock successBlock_;
    FailureBlock failureBlock_;
};

}  // namespace cards::detail
