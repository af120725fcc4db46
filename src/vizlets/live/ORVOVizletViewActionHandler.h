// ORVOVizletViewActionHandler: performs the actions a live Vizlet does not
// handle itself: plays a video, opens a Vizlet screen, runs API actions and
// hands their results back to the Vizlet, or follows a URL (a deep link of
// the host's router, a share link, a web page). It also starts the on-load
// API action of freshly set-up Vizlet data. ORVOShareTextActionSheetPresenter
// shows the share sheet of share links.
//
// Only these URLs are followed: links the router supports, "share" links
// and https pages (through the router's "openGenericWebview" link). Plug-in
// grants of a web page come from the action record only: a router link to
// "openGenericWebview" carried in data has its grant parameters replaced by
// the action's own flags.
//
// Screens are made by the screen builder the screens' code registers
// (registerScreenBuilder); it receives the Vizlet's reading context, user
// state store and authentication object. Videos play in the player screen
// of the video player the host registers (ORVOVideoPlayerProvider).
//
// Main thread, except the API results, which arrive on the executor's
// completion queue and are handed to the delegate there.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "collections/state/ORVOVantorUserStore.h"
#include "platform/core/Value.h"
#include "platform/storage/ManagedObjectContext.h"
#include "platform/ui/ViewController.h"
#include "vizlets/data/ORVOVizletAction.h"
#include "vizlets/data/ORVOVizletData.h"
#include "vizlets/live/ORVOBaseAPIActionResponse.h"
#include "vizlets/render/ORVOVizletElementView.h"
#include "vizlets/render/ORVOVizletView.h"

CARDSERVICES_API_BEGIN

class ORVOVizletViewActionHandler;

// What a component that makes Vizlets hands to each one it makes.
struct ORVOVizletComponents {
    platform::ManagedObjectContextPtr readingMOC;
    std::shared_ptr<ORVOVantorUserStore> vantorUserStore;
    std::weak_ptr<ORVOVizletAuthManager> authManager;
};

// The handler's delegate (the Vizlet). Both operations are optional.
class ORVOVizletViewActionHandlerDelegate {
public:
    virtual ~ORVOVizletViewActionHandlerDelegate() = default;
    // All API actions of one action have finished: the response dictionary
    // (response key to the response record's JSON) and the follow-up
    // actions. False when the delegate does not take results. Called on the
    // executor's completion queue.
    virtual bool vizletActionHandlerDidHandleAPIActionWithResponse(
        ORVOVizletViewActionHandler& /*handler*/, const platform::Dictionary& /*response*/,
        const std::vector<ORVOVizletActionPtr>& /*apiResponseActions*/) {
        return false;
    }
    // The reading context, user store and auth object for screens opened by
    // the handler; nullopt when the delegate has none.
    virtual std::optional<ORVOVizletComponents> vizletActionHandlerComponents(ORVOVizletViewActionHandler& /*h*/) {
        return std::nullopt;
    }
};

// What a screen action asks of the screen builder.
struct ORVOVizletScreenBuildRequest {
    std::optional<std::string> templateID;
    platform::Value dictionaryObject;  // the screen's template data
    double backgroundOpacity = 1.0;
    bool showBack = false;
    bool showNavigationBar = false;
    std::optional<std::string> title;
    ORVOVizletComponents components;
};
using ORVOVizletScreenBuilderFunction =
    std::function<std::shared_ptr<platform::ui::ViewController>(const ORVOVizletScreenBuildRequest& request)>;

// The host's video player: a player screen for a video ID, and playback.
class ORVOVideoPlayerProvider {
public:
    virtual ~ORVOVideoPlayerProvider() = default;
    // The player's screen for the video, or nil when none can be made.
    virtual std::shared_ptr<platform::ui::ViewController> videoPlayerViewControllerForVideoID(
        const std::string& videoID) = 0;
    // Starts playback in a player screen made above.
    virtual void play(platform::ui::ViewController& playerViewController) = 0;

    static std::shared_ptr<ORVOVideoPlayerProvider> sharedProvider();
    static void setSharedProvider(std::shared_ptr<ORVOVideoPlayerProvider> provider);
};

class ORVOVizletViewActionHandler : public std::enable_shared_from_this<ORVOVizletViewActionHandler> {
public:
    // A handler for the controller (held weakly).
    static std::shared_ptr<ORVOVizletViewActionHandler> initWithViewController(
        const std::shared_ptr<platform::ui::ViewController>& viewController);
    ORVOVizletViewActionHandler() = default;

    std::shared_ptr<platform::ui::ViewController> viewController() const { return viewController_.lock(); }
    std::shared_ptr<ORVOVizletViewActionHandlerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ORVOVizletViewActionHandlerDelegate> delegate) { delegate_ = std::move(delegate); }

    // The dispatch: video, else screen, else API actions, else URL, else an
    // ERROR line.
    void handleActionOnVizletView(const std::shared_ptr<ORVOVizletView>& view, const ORVOVizletActionPtr& action);
    // Runs the API actions of the first on-load action that has any.
    void handleOnLoadAPIActionIfNeeded(const ORVOVizletDataPtr& data);
    // Runs the action's API actions (loader toast, executor, results).
    void handleAPIAction(const ORVOVizletActionPtr& action);
    // [response dictionary, follow-up actions] of a finished run.
    struct SplitResponses {
        platform::Dictionary response;
        std::vector<ORVOVizletActionPtr> actions;
    };
    static SplitResponses parseBaseAPIActionResponsesArray(
        const std::vector<std::shared_ptr<ORVOBaseAPIActionResponse>>& responses);
    void handleYouTubePlayActionOnVizletView(const std::shared_ptr<ORVOVizletView>& view, const std::string& videoID);
    void handleScreenAction(const ORVOVizletActionPtr& action);

    // The screen builder of screen actions, registered by the screens' code
    // (nil: screen actions show nothing, with an ERROR line).
    static void registerScreenBuilder(ORVOVizletScreenBuilderFunction builder);
    static ORVOVizletScreenBuilderFunction screenBuilder();

    // The deep-link path of hosted web pages and the query keys of its grants.
    static constexpr const char* kGenericWebviewPath = "openGenericWebview";

private:
    void handleURLAction(const ORVOVizletActionPtr& action);
    std::weak_ptr<platform::ui::ViewController> viewController_;
    std::weak_ptr<ORVOVizletViewActionHandlerDelegate> delegate_;
};

class ORVOShareTextActionSheetPresenter {
public:
    // The share sheet with the text (empty when nil) as its only item,
    // without AirDrop and Print, full screen, presented animated.
    static void presentShareOptionsWithString(const std::optional<std::string>& text,
                                              const std::shared_ptr<platform::ui::ViewController>& viewController);
};

CARDSERVICES_API_END
