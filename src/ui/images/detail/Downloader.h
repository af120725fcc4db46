// Downloader: the HTTP side of the image, media and file-data providers.
// One HTTP client (its own keep-alive connections) made with the settings'
// size and time limits, whose connections are judged by the settings'
// pinning delegate on top of the standard validation. Answers are accepted
// only with a status of 200 to 299 and, when a list is given, one of its
// content types; anything else completes with an error in the URL error
// domain (bad server response, or content that cannot be decoded), carrying
// the status under "statusCode".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Error.h"
#include "platform/dispatch/Queue.h"
#include "platform/net/HTTPClient.h"
#include "ui/images/ORVOImageCacheSettings.h"

namespace orvo::images::detail {

class Downloader {
public:
    using Completion =
        std::function<void(std::shared_ptr<const platform::HTTPResponse> response, platform::ErrorPtr error)>;

    explicit Downloader(const ORVOImageCacheSettings& settings);

    // Sends the request; `acceptedTypes` empty accepts any content type.
    // The completion runs once, on `queue`.
    void send(platform::HTTPRequest request, std::vector<std::string> acceptedTypes,
              std::shared_ptr<platform::Queue> queue, Completion completion);
    void get(const std::string& url, std::vector<std::string> acceptedTypes, std::shared_ptr<platform::Queue> queue,
             Completion completion);

    const std::shared_ptr<platform::HTTPClient>& client() const { return client_; }

private:
    std::shared_ptr<platform::HTTPClient> client_;
};

// The content types of still and animated images a download may carry.
const std::vector<std::string>& imageContentTypes();

// The shared background queues: one for low-priority work (encoding and
// writing images), one for default-priority work (file data).
std::shared_ptr<platform::Queue> lowPriorityQueue();
std::shared_ptr<platform::Queue> defaultPriorityQueue();

}  // namespace orvo::images::detail
