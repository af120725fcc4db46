// The segment and swipe element views. The segment view shows a segmented
// pager whose pages are the first screens of the flows the deep-link router
// makes for its items' URLs, with icons fetched per segment. The swipe view
// shows a slide-to-confirm control and, when it is slid through, hands every
// action of its data to the actions receiver. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/text/Font.h"
#include "ui/controls/ORVOSegmentedViewController.h"
#include "ui/navigation/ORVOBaseFlowManager.h"
#include "vizlets/render/ORVOVizletElementView.h"

CARDSERVICES_API_BEGIN

class ORVOVizletSegmentView : public platform::ui::View,
                              public ORVOSegmentedViewControllerDataSource,
                              public ORVOVizletElementView {
public:
    static std::shared_ptr<ORVOVizletSegmentView> initWithVizletElement(ORVOVizletElementPtr element);
    explicit ORVOVizletSegmentView(ORVOVizletElementPtr element);
    const ORVOVizletElementPtr& vizletElement() const override { return element_; }
    void configureWithElementData(const ORVOVizletElementDataPtr& elementData,
                                  const std::shared_ptr<ORVOVizletActionsReceiver>& actionsReceiver) override;
    void updateAndApplyStyle(const ORVOVizletElementStylePtr& style);
    void reloadItems();
    void loadSegmentImages();
    // One image per entry (the placeholder for null entries and failures),
    // in order, once every fetch has finished; on the main queue.
    void imagesFromURLArray(const std::vector<std::optional<platform::Url>>& urls,
                            std::function<void(std::vector<platform::ui::ImagePtr>)> completion);
    void updateSelectedImages(const std::vector<platform::ui::ImagePtr>& images);
    void updateDeselectedImages(const std::vector<platform::ui::ImagePtr>& images);

    const ORVOVizletElementStylePtr& currentStyle() const { return currentStyle_; }
    const std::vector<ORVOVizletElementDataPtr>& listItems() const { return listItems_; }
    const std::shared_ptr<ORVOSegmentedViewController>& segmentViewController() const { return segmentViewController_; }
    const std::vector<std::shared_ptr<ORVOFlowManagerProtocol>>& flowManagers() const { return flowManagers_; }
    std::string typeName() const override { return "ORVOVizletSegmentView"; }

    // The pager's data source.
    std::vector<std::string> segmentedViewControllerSectionTitles(ORVOSegmentedViewController&) override;
    int segmentedViewControllerSelectionIndicatorLocation(ORVOSegmentedViewController&) override;
    int segmentedViewControllerSegmentControlType(ORVOSegmentedViewController&) override { return 0; }
    std::vector<std::shared_ptr<platform::ui::ViewController>> segmentedViewControllerViewControllers(
        ORVOSegmentedViewController&) override;
    std::optional<platform::ui::Attributes> segmentedViewControllerTitleAttributes(
        ORVOSegmentedViewController&) override;
    std::optional<platform::ui::Attributes> segmentedViewControllerSelectedTitleAttributes(
        ORVOSegmentedViewController&) override;
    std::optional<platform::ui::Color> segmentedViewControllerIndicatorColor(ORVOSegmentedViewController&) override;
    std::optional<double> segmentedViewControllerIndicatorHeight(ORVOSegmentedViewController&) override;

private:
    ORVOVizletElementPtr element_;
    ORVOVizletElementStylePtr currentStyle_;
    ORVOVizletElementDataPtr elementData_;
    std::vector<ORVOVizletElementDataPtr> listItems_;
    std::shared_ptr<ORVOSegmentedViewController> segmentViewController_;
    std::vector<std::shared_ptr<ORVOFlowManagerProtocol>> flowManagers_;
    // Counts configurations, so icons asked for by an older one are dropped.
    std::uint64_t configuration_ = 0;
};

// ---- swipe

class ORVOSwipeActionControlDelegate {
public:
    virtual ~ORVOSwipeActionControlDelegate() = default;
    // The holder was slid through.
    virtual void swipeActionButtonDidSwipe(platform::ui::View& control) = 0;
};

// The slide-to-confirm control as the swipe view uses it. By default it is
// the UI foundation's ORVOSwipeActionButton; a host (or a test) can hand in
// another through the factory below.
class ORVOSwipeActionControl {
public:
    virtual ~ORVOSwipeActionControl() = default;
    virtual std::shared_ptr<platform::ui::View> controlView() = 0;
    virtual void setSwipeDelegate(std::weak_ptr<ORVOSwipeActionControlDelegate> delegate) = 0;
    virtual void setTrackColor(const platform::ui::Color& color) = 0;
    virtual void setHolderColor(const platform::ui::Color& color) = 0;
    virtual void setTitleColor(const platform::ui::Color& color) = 0;
    virtual void setTitleFont(const platform::ui::FontPtr& font) = 0;
    virtual void setTitle(const std::optional<std::string>& title) = 0;
};
// The holder's padding in the control.
inline constexpr double DefaultHolderPadding = 5;

class ORVOVizletSwipeActionView : public platform::ui::View,
                                  public ORVOSwipeActionControlDelegate,
                                  public ORVOVizletElementView {
public:
    using ControlFactory = std::function<std::shared_ptr<ORVOSwipeActionControl>(double holderPadding)>;
    // Where the views get their slide control; none (the default) gives the
    // UI foundation's ORVOSwipeActionButton.
    static void setControlFactory(ControlFactory factory);

    static std::shared_ptr<ORVOVizletSwipeActionView> initWithVizletElement(ORVOVizletElementPtr element);
    explicit ORVOVizletSwipeActionView(ORVOVizletElementPtr element) : element_(std::move(element)) {}
    const ORVOVizletElementPtr& vizletElement() const override { return element_; }
    void configureWithElementData(const ORVOVizletElementDataPtr& elementData,
                                  const std::shared_ptr<ORVOVizletActionsReceiver>& actionsReceiver) override;
    void updateAndApplyStyle(const ORVOVizletElementStylePtr& style);
    void swipeActionButtonDidSwipe(platform::ui::View& control) override;
    const std::shared_ptr<ORVOSwipeActionControl>& swipeActionButton() const { return swipeActionButton_; }
    std::string typeName() const override { return "ORVOVizletSwipeActionView"; }

private:
    void setupSwipeActionButton();
    ORVOVizletElementPtr element_;
    ORVOVizletElementStylePtr currentStyle_;
    std::shared_ptr<ORVOSwipeActionControl> swipeActionButton_;
    std::weak_ptr<ORVOVizletActionsReceiver> actionsReceiver_;
    std::vector<ORVOVizletActionPtr> actions_;
};

CARDSERVICES_API_END
