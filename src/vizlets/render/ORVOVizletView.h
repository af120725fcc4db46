// ORVOVizletView: the container view of one Vizlet template (and of each
// nested "composite" element). Element views report their taps, video taps
// and swipes to it; it hands them to its delegate, the owning Vizlet.
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/View.h"
#include "vizlets/data/ORVOVizletElement.h"
#include "vizlets/render/ORVOVizletActionsReceiver.h"

CARDSERVICES_API_BEGIN

class ORVOVizletView : public platform::ui::View, public ORVOVizletActionsReceiver {
public:
    // Keeps the template's container element.
    static std::shared_ptr<ORVOVizletView> initWithVizletElement(ORVOVizletElementPtr element);
    explicit ORVOVizletView(ORVOVizletElementPtr element) : vizletElement_(std::move(element)) {}

    const ORVOVizletElementPtr& vizletElement() const { return vizletElement_; }
    std::shared_ptr<ORVOVizletViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ORVOVizletViewDelegate> delegate) { delegate_ = std::move(delegate); }

    // This container as the receiver element views and recognisers hold.
    std::shared_ptr<ORVOVizletActionsReceiver> asActionsReceiver();

    std::string actionsReceiverName() const override { return "ORVOVizletView"; }
    void vizletDidReceiveTapAction(ORVOTapGestureRecognizer& recognizer) override;
    void vizletDidReceiveTapOnYoutubeElement(ORVOTapGestureRecognizer& recognizer) override;
    bool vizletDidReceiveSwipeActionWithActionData(const ORVOVizletActionPtr& action) override;

    std::string typeName() const override { return "ORVOVizletView"; }

    // The element views of this container's build by item ID; the first view
    // registered for an ID is kept. Looking an ID up finds the container
    // itself (by its identifier), then its own element views, then those of
    // nested containers, depth first.
    void registerElementView(const std::string& itemID, const std::shared_ptr<platform::ui::View>& view);
    std::shared_ptr<platform::ui::View> elementViewForItemID(const std::string& itemID);

private:
    std::vector<std::pair<std::string, std::weak_ptr<platform::ui::View>>> elementViews_;
    ORVOVizletElementPtr vizletElement_;
    std::weak_ptr<ORVOVizletViewDelegate> delegate_;
};

CARDSERVICES_API_END
