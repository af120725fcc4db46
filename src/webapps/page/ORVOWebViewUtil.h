// ORVOWebViewUtil: the process-wide provider of the query parameters every
// hosted page and the sign-on login page carry in front of their own query.
// The host answers them through its data source.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "CardServicesExport.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

class ORVOWebViewUtil;

class ORVOWebViewUtilDataSource {
public:
    virtual ~ORVOWebViewUtilDataSource() = default;
    // The common parameters; nullopt: not answered.
    virtual std::optional<platform::Dictionary> webViewUtilDidRequestCommonWebviewQueryParams(ORVOWebViewUtil&) {
        return std::nullopt;
    }
};

class ORVOWebViewUtil {
public:
    // Made on first use; no set-up call is needed.
    static std::shared_ptr<ORVOWebViewUtil> sharedProvider();
    // Drops the shared provider (set-up and tear-down only).
    static void resetSharedProvider();

    void setDataSource(std::weak_ptr<ORVOWebViewUtilDataSource> dataSource) { dataSource_ = std::move(dataSource); }
    std::shared_ptr<ORVOWebViewUtilDataSource> dataSource() const { return dataSource_.lock(); }

    // The data source's answer; without one an INFO line and no parameters.
    platform::Dictionary webviewQueryParams();

private:
    std::weak_ptr<ORVOWebViewUtilDataSource> dataSource_;
};

CARDSERVICES_API_END
