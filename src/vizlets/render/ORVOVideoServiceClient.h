// ORVOVideoServiceClient: the host's client of the video service, asked for
// the record of a video by its ID (for its thumbnail). The host installs one
// shared client; without it no video record is found. Its answers may come
// on any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

struct ORVOVideoRecord {
    // The small thumbnail's URL; absent or blank when the video has none.
    std::optional<platform::Url> smallThumbnailURL;
};

class ORVOVideoServiceClient {
public:
    virtual ~ORVOVideoServiceClient() = default;
    // nullopt: no such video, or the lookup failed.
    virtual void fetchVideoWithIdentifier(const std::string& videoID,
                                          std::function<void(std::optional<ORVOVideoRecord>)> completion) = 0;

    static std::shared_ptr<ORVOVideoServiceClient> sharedClient();
    static void setSharedClient(std::shared_ptr<ORVOVideoServiceClient> client);
};

CARDSERVICES_API_END
