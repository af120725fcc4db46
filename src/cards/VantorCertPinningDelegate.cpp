/*
 * Turns a delegate's completion callback into a return value: what it answers before its handler
 * returns becomes the result, and anything later is ignored.
 */
#include "cards/VantorCertPinningDelegate.h"

#include <memory>
#include <mutex>

#include "platform/core/ThreadAnnotations.h"

platform::ChallengeResult VantorCertPinningDelegate::answerChallenge(
    VantorCertPinningDelegate& delegate, const platform::AuthenticationChallenge& challenge) {
    // What the delegate answers while it runs; a completion it keeps and
    // calls later finds the record closed.
    struct Record {
        platform::Mutex mutex;
        bool open CS_GUARDED_BY(mutex) = true;
        platform::ChallengeResult result CS_GUARDED_BY(mutex);
    };
    // Shared with the completion, so a copy the delegate keeps still finds a live record after
    // this function has returned.
    auto record = std::make_shared<Record>();
    delegate.handleAuthenticationChallenge(challenge,
                                           [record](platform::ChallengeDisposition d, platform::URLCredentialPtr c) {
                                               platform::MutexLock lock(record->mutex);
                                               if (!record->open) return;
                                               // A second answer given before the handler returns
                                               // overwrites the first, so the last one counts.
                                               record->result.disposition = d;
                                               record->result.credential = std::move(c);
                                           });
    platform::MutexLock lock(record->mutex);
    record->open = false;
    return record->result;
}
