// ORVOVizletScreenFlowManager: opens a Vizlet screen from a deep link whose
// query parameters describe an ORVOVizletScreen (directly, or serialised
// as JSON under "type=jsonString"). The screen sits in a themed navigation
// controller presented with the screen config's presentation style over
// the top-most controller. Main thread only.
#pragma once

#include <memory>

#include "CardServicesExport.h"
#include "collections/state/ORVOVantorUserStore.h"
#include "platform/core/Value.h"
#include "platform/storage/ManagedObjectContext.h"
#include "ui/navigation/ORVOBaseFlowManager.h"
#include "vizlets/render/ORVOVizletElementView.h"

CARDSERVICES_API_BEGIN

class ORVOVizletScreenFlowManager : public ORVOBaseFlowManager {
public:
    static std::shared_ptr<ORVOVizletScreenFlowManager> initWithURL(
        platform::Url URL, std::weak_ptr<ORVOVizletAuthManager> authManager,
        std::shared_ptr<ORVOVantorUserStore> vantorUserStore, platform::ManagedObjectContextPtr readingMOC);
    ~ORVOVizletScreenFlowManager() override;

    // The navigation controller holding the screen the link describes.
    std::shared_ptr<platform::ui::ViewController> startViewController() override;
    // Presents it, on a later turn of the main queue, from the top-most
    // controller (dismissing what that presents first); nothing when the
    // flow is gone by then.
    void start() override;

    const platform::Url& URL() const { return URL_; }
    std::shared_ptr<ORVOVizletAuthManager> authManager() const { return authManager_.lock(); }
    const std::shared_ptr<ORVOVantorUserStore>& vantorUserStore() const { return vantorUserStore_; }
    const platform::ManagedObjectContextPtr& readingMOC() const { return readingMOC_; }

private:
    platform::Url URL_;
    std::weak_ptr<ORVOVizletAuthManager> authManager_;
    std::shared_ptr<ORVOVantorUserStore> vantorUserStore_;
    platform::ManagedObjectContextPtr readingMOC_;
};

CARDSERVICES_API_END
