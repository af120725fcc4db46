// How actions travel from the element views of a Vizlet up to its owner:
// element views report taps, taps on video elements and completed swipes to
// an actions receiver (normally the template's container view), which hands
// them on to its delegate. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "vizlets/data/ORVOVizletAction.h"

CARDSERVICES_API_BEGIN

class ORVOTapGestureRecognizer;
class ORVOVizletView;

namespace platform::ui {
class View;
}

class ORVOVizletActionsReceiver {
public:
    virtual ~ORVOVizletActionsReceiver() = default;
    // The stable name under which tap recognisers key the objects they carry
    // for this kind of receiver; all receivers of one kind share it.
    virtual std::string actionsReceiverName() const = 0;
    // A tap; the recogniser carries the action.
    virtual void vizletDidReceiveTapAction(ORVOTapGestureRecognizer& recognizer) = 0;
    // A tap on a video element; the recogniser carries the video URL.
    virtual void vizletDidReceiveTapOnYoutubeElement(ORVOTapGestureRecognizer& recognizer) = 0;
    // A completed swipe with one of the swiped element's actions. False when
    // the receiver does not take swipe actions.
    virtual bool vizletDidReceiveSwipeActionWithActionData(const ORVOVizletActionPtr& action) = 0;
};

// The owner of a container view (normally its live Vizlet). Every operation
// answers whether the delegate handles it; the defaults do not.
class ORVOVizletViewDelegate {
public:
    virtual ~ORVOVizletViewDelegate() = default;
    virtual bool vizletViewDidReceiveTapAction(ORVOVizletView& /*view*/, ORVOTapGestureRecognizer& /*recognizer*/,
                                               const ORVOVizletActionPtr& /*tapActionData*/) {
        return false;
    }
    // `childView`: the superview of the tapped view.
    virtual bool vizletViewChildViewDidReceivePlayForYoutubeVideoID(
        ORVOVizletView& /*view*/, const std::shared_ptr<platform::ui::View>& /*childView*/,
        const std::optional<std::string>& /*videoID*/) {
        return false;
    }
    virtual bool vizletViewDidReceiveSwipeAction(ORVOVizletView& /*view*/, const ORVOVizletActionPtr& /*action*/) {
        return false;
    }
};

CARDSERVICES_API_END
