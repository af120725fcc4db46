#include "webapps/page/ORVOWebViewUtil.h"

#include "foundation/WDXLog.h"

namespace {
std::mutex& providerMutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<ORVOWebViewUtil>& providerSlot() {
    static std::shared_ptr<ORVOWebViewUtil> provider;
    return provider;
}
}  // namespace

std::shared_ptr<ORVOWebViewUtil> ORVOWebViewUtil::sharedProvider() {
    std::lock_guard lock(providerMutex());
    auto& slot = providerSlot();
    if (!slot) slot = std::make_shared<ORVOWebViewUtil>();
    return slot;
}

void ORVOWebViewUtil::resetSharedProvider() {
    std::lock_guard lock(providerMutex());
    providerSlot().reset();
}

platform::Dictionary ORVOWebViewUtil::webviewQueryParams() {
    std::optional<platform::Dictionary> params;
    if (auto source = dataSource()) params = source->webViewUtilDidRequestCommonWebviewQueryParams(*this);
    if (!params) {
        WDXLogInfo("Failed to fetch commonWebviewQueryParams from data source. Using empty additional data");
        return platform::Dictionary();
    }
    return *params;
}
