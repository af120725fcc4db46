#include "cards/VantorCertPinningDelegate.h"

#include <memory>
#include <mutex>

platform::ChallengeResult VantorCertPinningDelegate::answerChallenge(
    VantorCertPinningDelegate& delegate, const platform::AuthenticationChallenge& challenge) {
    // What the delegate answers while it runs; a completion it keeps and
    // calls later finds the record closed.
    struct Record {
        std::mutex mutex;
        bool open = true;
        platform::ChallengeResult result;
    };
    auto record = std::make_shared<Record>();
    delegate.handleAuthenticationChallenge(challenge,
                                           [record](platform::ChallengeDisposition d, platform::URLCredentialPtr c) {
                                               std::lock_guard lock(record->mutex);
                                               if (!record->open) return;
                                               record->result.disposition = d;
                                               record->result.credential = std::move(c);
                                           });
    std::lock_guard lock(record->mutex);
    record->open = false;
    return record->result;
}
