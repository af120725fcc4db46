/*
 * Turns actions into short log text, putting lengths, counts or fixed words in place of private
 * content. loggableAction appends only the parts that are present and leaves the transition and
 * the URL to their own helpers, while loggableAPIAction describes a single API action separately.
 */
#include "vizlets/live/detail/VizletLogText.h"

#include "platform/core/URL.h"

namespace vizlets::detail {

namespace {

const char* channelName(std::uint64_t channel) {
    switch (channel) {
        case ORVOAPIActionChannelDoor:
            return "door";
        case ORVOAPIActionChannelQuorlin:
            return "quorlin";
        default:
            return "none";
    }
}

std::string loggableURL(const platform::Url& url) {
    auto parts = platform::parseURL(url.text);
    // The raw text is not echoed, since text that fails to parse could hold anything.
    if (!parts) return "(invalid URL)";
    return parts->scheme + "://" + parts->host.value_or("") + parts->path;
}

}  // namespace

std::string loggableTransition(const ORVOVizletActionTransition& transition) {
    const char* type = transition.type == ORVOVizletTransitionTypeInline       ? "inline"
                       : transition.type == ORVOVizletTransitionTypeFullScreen ? "fullScreen"
                                                                               : "none";
    return std::string("{type: ") + type + ", toState: " + transition.toState.value_or("(null)") + "}";
}

std::string loggableAPIAction(const ORVOBaseAPIAction& action) {
    auto* api = dynamic_cast<const ORVOAPIAction*>(&action);
    // Any other kind of API action is logged by its class name alone.
    if (!api) return action.className();
    std::string text = std::string("ORVOAPIAction channel: ") + channelName(api->channel);
    // The verb is shown for this channel only; a door action goes straight on to its end point.
    if (api->channel == ORVOAPIActionChannelQuorlin) {
        text += api->verb == ORVOAPIActionVerbGET    ? " verb: GET"
                : api->verb == ORVOAPIActionVerbPOST ? " verb: POST"
                                                     : " verb: none";
    }
    return text + " endPoint: " + api->endPoint.value_or("(null)");
}

std::string loggableAction(const ORVOVizletAction& action) {
    std::string text = "{type: " + ORVOVizletAction::actionStringForType(action.type).value_or("none");
    if (action.transition) text += ", transition: " + loggableTransition(*action.transition);
    // The script appears as its length and the API actions below as their count, never as content.
    if (action.js) text += ", js: " + std::to_string(action.js->size()) + " bytes";
    if (action.api) text += ", api: " + std::to_string(action.api->size());
    if (action.screen) text += ", screen: " + action.screen->templateID.value_or("(null)");
    // Says only that a video is present; its ID is left out.
    if (action.videoID) text += ", video";
    if (action.URL) text += ", url: " + loggableURL(*action.URL);
    if (action.eventName) text += ", event: " + *action.eventName;
    return text + "}";
}

}  // namespace vizlets::detail
