// ORVOTapGestureRecognizer: a tap recogniser that carries one object (an
// action or a video URL) for each target and selector it calls. Objects are
// keyed by "<receiver name>_<selector name>", so all receivers of one kind
// share one entry per selector. The recogniser is its own gesture delegate
// and always recognises together with the view's other recognisers. Main
// thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/GestureRecognizer.h"
#include "vizlets/render/ORVOVizletActionsReceiver.h"

CARDSERVICES_API_BEGIN

// What a recogniser carries for one target: nothing, an action or a URL.
using ORVOTapActionData = std::variant<std::monostate, ORVOVizletActionPtr, platform::Url>;

// The receiver operations a tap can call.
enum class ORVOVizletSelector { TapAction, TapOnYoutubeElement };
// "vizletDidReceiveTapAction:", "vizletDidReceiveTapOnYoutubeElement:".
const char* ORVOVizletSelectorName(ORVOVizletSelector selector);

class ORVOTapGestureRecognizer : public platform::ui::TapGestureRecognizer,
                                 public platform::ui::GestureRecognizerDelegate {
public:
    // Made through make(), so that the recogniser can be its own delegate.
    static std::shared_ptr<ORVOTapGestureRecognizer> make();
    ORVOTapGestureRecognizer() = default;

    // Adds the target (held weakly) and selector as a target-action pair and
    // stores the object under their key.
    void addTarget(const std::shared_ptr<ORVOVizletActionsReceiver>& target, ORVOVizletSelector action,
                   ORVOTapActionData actionData);
    // Stores the object under the key without adding a target.
    void addActionData(ORVOTapActionData actionData, const ORVOVizletActionsReceiver& target,
                       ORVOVizletSelector action);
    // Removes the pairs of this target and selector, and the stored object.
    void removeTarget(const ORVOVizletActionsReceiver& target, ORVOVizletSelector action);
    // The stored object, or monostate.
    ORVOTapActionData actionDataForTarget(const ORVOVizletActionsReceiver& target, ORVOVizletSelector action) const;

    std::optional<bool> shouldRecognizeSimultaneously(platform::ui::GestureRecognizer&,
                                                      platform::ui::GestureRecognizer&) override {
        return true;
    }

private:
    static std::string key(const ORVOVizletActionsReceiver& target, ORVOVizletSelector action);
    struct Pair {
        const ORVOVizletActionsReceiver* target;
        ORVOVizletSelector action;
        int token;
    };
    std::map<std::string, ORVOTapActionData> actionData_;
    std::vector<Pair> pairs_;
};

CARDSERVICES_API_END
