#include "vizlets/data/ORVOVizletAdditionalDataProvider.h"

#include "foundation/WDXLog.h"
#include "platform/core/ThreadAnnotations.h"

std::shared_ptr<ORVOVizletAdditionalDataProvider> ORVOVizletAdditionalDataProvider::sharedProvider() {
    static const std::shared_ptr<ORVOVizletAdditionalDataProvider> provider =
        std::make_shared<ORVOVizletAdditionalDataProvider>();
    return provider;
}

platform::Value ORVOVizletAdditionalDataProvider::additionalData() {
    if (auto source = dataSource()) {
        std::optional<platform::Value> answer = source->vizletDataProviderDidRequestAdditionalData(*this);
        if (answer) {
            if (answer->isDictionary()) return *answer;
            // A source that answers nil or something else gives no common
            // values; the run goes on with an empty dictionary.
            WDXLogWarn("Additional data from data source is not a dictionary (%s). Using empty additional data",
                       answer->typeName());
            return platform::Value(platform::Dictionary());
        }
    }
    // A fixed text: logged without a format pass (runs log it every time
    // when the host sets no source).
    static const std::string kNoSource =
        "Failed to fetch additional data from data source. Using empty additional data";
    ::wdx::detail::logLine(WDX_LOG_SITE_(WDXLogLevel::Info), kNoSource);
    return platform::Value(platform::Dictionary());
}

std::shared_ptr<ORVOVizletAdditionalDataProviderDataSource> ORVOVizletAdditionalDataProvider::dataSource() const {
    return dataSource_.get().lock();
}

void ORVOVizletAdditionalDataProvider::setDataSource(
    const std::shared_ptr<ORVOVizletAdditionalDataProviderDataSource>& dataSource) {
    dataSource_.set(dataSource);
}
