/*
 * Keeps one provider in a lock-guarded slot and asks its weakly held data source afresh on each
 * webviewQueryParams call.
 */
#include "webapps/page/ORVOWebViewUtil.h"

#include "foundation/WDXLog.h"
#include "platform/core/ThreadAnnotations.h"

namespace {
platform::Synchronized<std::shared_ptr<ORVOWebViewUtil>>& providerSlot() {
    static platform::Synchronized<std::shared_ptr<ORVOWebViewUtil>> provider;
    return provider;
}
}  // namespace

std::shared_ptr<ORVOWebViewUtil> ORVOWebViewUtil::sharedProvider() {
    return providerSlot().withLock([](std::shared_ptr<ORVOWebViewUtil>& slot) {
        if (!slot) slot = std::make_shared<ORVOWebViewUtil>();
        return slot;
    });
}

// Existing holders keep the old provider; the next sharedProvider call makes a new one, which has
// no data source until one is set again.
void ORVOWebViewUtil::resetSharedProvider() { providerSlot().set(nullptr); }

platform::Dictionary ORVOWebViewUtil::webviewQueryParams() {
    std::optional<platform::Dictionary> params;
    // A source that is gone and one that answers nullopt end alike.
    if (auto source = dataSource()) params = source->webViewUtilDidRequestCommonWebviewQueryParams(*this);
    if (!params) {
        WDXLogInfo("Failed to fetch commonWebviewQueryParams from data source. Using empty additional data");
        return platform::Dictionary();
    }
    return *params;
}
