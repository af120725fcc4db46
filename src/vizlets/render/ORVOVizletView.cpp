/*
 * Passes what element views report on to the delegate, and keeps an index of those views by item
 * ID. Each handler locks the weakly held delegate for the length of its call; without one a tap is
 * dropped, while a swipe leaves an error line in the log. The index holds weak references too, so
 * a lookup returns a registered view only while something else keeps it alive.
 */
#include "vizlets/render/ORVOVizletView.h"

#include "foundation/WDXLog.h"
#include "vizlets/data/ORVOVizletUtil.h"
#include "vizlets/render/ORVOTapGestureRecognizer.h"

std::shared_ptr<ORVOVizletView> ORVOVizletView::initWithVizletElement(ORVOVizletElementPtr element) {
    return platform::ui::makeView<ORVOVizletView>(std::move(element));
}

std::shared_ptr<ORVOVizletActionsReceiver> ORVOVizletView::asActionsReceiver() {
    // shared_from_this() needs a shared_ptr that already owns the view, so this cannot be called
    // from a constructor.
    return std::static_pointer_cast<ORVOVizletView>(shared_from_this());
}

void ORVOVizletView::vizletDidReceiveTapAction(ORVOTapGestureRecognizer& recognizer) {
    ORVOVizletActionPtr action;
    auto data = recognizer.actionDataForTarget(*this, ORVOVizletSelector::TapAction);
    // When the recogniser carries something other than an action, `action` stays null and the
    // delegate is still told of the tap.
    if (auto* carried = std::get_if<ORVOVizletActionPtr>(&data)) action = *carried;
    if (auto delegate = delegate_.lock()) delegate->vizletViewDidReceiveTapAction(*this, recognizer, action);
}

void ORVOVizletView::vizletDidReceiveTapOnYoutubeElement(ORVOTapGestureRecognizer& recognizer) {
    auto tapped = recognizer.view();
    WDXLogInfo("Vizlet did receive Tap action on youtube element, %@",
               tapped ? tapped->typeName() + " " + tapped->accessibilityIdentifier() : std::string("(null)"));
    std::optional<std::string> videoID;
    auto data = recognizer.actionDataForTarget(*this, ORVOVizletSelector::TapOnYoutubeElement);
    // Without a URL in the data the ID stays empty, and the delegate is called all the same.
    if (auto* url = std::get_if<platform::Url>(&data)) videoID = ORVOVizletUtil::youtubeVideoIDFromURL(*url);
    if (auto delegate = delegate_.lock()) {
        delegate->vizletViewChildViewDidReceivePlayForYoutubeVideoID(*this, tapped ? tapped->superview() : nullptr,
                                                                     videoID);
    }
}

bool ORVOVizletView::vizletDidReceiveSwipeActionWithActionData(const ORVOVizletActionPtr& action) {
    auto delegate = delegate_.lock();
    if (!delegate || !delegate->vizletViewDidReceiveSwipeAction(*this, action)) {
        WDXLogError("Either vizletView's delegate is nil or it does not handle swipeAction");
    }
    return true;
}

void ORVOVizletView::registerElementView(const std::string& itemID, const std::shared_ptr<platform::ui::View>& view) {
    for (const auto& [id, known] : elementViews_) {
        if (id == itemID) return;
    }
    elementViews_.emplace_back(itemID, view);
}

std::shared_ptr<platform::ui::View> ORVOVizletView::elementViewForItemID(const std::string& itemID) {
    if (accessibilityIdentifier() == itemID) return shared_from_this();
    for (const auto& [id, known] : elementViews_) {
        if (id == itemID) {
            // An expired entry does not end the lookup; the search goes on into the nested
            // containers.
            if (auto view = known.lock()) return view;
        }
    }
    for (const auto& [id, known] : elementViews_) {
        if (auto nested = std::dynamic_pointer_cast<ORVOVizletView>(known.lock())) {
            if (auto view = nested->elementViewForItemID(itemID)) return view;
        }
    }
    return nullptr;
}
