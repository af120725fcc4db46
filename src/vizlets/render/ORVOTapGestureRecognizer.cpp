/*
 * Connects a recognised tap to a weakly held receiver and keeps the object that goes with it.
 * addTarget wraps the receiver in a closure for the base recogniser and notes the returned token
 * in pairs_, which removeTarget needs to detach that closure. The object is stored apart, in
 * actionData_; a receiver is handed the recogniser and can look its object up with
 * actionDataForTarget.
 */
#include "vizlets/render/ORVOTapGestureRecognizer.h"

#include <algorithm>

const char* ORVOVizletSelectorName(ORVOVizletSelector selector) {
    switch (selector) {
        case ORVOVizletSelector::TapAction:
            return "vizletDidReceiveTapAction:";
        case ORVOVizletSelector::TapOnYoutubeElement:
            return "vizletDidReceiveTapOnYoutubeElement:";
    }
    // Reached only by a value outside the enum. Without a default case the compiler can point out
    // an unhandled enumerator.
    return "";
}

std::shared_ptr<ORVOTapGestureRecognizer> ORVOTapGestureRecognizer::make() {
    auto recognizer = std::make_shared<ORVOTapGestureRecognizer>();
    // Needs a shared pointer to the object itself, which a constructor does not have yet.
    recognizer->setDelegate(std::static_pointer_cast<platform::ui::GestureRecognizerDelegate>(recognizer));
    return recognizer;
}

std::string ORVOTapGestureRecognizer::key(const ORVOVizletActionsReceiver& target, ORVOVizletSelector action) {
    return target.actionsReceiverName() + "_" + ORVOVizletSelectorName(action);
}

void ORVOTapGestureRecognizer::addTarget(const std::shared_ptr<ORVOVizletActionsReceiver>& target,
                                         ORVOVizletSelector action, ORVOTapActionData actionData) {
    if (!target) return;
    std::weak_ptr<ORVOVizletActionsReceiver> weakTarget = target;
    int token = GestureRecognizer::addTarget([weakTarget, action](platform::ui::GestureRecognizer& recognizer) {
        // Other states are dropped, so the receiver hears only of a completed tap.
        if (recognizer.state() != Recognized) return;
        auto receiver = weakTarget.lock();
        if (!receiver) return;
        // Valid because this closure is added only to recognisers of this class.
        auto& tap = static_cast<ORVOTapGestureRecognizer&>(recognizer);
        if (action == ORVOVizletSelector::TapAction) {
            receiver->vizletDidReceiveTapAction(tap);
        } else {
            receiver->vizletDidReceiveTapOnYoutubeElement(tap);
        }
    });
    pairs_.push_back({target.get(), action, token});
    // Replaces whatever an earlier receiver of the same name stored for this selector.
    actionData_[key(*target, action)] = std::move(actionData);
}

void ORVOTapGestureRecognizer::addActionData(ORVOTapActionData actionData, const ORVOVizletActionsReceiver& target,
                                             ORVOVizletSelector action) {
    actionData_[key(target, action)] = std::move(actionData);
}

void ORVOTapGestureRecognizer::removeTarget(const ORVOVizletActionsReceiver& target, ORVOVizletSelector action) {
    auto it = std::remove_if(pairs_.begin(), pairs_.end(), [&](const Pair& pair) {
        // Matches on address and selector, so a target added twice has both its closures detached.
        if (pair.target != &target || pair.action != action) return false;
        GestureRecognizer::removeTarget(pair.token);
        return true;
    });
    pairs_.erase(it, pairs_.end());
    actionData_.erase(key(target, action));
}

ORVOTapActionData ORVOTapGestureRecognizer::actionDataForTarget(const ORVOVizletActionsReceiver& target,
                                                                ORVOVizletSelector action) const {
    auto it = actionData_.find(key(target, action));
    return it == actionData_.end() ? ORVOTapActionData{} : it->second;
}
