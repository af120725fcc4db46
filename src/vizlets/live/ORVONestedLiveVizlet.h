// The live Vizlet as the nested Vizlet of a list row, grid item, carousel
// card, message row or tour page, and the one call that lets those views
// make live Vizlets and lets the view builder make list, grid and tour
// element views (ORVOVizletRegisterNestedVizlets, run once by the host
// before it builds Vizlets; any thread).
#pragma once

#include <memory>

#include "CardServicesExport.h"
#include "vizlets/live/ORVOVizlet.h"
#include "vizlets/render/ORVONestedVizlet.h"

CARDSERVICES_API_BEGIN

class ORVONestedLiveVizlet : public ORVONestedVizlet,
                             public ORVOVizletDelegate,
                             public std::enable_shared_from_this<ORVONestedLiveVizlet> {
public:
    // A live Vizlet made with the default-template initialiser from the arguments.
    static std::shared_ptr<ORVONestedLiveVizlet> make(const ORVONestedVizletArguments& arguments);
    explicit ORVONestedLiveVizlet(std::shared_ptr<ORVOVizlet> vizlet) : vizlet_(std::move(vizlet)) {}

    const std::shared_ptr<ORVOVizlet>& vizlet() const { return vizlet_; }

    std::shared_ptr<platform::ui::View> view() const override;
    void setNestedVizletDelegate(std::weak_ptr<ORVONestedVizletDelegate> delegate) override;
    void setActionsReceiver(std::weak_ptr<ORVOVizletActionsReceiver> receiver) override;
    void updateVizletData(const std::shared_ptr<ORVOVizletData>& data, bool refresh) override;
    std::optional<std::string> currentState() const override;

    // The live Vizlet changed its state: the row's owner hears of it.
    void vizletDidUpdateData(ORVOVizlet& vizlet) override;

private:
    std::shared_ptr<ORVOVizlet> vizlet_;
    std::weak_ptr<ORVONestedVizletDelegate> nestedDelegate_;
};

void ORVOVizletRegisterNestedVizlets();

CARDSERVICES_API_END
