// What lists, grids, carousels, message lists and tours need of the Vizlet
// they host in a row, item or page: its view, its data, its current state,
// its delegate and actions receiver. The live Vizlet of the runtime answers
// it; the runtime registers the factory that makes one
// (ORVONestedVizletFactory::setShared), so these views, which sit below the
// runtime, can make nested Vizlets without depending on it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "collections/state/ORVOVantorUserStore.h"
#include "platform/storage/ManagedObjectContext.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "vizlets/data/ORVOVizletData.h"
#include "vizlets/render/ORVOVizletActionsReceiver.h"
#include "vizlets/render/ORVOVizletElementView.h"

CARDSERVICES_API_BEGIN

class ORVONestedVizlet;

// Told when a hosted Vizlet changed its state (an inline transition).
class ORVONestedVizletDelegate {
public:
    virtual ~ORVONestedVizletDelegate() = default;
    virtual void vizletDidUpdateData(ORVONestedVizlet& vizlet) = 0;
};

class ORVONestedVizlet {
public:
    virtual ~ORVONestedVizlet() = default;
    // Null when the Vizlet could not build its view (no template).
    virtual std::shared_ptr<platform::ui::View> view() const = 0;
    virtual void setNestedVizletDelegate(std::weak_ptr<ORVONestedVizletDelegate> delegate) = 0;
    virtual void setActionsReceiver(std::weak_ptr<ORVOVizletActionsReceiver> receiver) = 0;
    virtual void updateVizletData(const std::shared_ptr<ORVOVizletData>& data, bool refresh) = 0;
    virtual std::optional<std::string> currentState() const = 0;
};

using ORVONestedVizletPtr = std::shared_ptr<ORVONestedVizlet>;

// The arguments of a nested Vizlet, as the Vizlet's initialiser takes them.
struct ORVONestedVizletArguments {
    std::optional<std::string> templateID;
    std::shared_ptr<ORVOVizletData> vizletData;
    std::weak_ptr<platform::ui::ViewController> presentingViewController;
    platform::ManagedObjectContextPtr readingMOC;
    std::weak_ptr<ORVOVizletAuthManager> authManager;
    std::shared_ptr<ORVOVantorUserStore> vantorUserStore;
    bool shouldConfigureData = false;
};

class ORVONestedVizletFactory {
public:
    using Factory = std::function<ORVONestedVizletPtr(const ORVONestedVizletArguments&)>;
    // Set by the runtime (or a test); any thread.
    static void setShared(Factory factory);
    // A new Vizlet; null (after an ERROR line) while no factory is set.
    static ORVONestedVizletPtr make(const ORVONestedVizletArguments& arguments);
};

CARDSERVICES_API_END
