// The wire records of Vizlet actions: what happens when an element is
// tapped, swiped or loaded (state transitions, URLs, videos, screens, API
// calls, analytics events, scripts producing further actions), the screens
// an action presents, and the API actions it runs. The records carry data
// only; the runtime acts on them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "foundation/ORVOModel.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

class ORVOVizletElementData;
class ORVOVizletScreen;
class ORVOAPIAction;
class ORVODataAPIAction;

enum ORVOVizletActionType : std::uint64_t {
    ORVOVizletActionTypeNone = 0,
    ORVOVizletActionTypeTap = 1,
    ORVOVizletActionTypeInlineLinkTap = 2,
    ORVOVizletActionTypeCallback = 3,
    ORVOVizletActionTypeSwipe = 4,
    ORVOVizletActionTypeYoutube = 5,
};

enum ORVOVizletTransitionType : std::uint64_t {
    ORVOVizletTransitionTypeNone = 0,
    ORVOVizletTransitionTypeInline = 1,
    ORVOVizletTransitionTypeFullScreen = 2,
};

class ORVOVizletActionTransition : public ORVOModel {
public:
    ORVO_MODEL(ORVOVizletActionTransition)
    ORVOVizletActionTransition() = default;
    ORVOVizletActionTransition(std::optional<std::string> destinationState, std::uint64_t transitionType)
        : toState(std::move(destinationState)), type(transitionType) {}

    std::optional<std::string> toState;
    std::uint64_t type = ORVOVizletTransitionTypeNone;
};

class ORVOVizletAction : public ORVOModel {
public:
    ORVO_MODEL(ORVOVizletAction)
    ORVOVizletAction() = default;

    // A "tap" action with the URL.
    static std::shared_ptr<ORVOVizletAction> initWithURL(platform::Url url);
    // A "youtube" action with the video ID.
    static std::shared_ptr<ORVOVizletAction> initWithVideoID(std::string videoID);
    // An action holding only the transition (type 0).
    static std::shared_ptr<ORVOVizletAction> initWithTransition(std::shared_ptr<ORVOVizletActionTransition> transition);
    // An inline transition to the state, wrapped as above.
    static std::shared_ptr<ORVOVizletAction> generateInlineTransitionActionToState(std::string state);
    // "tap" ... "youtube" for 1 ... 5; nothing otherwise.
    static std::optional<std::string> actionStringForType(std::uint64_t type);

    // A URL whose text is not blank.
    bool containsNonEmptyURL() const;
    // A non-blank URL whose host is exactly "internalVizletAction".
    bool isInternalAction() const;

    std::uint64_t type = ORVOVizletActionTypeNone;
    std::optional<platform::Url> URL;
    std::shared_ptr<ORVOVizletActionTransition> transition;
    bool requiresAuth = false;
    bool injectJSPlugins = false;
    std::optional<platform::Dictionary> analytics;
    std::optional<std::string> eventName;
    std::optional<platform::Dictionary> eventAttributes;
    std::optional<std::vector<std::shared_ptr<ORVOAPIAction>>> api;
    std::shared_ptr<ORVOVizletElementData> loader;
    std::shared_ptr<ORVOVizletScreen> screen;
    std::optional<std::string> videoID;  // no JSON key
    std::optional<std::vector<std::shared_ptr<ORVODataAPIAction>>> dataAPIs;
    std::optional<std::string> js;
};

using ORVOVizletActionPtr = std::shared_ptr<ORVOVizletAction>;

enum ORVOVizletScreenNavigationType : std::uint64_t {
    ORVOVizletScreenNavigationNone = 0,
    ORVOVizletScreenNavigationPush = 1,
    ORVOVizletScreenNavigationPop = 2,
    ORVOVizletScreenNavigationPopAll = 3,
};

class ORVOVizletScreenConfig : public ORVOModel {
public:
    ORVO_MODEL(ORVOVizletScreenConfig)
    std::uint64_t navigationType = ORVOVizletScreenNavigationNone;
    bool showBack = false;
    bool showNavigationBar = false;
    std::optional<double> backgroundOpacity;
    std::uint64_t presentationAnimationStyle = 0;  // "none" 0, "dimBackground" 1
};

class ORVOVizletScreen : public ORVOModel {
public:
    ORVO_MODEL(ORVOVizletScreen)
    enum TemplateAt : std::uint64_t { TemplateAtClient = 0, TemplateAtServer = 1 };

    std::optional<std::string> screenID;
    std::optional<std::string> flowID;
    std::optional<std::string> title;
    std::optional<std::string> templateID;  // "iosTemplateID", else "templateID"
    platform::Value templateData;           // "templateData", else "object" (a dictionary)
    std::shared_ptr<ORVOVizletScreenConfig> config;
    std::uint64_t templateAt = TemplateAtClient;
    std::optional<std::string> source;
    bool reloadOnAppear = false;
};

class ORVOGenericDrawerScreen : public ORVOVizletScreen {
public:
    ORVO_MODEL(ORVOGenericDrawerScreen)
    std::optional<platform::Url> url;
};

class ORVOGenericDrawer : public ORVOModel {
public:
    ORVO_MODEL(ORVOGenericDrawer)
    std::shared_ptr<ORVOGenericDrawerScreen> leftScreen, rightScreen, centerScreen;
};

class ORVOBaseAPIAction : public ORVOModel {
public:
    ORVO_MODEL(ORVOBaseAPIAction)
    std::optional<std::string> responseKey;
    std::optional<platform::Array> viewsToRefresh;
    platform::Value params;  // a dictionary
    std::optional<std::vector<std::shared_ptr<ORVOVizletAction>>> successActions;
    std::optional<std::vector<std::shared_ptr<ORVOVizletAction>>> failureActions;
};

enum ORVOAPIActionChannel : std::uint64_t {
    ORVOAPIActionChannelNone = 0,
    ORVOAPIActionChannelDoor = 1,
    ORVOAPIActionChannelQuorlin = 2,
};

enum ORVOAPIActionVerb : std::uint64_t {
    ORVOAPIActionVerbNone = 0,
    ORVOAPIActionVerbGET = 1,
    ORVOAPIActionVerbPOST = 2,
};

class ORVOAPIAction : public ORVOBaseAPIAction {
public:
    ORVO_MODEL(ORVOAPIAction)
    std::uint64_t channel = ORVOAPIActionChannelNone;
    std::optional<platform::Url> baseURL;
    std::optional<std::string> endPoint;
    std::optional<std::string> version;
    std::optional<std::string> method;
    std::optional<platform::Dictionary> headers;
    std::uint64_t verb = ORVOAPIActionVerbNone;
    std::optional<platform::Dictionary> payload;
    bool requiresAuth = false;
    std::optional<std::string> dedupableID;
    std::optional<std::string> nodeID;
};

class ORVODataAPIAction : public ORVOBaseAPIAction {
public:
    ORVO_MODEL(ORVODataAPIAction)
    std::uint64_t type = 0;          // "get" 1, "clearCache" 2
    std::optional<std::string> key;  // "params.key"
};

CARDSERVICES_API_END
