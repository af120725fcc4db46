// ORVOVizletAdditionalDataProvider: the source of the host's common values,
// merged under the data object of every template run. The host sets its
// data source (held weakly) on the one shared provider.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "CardServicesExport.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

class ORVOVizletAdditionalDataProvider;

// The host's side of the provider.
class ORVOVizletAdditionalDataProviderDataSource {
public:
    virtual ~ORVOVizletAdditionalDataProviderDataSource() = default;
    // The common values (a dictionary). Optional: the default does not
    // answer (nullopt).
    virtual std::optional<platform::Value> vizletDataProviderDidRequestAdditionalData(
        ORVOVizletAdditionalDataProvider& provider) {
        (void)provider;
        return std::nullopt;
    }
};

class ORVOVizletAdditionalDataProvider {
public:
    // The one provider of the process, made on first use.
    static std::shared_ptr<ORVOVizletAdditionalDataProvider> sharedProvider();

    // The data source's answer when it exists and answers with a dictionary;
    // otherwise an empty dictionary (after an INFO line). Never nil.
    platform::Value additionalData();

    std::shared_ptr<ORVOVizletAdditionalDataProviderDataSource> dataSource() const;
    void setDataSource(const std::shared_ptr<ORVOVizletAdditionalDataProviderDataSource>& dataSource);

private:
    platform::Synchronized<std::weak_ptr<ORVOVizletAdditionalDataProviderDataSource>> dataSource_;
};

CARDSERVICES_API_END
