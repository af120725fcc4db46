/*
 * An action record enters through handleActionOnVizletView, which hands it to exactly one handler
 * method: video, screen, API run or URL. API runs are asynchronous: the executor's responses come
 * back through a completion callback, are split into a response dictionary and follow-up actions,
 * and go to the delegate, which decides what to do with them. The screen builder and the video
 * player sit in process-wide synchronized slots shared by all handlers, so they must be registered
 * before an action needs them. The view controller and delegate are held weakly and looked up at
 * the moment of use, so either may be gone by then.
 */
#include "vizlets/live/ORVOVizletViewActionHandler.h"

#include <mutex>
#include <utility>

#include "foundation/DictionaryAdditions.h"
#include "foundation/StringAdditions.h"
#include "foundation/URLAdditions.h"
#include "foundation/VantorUtils.h"
#include "foundation/WDXLog.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/ActivityViewController.h"
#include "ui/controls/ORVOToast.h"
#include "ui/navigation/ORVODeeplinkURLOpener.h"
#include "ui/navigation/ORVONavigationController.h"
#include "vizlets/live/ORVOBaseAPIActionHandler.h"
#include "vizlets/live/detail/VizletLogText.h"

using platform::Value;

namespace {

// The slot is a function-local static, so it is built on first use and registration works even
// from another file's static initializer. Callers get the builder by value through
// screenBuilder(), so a later registration does not disturb a call already under way.
platform::Synchronized<ORVOVizletScreenBuilderFunction>& screenBuilderSlot() {
    static platform::Synchronized<ORVOVizletScreenBuilderFunction> builder;
    return builder;
}
platform::Synchronized<std::shared_ptr<ORVOVideoPlayerProvider>>& videoPlayerSlot() {
    static platform::Synchronized<std::shared_ptr<ORVOVideoPlayerProvider>> provider;
    return provider;
}

// The query keys of a hosted web page's settings.
constexpr const char* kURLKey = "URL";
constexpr const char* kInjectAuthorizationPluginKey = "injectAuthorizationPlugin";
constexpr const char* kInjectJSPluginsKey = "injectJSPlugins";
constexpr const char* kCancelButtonNeededKey = "cancelButtonNeeded";

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which a plain char can hold for non-ASCII bytes.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool isHTTPSURL(const platform::Url& url) {
    auto parts = platform::parseURL(url.text);
    // The host check keeps out text that has the right scheme but names no server.
    return parts && equalsIgnoringCase(parts->scheme, "https") && parts->host && !parts->host->empty();
}

// A router link to the hosted web page carries only the plug-in grants of
// the action record that produced it, whatever its own parameters say.
platform::Url withGrantsOfAction(const platform::Url& link, const ORVOVizletAction& action) {
    platform::Dictionary params = orvo_simpleQueryParams(link);
    // Query keys are compared without case, so every spelling of a grant key has to go before the
    // exact ones are set. With requiresAuth true, a link carrying INJECTAUTHORIZATIONPLUGIN=0
    // loses that entry and gets injectAuthorizationPlugin set to true; setting the key without
    // this loop would leave both spellings in the query.
    for (const auto& key : params.keys()) {
        if (equalsIgnoringCase(key, kInjectAuthorizationPluginKey) || equalsIgnoringCase(key, kInjectJSPluginsKey))
            params.remove(key);
    }
    params.set(kInjectAuthorizationPluginKey, Value(action.requiresAuth));
    params.set(kInjectJSPluginsKey, Value(action.injectJSPlugins));
    auto query = orvo_stringFromQueryComponents(Value(params));
    auto rebuilt = orvo_URLByUpdatingQueryParams(link, query ? std::optional<std::string_view>(*query) : std::nullopt);
    return rebuilt.value_or(link);
}

// Compares the longest path the router supports for the URL, not the raw URL text, so the decision
// follows the router's own matching. Case is ignored: a returned path OPENGENERICWEBVIEW counts
// too, and its grants are replaced as well.
bool isGenericWebviewLink(const ORVODeeplinkURLOpener& router, const platform::Url& url) {
    auto path = ORVODeeplinkURLOpener::longestSupportedPathForURL(url, router.supportedPaths());
    return path && equalsIgnoringCase(*path, ORVOVizletViewActionHandler::kGenericWebviewPath);
}

}  // namespace

// ---------------------------------------------------------------------------

std::shared_ptr<ORVOVideoPlayerProvider> ORVOVideoPlayerProvider::sharedProvider() { return videoPlayerSlot().get(); }

void ORVOVideoPlayerProvider::setSharedProvider(std::shared_ptr<ORVOVideoPlayerProvider> provider) {
    videoPlayerSlot().set(std::move(provider));
}

void ORVOVizletViewActionHandler::registerScreenBuilder(ORVOVizletScreenBuilderFunction builder) {
    screenBuilderSlot().set(std::move(builder));
}

ORVOVizletScreenBuilderFunction ORVOVizletViewActionHandler::screenBuilder() { return screenBuilderSlot().get(); }

std::shared_ptr<ORVOVizletViewActionHandler> ORVOVizletViewActionHandler::initWithViewController(
    const std::shared_ptr<platform::ui::ViewController>& viewController) {
    // The handler must be owned by a shared_ptr, because handleAPIAction takes a weak reference to
    // it through weak_from_this. A handler created any other way would have its API results
    // dropped.
    auto handler = std::make_shared<ORVOVizletViewActionHandler>();
    handler->viewController_ = viewController;
    return handler;
}

void ORVOVizletViewActionHandler::handleActionOnVizletView(const std::shared_ptr<ORVOVizletView>& view,
                                                           const ORVOVizletActionPtr& action) {
    if (!action) return;
    // The order of the tests is the priority when a record fills several fields: one with both a
    // videoID and a URL plays the video and the URL is ignored. A videoID or screen counts as soon
    // as it is present, while an empty API list or empty URL falls through to the next test.
    if (action->videoID) {
        handleYouTubePlayActionOnVizletView(view, *action->videoID);
    } else if (action->screen) {
        handleScreenAction(action);
    } else if (action->api && !action->api->empty()) {
        handleAPIAction(action);
    } else if (action->URL && !orvo_isEmpty(*action->URL)) {
        handleURLAction(action);
    } else {
        WDXLogError("Unknown action received: %@", vizlets::detail::loggableAction(*action));
    }
}

void ORVOVizletViewActionHandler::handleURLAction(const ORVOVizletActionPtr& action) {
    const platform::Url& url = *action->URL;
    auto router = ORVODeeplinkURLOpener::sharedInstance();
    // The router is asked first, so an https URL it supports opens as a deep link and not as a
    // hosted page. Share links are tested before the https case for the same reason: an https
    // share link must reach the share sheet.
    if (router && router->isDeeplinkSupportedForURL(url)) {
        router->openDeeplinkURL(isGenericWebviewLink(*router, url) ? withGrantsOfAction(url, *action) : url);
    } else if (orvo_isOrvoShareURL(url)) {
        ORVOShareTextActionSheetPresenter::presentShareOptionsWithString(orvo_shareText(url), viewController());
    } else if (isHTTPSURL(url)) {
        if (!router) return;
        auto link = router->deeplinkURLForPath(kGenericWebviewPath);
        if (!link) return;
        // The page address travels as a parameter of the router link, and the grants are taken
        // straight from the action, so this link needs no pass through withGrantsOfAction.
        platform::Dictionary params{{kURLKey, Value(url.text)},
                                    {kInjectAuthorizationPluginKey, Value(action->requiresAuth)},
                                    {kInjectJSPluginsKey, Value(action->injectJSPlugins)},
                                    {kCancelButtonNeededKey, Value(false)}};
        router->openDeeplinkURL(orvo_URLByAddingQueryParams(*link, Value(params)));
    } else if (auto parts = platform::parseURL(url.text); parts && equalsIgnoringCase(parts->scheme, "http")) {
        // Hosted pages come over https only.
        WDXLogWarn("Not opening a web page over plain http: %@", orvo_URLStringForLog(url.text));
    }
    // Any other URL (another scheme) is not followed.
}

void ORVOVizletViewActionHandler::handleOnLoadAPIActionIfNeeded(const ORVOVizletDataPtr& data) {
    if (!data || !data->onLoad() || !data->onLoad()->actions) return;
    for (const auto& action : *data->onLoad()->actions) {
        // Actions without API calls are passed over and post no analytics event. For a list of a
        // URL action, API action A and API action B, only A posts its event and runs; the return
        // below leaves B untouched.
        if (!action || !action->api || action->api->empty()) continue;
        if (action->eventName && !action->eventName->empty()) {
            VantorUtils::postNotificationForAnalyticsEventWithName(
                *action->eventName,
                action->eventAttributes ? Value(*action->eventAttributes) : Value(platform::Dictionary()));
        }
        handleAPIAction(action);
        return;
    }
}

void ORVOVizletViewActionHandler::handleAPIAction(const ORVOVizletActionPtr& action) {
    if (!action || !action->api) return;
    std::shared_ptr<ORVOToast> toast;
    if (action->loader) {
        auto controller = viewController();
        // The toast is made even when the view controller is gone; it then gets a null view.
        toast = ORVOToast::toastWithText(action->loader->label, controller ? controller->view() : nullptr);
        toast->show();
    }
    std::vector<std::shared_ptr<ORVOBaseAPIAction>> apis(action->api->begin(), action->api->end());
    std::weak_ptr<ORVOVizletViewActionHandler> weak = weak_from_this();
    // The callback holds the toast strongly but the handler weakly. A run that outlives the
    // handler therefore still takes its loader down, and only the delivery to the delegate is
    // skipped.
    auto finish = [weak, toast](const std::vector<ORVOBaseAPIActionResponsePtr>& responses) {
        // Responses may arrive off the main thread, so hiding the toast is queued to the main
        // queue. It comes before the handler check, since an early return there would leave the
        // loader on screen.
        if (toast) platform::Queue::main()->async([toast] { toast->hide(); });
        auto self = weak.lock();
        if (!self) return;
        if (auto delegate = self->delegate()) {
            auto split = parseBaseAPIActionResponsesArray(responses);
            delegate->vizletActionHandlerDidHandleAPIActionWithResponse(*self, split.response, split.actions);
        }
    };
    auto executor = ORVOBaseAPIActionHandler::sharedInstance();
    if (!executor) {
        // Nothing can run: the run ends at once as failed, so the loader goes
        // and the failure actions run.
        std::vector<ORVOBaseAPIActionResponsePtr> failed;
        for (const auto& api : apis) {
            // Only ORVOAPIAction entries get a failure record, as parseBaseAPIActionResponsesArray
            // skips responses of other kinds anyway.
            if (auto concrete = std::dynamic_pointer_cast<ORVOAPIAction>(api)) {
                failed.push_back(std::make_shared<ORVOBaseAPIActionResponse>(ORVOBaseAPIActionResponseStatusFailure,
                                                                             Value(platform::Dictionary()), api));
            }
        }
        // Here the callback runs synchronously, so the delegate is called on the caller's thread
        // before handleAPIAction returns.
        finish(failed);
        return;
    }
    executor->handleBaseAPIActions(apis, finish);
}

ORVOVizletViewActionHandler::SplitResponses ORVOVizletViewActionHandler::parseBaseAPIActionResponsesArray(
    const std::vector<std::shared_ptr<ORVOBaseAPIActionResponse>>& responses) {
    // Results keep the order of the responses. If the first call succeeds with two success actions
    // and the second fails with one failure action, split.actions holds three entries, the two
    // success actions first. Null responses and null actions are left out.
    SplitResponses split;
    for (const auto& response : responses) {
        if (!response) continue;
        auto api = std::dynamic_pointer_cast<ORVOAPIAction>(response->baseAPIaction());
        if (!api) continue;
        if (api->responseKey) {
            // A response is stored only when its action names a key and its JSON is not nil; its
            // follow-up actions are collected either way.
            Value json = response->orvo_JSONDictionary();
            if (!json.isNil()) split.response.set(*api->responseKey, std::move(json));
        }
        // Any status other than success selects the failure actions.
        const auto& follow =
            response->status() == ORVOBaseAPIActionResponseStatusSuccess ? api->successActions : api->failureActions;
        if (follow) {
            for (const auto& a : *follow)
                if (a) split.actions.push_back(a);
        }
    }
    return split;
}

void ORVOVizletViewActionHandler::handleYouTubePlayActionOnVizletView(const std::shared_ptr<ORVOVizletView>& /*view*/,
                                                                      const std::string& videoID) {
    auto provider = ORVOVideoPlayerProvider::sharedProvider();
    auto controller = viewController();
    if (!provider || !controller) {
        WDXLogError("Cannot play video %@: %@", videoID, provider ? "no presenting controller" : "no video player");
        return;
    }
    auto player = provider->videoPlayerViewControllerForVideoID(videoID);
    if (!player) return;
    // The presentation style has to be set before the screen is presented to take effect.
    player->setModalPresentationStyle(platform::ui::ModalPresentationStyle::FullScreen);
    controller->presentViewController(player, true);
    // Playback is requested after presentation has been started, on the same player screen the
    // provider made.
    provider->play(*player);
}

void ORVOVizletViewActionHandler::handleScreenAction(const ORVOVizletActionPtr& action) {
    if (!action || !action->screen) return;
    const auto& screen = *action->screen;
    auto builder = screenBuilder();
    if (!builder) {
        WDXLogError("No screen builder registered; screen %@ not shown", screen.templateID.value_or("(null)"));
        return;
    }
    ORVOVizletScreenBuildRequest request;
    request.templateID = screen.templateID;
    request.dictionaryObject = screen.templateData;
    request.title = screen.title;
    // Without a config the request keeps its defaults: opacity 1.0, no back button and no
    // navigation bar. A config that lacks an opacity also gives 1.0.
    if (screen.config) {
        request.backgroundOpacity = screen.config->backgroundOpacity.value_or(1.0);
        request.showBack = screen.config->showBack;
        request.showNavigationBar = screen.config->showNavigationBar;
    }
    // The delegate supplies the data context for the new screen; with no delegate, or none
    // offered, the components stay empty and the builder is still called.
    if (auto delegate = this->delegate()) {
        if (auto components = delegate->vizletActionHandlerComponents(*this)) request.components = *components;
    }
    auto built = builder(request);
    // Only a screen whose config asks for push navigation is presented here. The builder has
    // already run by this point, whatever the navigation type.
    if (!built || !screen.config || screen.config->navigationType != ORVOVizletScreenNavigationPush) return;
    auto controller = viewController();
    if (!controller) return;
    // Despite the push type, the screen is not added to an existing stack: it goes into a new
    // navigation controller that slides up modally over the current one.
    auto navigation = ORVONavigationController::make(built);
    navigation->setModalTransitionStyle(platform::ui::ModalTransitionStyle::CoverVertical);
    navigation->setModalPresentationStyle(platform::ui::ModalPresentationStyle::FullScreen);
    controller->presentViewController(navigation, true);
}

void ORVOShareTextActionSheetPresenter::presentShareOptionsWithString(
    const std::optional<std::string>& text, const std::shared_ptr<platform::ui::ViewController>& viewController) {
    auto sheet = std::make_shared<platform::ui::ActivityViewController>(
        std::vector<Value>{Value(text.value_or(""))}, std::vector<std::shared_ptr<platform::ui::Activity>>{});
    sheet->setExcludedActivityTypes({platform::ui::ActivityTypeAirDrop, platform::ui::ActivityTypePrint});
    sheet->setModalPresentationStyle(platform::ui::ModalPresentationStyle::FullScreen);
    // With no controller to present from, the sheet is simply released and nothing appears.
    if (viewController) viewController->presentViewController(sheet, true);
}
