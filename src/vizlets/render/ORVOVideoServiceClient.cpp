/*
 * Holds the shared client behind a mutex; callers get their own shared pointer, so replacing the
 * client does not destroy one still in use.
 */
#include "vizlets/render/ORVOVideoServiceClient.h"

#include <mutex>

#include "platform/core/ThreadAnnotations.h"

namespace {
platform::Mutex sharedMutex;
std::shared_ptr<ORVOVideoServiceClient> sharedInstance CS_GUARDED_BY(sharedMutex);
}  // namespace

std::shared_ptr<ORVOVideoServiceClient> ORVOVideoServiceClient::sharedClient() {
    platform::MutexLock lock(sharedMutex);
    return sharedInstance;
}

void ORVOVideoServiceClient::setSharedClient(std::shared_ptr<ORVOVideoServiceClient> client) {
    platform::MutexLock lock(sharedMutex);
    sharedInstance = std::move(client);
}
