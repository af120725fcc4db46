/*
 * Issues HTTP requests through one configured client and turns each outcome into a response, an
 * error, or both. Control runs from get to send and comes back through a wrapper around the
 * caller's completion, which tests for transport failure, then status, then content type, and
 * stops at the first that fails. Requests share nothing here but the client. The functions at the
 * end hand out process-wide objects, each built on first use.
 */
#include "ui/images/detail/Downloader.h"

#include <algorithm>
#include <mutex>

#include "cards/VantorCertPinningDelegate.h"
#include "foundation/URLAdditions.h"
#include "platform/core/URLError.h"
#include "platform/dispatch/OperationQueue.h"

namespace orvo::images::detail {
namespace {

// The handler's copy of the shared pointer keeps the delegate alive for as long as the handler
// exists. Without a delegate the handler is empty.
platform::HTTPClient::ChallengeHandler pinningHandler(std::shared_ptr<VantorCertPinningDelegate> delegate) {
    if (!delegate) return nullptr;
    return [delegate](const platform::AuthenticationChallenge& challenge) {
        return VantorCertPinningDelegate::answerChallenge(*delegate, challenge);
    };
}

platform::ErrorPtr responseError(long code, const std::string& text, const platform::HTTPResponse& response) {
    platform::Dictionary info;
    info.set("NSLocalizedDescription", text);
    info.set("statusCode", static_cast<std::int64_t>(response.statusCode));
    info.set(platform::kURLErrorFailingURLStringKey, orvo_URLStringForLog(response.url));
    return platform::Error::make(platform::kURLErrorDomain, code, platform::Value(std::move(info)));
}

}  // namespace

// The settings are read once and not kept, so a limit changed in them later does not reach this
// client.
Downloader::Downloader(const ORVOImageCacheSettings& settings) {
    platform::HTTPClientConfiguration configuration = platform::HTTPClientConfiguration::defaultConfiguration();
    configuration.maxResponseBytes = settings.maxDownloadBytes;
    configuration.timeoutSeconds = settings.timeoutSeconds;
    configuration.connectTimeoutSeconds = settings.connectTimeoutSeconds;
    client_ = platform::HTTPClient::make(configuration);
    client_->setChallengeHandler(pinningHandler(settings.pinningDelegate));
}

// A refused response is still passed on beside its error, so that the caller can look at it. A
// non-null response therefore does not mean success: the error has to be checked too.
void Downloader::send(platform::HTTPRequest request, std::vector<std::string> acceptedTypes,
                      std::shared_ptr<platform::Queue> queue, Completion completion) {
    client_->send(
        std::move(request), std::move(queue),
        [acceptedTypes = std::move(acceptedTypes), completion = std::move(completion)](
            std::shared_ptr<const platform::HTTPResponse> response, platform::ErrorPtr error) {
            if (error || !response) {
                completion(nullptr, error);
                return;
            }
            // Both ends of the range are accepted: 204 goes on to the type check, while 304 and
            // 404 end here.
            if (response->statusCode < 200 || response->statusCode > 299) {
                completion(response,
                           responseError(platform::URLErrorBadServerResponse,
                                         "Request failed: status " + std::to_string(response->statusCode), *response));
                return;
            }
            if (!acceptedTypes.empty()) {
                auto type = response->mimeType();
                // The match is exact, and a response without a type fails it. With a list of just
                // "image/png", an answer of "text/html" is refused with that type in the message,
                // and one without a type shows "(none)".
                if (!type || std::find(acceptedTypes.begin(), acceptedTypes.end(), *type) == acceptedTypes.end()) {
                    completion(response,
                               responseError(platform::URLErrorCannotDecodeContentData,
                                             "Request failed: unacceptable content-type: " + type.value_or("(none)"),
                                             *response));
                    return;
                }
            }
            completion(response, nullptr);
        });
}

void Downloader::get(const std::string& url, std::vector<std::string> acceptedTypes,
                     std::shared_ptr<platform::Queue> queue, Completion completion) {
    platform::HTTPRequest request;
    request.method = "GET";
    request.url = url;
    send(std::move(request), std::move(acceptedTypes), std::move(queue), std::move(completion));
}

const std::vector<std::string>& imageContentTypes() {
    static const std::vector<std::string> types = {"image/tiff",
                                                   "image/jpeg",
                                                   "image/gif",
                                                   "image/png",
                                                   "image/ico",
                                                   "image/x-icon",
                                                   "image/bmp",
                                                   "image/x-bmp",
                                                   "image/x-xbitmap",
                                                   "image/x-win-bitmap",
                                                   "application/octet-stream"};
    return types;
}

std::shared_ptr<platform::Queue> lowPriorityQueue() {
    // The limit is set inside the initializer, which runs once even when threads race to it, so no
    // caller gets the queue without it. Two operations may overlap and finish out of order, so
    // dependent work cannot rely on the order of submission.
    static const std::shared_ptr<platform::OperationQueue> queue = [] {
        auto q = platform::OperationQueue::create("image-processing");
        q->setMaxConcurrentOperationCount(2);
        return q;
    }();
    return queue;
}

std::shared_ptr<platform::Queue> defaultPriorityQueue() {
    static const std::shared_ptr<platform::OperationQueue> queue = [] {
        auto q = platform::OperationQueue::create("file-data");
        q->setMaxConcurrentOperationCount(2);
        return q;
    }();
    return queue;
}

}  // namespace orvo::images::detail
