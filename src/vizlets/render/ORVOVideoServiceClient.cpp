#include "vizlets/render/ORVOVideoServiceClient.h"

#include <mutex>

namespace {
std::mutex sharedMutex;
std::shared_ptr<ORVOVideoServiceClient> sharedInstance;
}  // namespace

std::shared_ptr<ORVOVideoServiceClient> ORVOVideoServiceClient::sharedClient() {
    std::lock_guard<std::mutex> lock(sharedMutex);
    return sharedInstance;
}

void ORVOVideoServiceClient::setSharedClient(std::shared_ptr<ORVOVideoServiceClient> client) {
    std::lock_guard<std::mutex> lock(sharedMutex);
    sharedInstance = std::move(client);
}
