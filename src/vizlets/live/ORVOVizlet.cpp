/*
 * Builds a Vizlet from a template, keeps its data and view in step, and routes the actions that
 * its views, scripts and API responses produce. Creation stores the collaborators first, then
 * obtains data, creates the view, connects delegates and subscriptions, and lastly configures the
 * view if asked. Later changes replace or regenerate the data and then reconfigure the same view.
 * Actions pass through an ordered chain in which a step can consume them before state transitions
 * or the generic handler are reached. App-data notices and API responses re-enter through the main
 * queue, holding the Vizlet weakly.
 */
#include "vizlets/live/ORVOVizlet.h"

#include <utility>

#include "foundation/CollectionHelpers.h"
#include "foundation/DictionaryAdditions.h"
#include "foundation/StringAdditions.h"
#include "foundation/VantorUtils.h"
#include "foundation/WDXLog.h"
#include "platform/dispatch/BindWeak.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/detail/MainThreadCheck.h"
#include "ui/navigation/ORVONavigationController.h"
#include "vizlets/live/ORVOFullScreenExpandableViewController.h"
#include "vizlets/live/detail/AppDataSubscriptions.h"
#include "vizlets/live/detail/VizletLogText.h"
#include "vizlets/render/ORVOTapGestureRecognizer.h"

using platform::Value;

const char* const VantorShellDataDidUpdateNotification = "VantorShellDataDidUpdateNotification";

// A URL that cannot be parsed counts as not internal.
bool orvo_isInternalVizletAction(const platform::Url& url) {
    auto parts = platform::parseURL(url.text);
    return parts && parts->host == "internalVizletAction";
}

namespace {

// What an ERROR line shows of a JSON element that is not an action: its
// kind, and the keys of an object (never its values).
std::string elementShape(const Value& element) {
    if (element.isDictionary()) {
        std::string text = "object with keys: [";
        // The separator goes before every key but the first, so keys a and b give "object with
        // keys: [a, b]" and an empty object gives "object with keys: []".
        bool first = true;
        for (const auto& [key, value] : element.dictionaryRef()) {
            text += (first ? "" : ", ") + key;
            first = false;
        }
        return text + "]";
    }
    if (element.isArray()) return "array of " + std::to_string(element.arrayRef().size());
    if (element.isString()) return "string";
    if (element.isNumber()) return "number";
    if (element.isBool()) return "boolean";
    return "null";
}

}  // namespace

// ---------------------------------------------------------------------------
// ORVOVizletSubscribersManager

std::shared_ptr<ORVOVizletSubscribersManager> ORVOVizletSubscribersManager::make() {
    auto manager = std::make_shared<ORVOVizletSubscribersManager>();
    manager->startObserving();
    return manager;
}

void ORVOVizletSubscribersManager::startObserving() {
    vizlets::detail::AppDataSubscriptions::shared().startObserving();
}

ORVOVizletSubscribersManager::~ORVOVizletSubscribersManager() {
    // The raw address identifies this manager in the shared index. The weak pointer is passed
    // empty because weak_from_this() has already expired once the destructor runs.
    vizlets::detail::AppDataSubscriptions::shared().setKeys(this, {}, {});
}

void ORVOVizletSubscribersManager::addSubscribersForConfig(std::shared_ptr<ORVOVizletSubscribersConfig> config) {
    subscribersConfig_ = std::move(config);
    std::vector<std::string> keys;
    // The keys are copied out of the config. A null config, or one without app data, leaves the
    // list empty, and the manager then follows nothing.
    if (subscribersConfig_ && subscribersConfig_->appData) keys = *subscribersConfig_->appData;
    vizlets::detail::AppDataSubscriptions::shared().setKeys(this, weak_from_this(), std::move(keys));
}

void ORVOVizletSubscribersManager::removeAllSubscribers() {
    subscribersConfig_.reset();
    vizlets::detail::AppDataSubscriptions::shared().setKeys(this, {}, {});
}

void ORVOVizletSubscribersManager::handleAppDataUpdate(const platform::Notification& notification) {
    // The notification is checked against the config held now, so one that arrives after
    // removeAllSubscribers() is dropped here. User info that is not a dictionary is dropped as
    // well.
    if (!subscribersConfig_ || !subscribersConfig_->appData || !notification.userInfo.isDictionary()) return;
    const Value key = notification.userInfo.dictionaryRef().get("modifiedKey");
    if (!key.isString()) return;
    bool listed = false;
    for (const auto& followed : *subscribersConfig_->appData) {
        if (followed == key.stringRef()) {
            listed = true;
            break;
        }
    }
    if (!listed) return;
    // The lock keeps the delegate alive for the length of the call. If its owner has gone, the
    // update is dropped silently.
    if (auto delegate = delegate_.lock()) {
        delegate->vizletSubscribersManagerDidReceiveAppDataUpdateForKey(
            *this, key.stringRef(), notification.userInfo.dictionaryRef().get("modifiedData"));
    }
}

// ---------------------------------------------------------------------------
// ORVOVizlet: creation

std::shared_ptr<ORVOVizlet> ORVOVizlet::makeBase(std::string templateID, Value injectedData,
                                                 const ViewControllerPtr& presentingViewController,
                                                 platform::ManagedObjectContextPtr readingMOC,
                                                 std::weak_ptr<ORVOVizletAuthManager> authManager,
                                                 std::shared_ptr<ORVOVantorUserStore> vantorUserStore) {
    CS_CHECK_MAIN_THREAD();
    // The shared_ptr must exist before the rest of the set-up, because the action handler is given
    // a weak reference to the Vizlet further down.
    auto vizlet = std::make_shared<ORVOVizlet>(Passkey{});
    vizlet->templateID_ = std::move(templateID);
    // Any value that is not a dictionary, an array or a string included, is replaced by an empty
    // one. Later merges and script runs can therefore start from a dictionary.
    vizlet->injectedData_ = injectedData.isDictionary() ? std::move(injectedData) : Value(platform::Dictionary());
    vizlet->presentingViewController_ = presentingViewController;
    vizlet->readingMOC_ = std::move(readingMOC);
    vizlet->authManager_ = std::move(authManager);
    vizlet->vantorUserStore_ = std::move(vantorUserStore);
    vizlet->genericActionHandler_ = ORVOVizletViewActionHandler::initWithViewController(presentingViewController);
    vizlet->genericActionHandler_->setDelegate(std::weak_ptr<ORVOVizletViewActionHandlerDelegate>(vizlet));
    // The generator and the manager take the stored members, not the parameters: readingMOC,
    // vantorUserStore and authManager were moved from above and would now be empty.
    vizlet->dataGenerator_ = std::make_shared<ORVOVizletDataGenerator>(vizlet->readingMOC_, vizlet->vantorUserStore_);
    vizlet->vizletManager_ =
        ORVOVizletManager::initWithReadingMOC(vizlet->readingMOC_, vizlet->vantorUserStore_, vizlet->authManager_);
    return vizlet;
}

std::shared_ptr<ORVOVizlet> ORVOVizlet::initWithTemplateID(std::string templateID, Value injectedData,
                                                           const ViewControllerPtr& presentingViewController,
                                                           platform::ManagedObjectContextPtr readingMOC,
                                                           std::weak_ptr<ORVOVizletAuthManager> authManager,
                                                           std::shared_ptr<ORVOVantorUserStore> vantorUserStore) {
    return makeBase(std::move(templateID), std::move(injectedData), presentingViewController, std::move(readingMOC),
                    std::move(authManager), std::move(vantorUserStore));
}

std::shared_ptr<ORVOVizlet> ORVOVizlet::initWithTemplateIDDefaultTemplateID(
    std::string templateID, Value injectedData, ORVOVizletDataPtr vizletData,
    std::optional<std::string> defaultTemplateID, const ViewControllerPtr& presentingViewController,
    platform::ManagedObjectContextPtr readingMOC, std::weak_ptr<ORVOVizletAuthManager> authManager,
    std::shared_ptr<ORVOVantorUserStore> vantorUserStore, bool shouldConfigureData) {
    auto vizlet = makeBase(std::move(templateID), std::move(injectedData), presentingViewController,
                           std::move(readingMOC), std::move(authManager), std::move(vantorUserStore));
    // Must be set before the set-up call, since data generation reads it there to choose the
    // generator overload.
    vizlet->defaultTemplateID_ = std::move(defaultTemplateID);
    vizlet->generateDataAndSetupComponentsUsingData(std::move(vizletData), shouldConfigureData);
    return vizlet;
}

std::shared_ptr<ORVOVizlet> ORVOVizlet::initWithTemplateIDTemplateData(
    std::string templateID, Value injectedData, ORVOVizletDataPtr vizletData, Value templateData,
    const ViewControllerPtr& presentingViewController, platform::ManagedObjectContextPtr readingMOC,
    std::weak_ptr<ORVOVizletAuthManager> authManager, std::shared_ptr<ORVOVantorUserStore> vantorUserStore,
    bool shouldConfigureData) {
    auto vizlet = makeBase(std::move(templateID), std::move(injectedData), presentingViewController,
                           std::move(readingMOC), std::move(authManager), std::move(vantorUserStore));
    // Must be stored before the set-up call, which generates from it when no ready data was
    // passed. A value that is not a dictionary is kept but not used: generation then goes by the
    // template ID alone, as no default ID is set on this path.
    vizlet->templateData_ = std::move(templateData);
    vizlet->generateDataAndSetupComponentsUsingData(std::move(vizletData), shouldConfigureData);
    return vizlet;
}

std::shared_ptr<ORVOVizlet> ORVOVizlet::initWithTemplateWrapper(const ORVOVizletTemplateWrapperPtr& wrapper,
                                                                platform::ManagedObjectContextPtr readingMOC,
                                                                std::weak_ptr<ORVOVizletAuthManager> authManager,
                                                                std::shared_ptr<ORVOVantorUserStore> vantorUserStore) {
    std::string templateID = wrapper && wrapper->templateID ? *wrapper->templateID : std::string();
    // The template ID is copied here, not moved, because the data and view calls below still need
    // it.
    auto vizlet = makeBase(templateID, Value(), nullptr, std::move(readingMOC), std::move(authManager),
                           std::move(vantorUserStore));
    // Without a wrapper both data and view stay null, and the configure step at the end then does
    // nothing.
    if (wrapper) {
        vizlet->data_ = vizlet->dataGenerator_->generateDataForTemplateIDTemplateDataString(
            templateID, wrapper->dataTemplate, Value(), Value());
        vizlet->view_ = vizlet->vizletManager_->createViewForTemplate(wrapper->presentation(), templateID);
    }
    vizlet->setupViewDelegateSubscriptionsAndOnLoad();
    vizlet->configureForCurrentData();
    return vizlet;
}

void ORVOVizlet::generateDataAndSetupComponentsUsingData(ORVOVizletDataPtr data, bool configure) {
    // Ready data wins over generation, so a parent that already holds a nested Vizlet's data can
    // pass it in and keep its state.
    if (data) {
        data_ = std::move(data);
    } else {
        // No notice is sent, because the Vizlet is still being created and nobody has had the
        // chance to set a delegate.
        generateVizletDataAndNotifyDelegate(false);
    }
    view_ = vizletManager_->createViewForTemplateID(templateID_);
    setupViewDelegateSubscriptionsAndOnLoad();
    // With configure false the view exists but has not been given the data. The caller must later
    // call configureForCurrentData() or an update method with refresh set.
    if (configure) configureForCurrentData();
}

void ORVOVizlet::setupViewDelegateSubscriptionsAndOnLoad() {
    // The view reports taps, swipes and video plays to its delegate, so this connection is what
    // brings them into handleActionIfNeeded().
    if (view_) view_->setDelegate(std::weak_ptr<ORVOVizletViewDelegate>(shared_from_this()));
    if (data_ && data_->subscribersConfig()) {
        if (!subscribersManager_) {
            subscribersManager_ = ORVOVizletSubscribersManager::make();
            // The delegate is set before the keys are registered, so there is a receiver from the
            // first matching notification on.
            subscribersManager_->setDelegate(std::weak_ptr<ORVOVizletSubscribersManagerDelegate>(shared_from_this()));
        }
        subscribersManager_->addSubscribersForConfig(data_->subscribersConfig());
    }
    // Runs last, when the view and subscriptions are in place. An API response is applied in a
    // block posted to the main queue, so it cannot change the data in the middle of creation.
    genericActionHandler_->handleOnLoadAPIActionIfNeeded(data_);
}

// ---------------------------------------------------------------------------
// Data

std::optional<std::string> ORVOVizlet::currentState() const { return data_ ? data_->currentState() : std::nullopt; }

// Picks the source in a fixed order: a template data dictionary first, then the template ID with
// its default ID, then the template ID alone. The present data is passed along in each case so
// that the generator can carry the current state over; on the first run it is null.
void ORVOVizlet::generateVizletDataAndNotifyDelegate(bool notify) {
    if (templateData_.isDictionary()) {
        data_ =
            dataGenerator_->generateDataForTemplateIDWithTemplateData(templateID_, templateData_, injectedData_, data_);
    } else if (defaultTemplateID_) {
        data_ = dataGenerator_->generateDataForTemplateIDPreservingState(templateID_, defaultTemplateID_, injectedData_,
                                                                         data_);
    } else {
        data_ = dataGenerator_->generateDataForTemplateIDPreservingState(templateID_, injectedData_, data_);
    }
    if (notify) notifyDelegateOfDataUpdate();
}

void ORVOVizlet::notifyDelegateOfDataUpdate() {
    if (auto delegate = delegate_.lock()) delegate->vizletDidUpdateData(*this);
}

// The delegate is told after the data is replaced but before the view is configured, so inside its
// callback data() is new while the view still shows the old content.
void ORVOVizlet::regenerateAndConfigure() {
    generateVizletDataAndNotifyDelegate(true);
    configureForCurrentData();
}

// The delegate is not notified, so an owner that pushes data down does not get its own change
// reported back.
void ORVOVizlet::updateVizletDataAndRefresh(ORVOVizletDataPtr data, bool refresh) {
    CS_CHECK_MAIN_THREAD();
    if (!data) return;
    data_ = std::move(data);
    if (refresh) configureForCurrentData();
}

void ORVOVizlet::updateInjectedDataAndRefresh(const Value& injectedData, bool refresh) {
    CS_CHECK_MAIN_THREAD();
    if (!injectedData.isDictionary()) return;
    // The merge starts from the stored data, so keys the caller leaves out survive: {a: 1, b: 2}
    // updated with {b: 3} gives {a: 1, b: 3}.
    injectedData_ = orvo_dictionaryByMergingDictionary(injectedData_, injectedData);
    generateVizletDataAndNotifyDelegate(false);
    if (refresh) configureForCurrentData();
}

void ORVOVizlet::configureForCurrentData() {
    // Either one can be missing, for instance when no view could be made for the template, and
    // there is then nothing to configure.
    if (view_ && data_) vizletManager_->configureVizletView(view_, data_);
}

const std::shared_ptr<ORVOUnderscoreJSTemplateExecutor>& ORVOVizlet::underscoreTemplateExecutor() {
    if (!templateExecutor_) templateExecutor_ = std::make_shared<ORVOUnderscoreJSTemplateExecutor>();
    return templateExecutor_;
}

// ---------------------------------------------------------------------------
// The action road

void ORVOVizlet::performAction(const ORVOVizletActionPtr& action) {
    CS_CHECK_MAIN_THREAD();
    handleAction(action, view_);
}

// The order of the steps matters. An action the parent takes is neither logged nor counted in
// analytics here. An action with JavaScript stops at the script step, so the delegate sees only
// the actions the script produces, each of which walks this whole road again.
void ORVOVizlet::handleActionIfNeeded(const ORVOVizletActionPtr& action, const std::shared_ptr<ORVOVizletView>& view) {
    if (!action) return;
    if (handOffActionToParentVizletIfPossible(action)) return;
    WDXLogInfo("Vizlet with templateID: %@ received action: %@", templateID_, vizlets::detail::loggableAction(*action));
    handleAnalyticsEvent(action->eventName, action->eventAttributes);
    if (handleJSActionIfNeeded(action, view)) return;
    if (handOffActionToDelegateIfPossible(action)) return;
    handleAction(action, view);
}

// Only taps, swipes and video actions can go up. Other types stay with this Vizlet even when it
// has a parent.
bool ORVOVizlet::handOffActionToParentVizletIfPossible(const ORVOVizletActionPtr& action) {
    auto parent = actionsReceiver_.lock();
    if (!parent || !action) return false;
    switch (action->type) {
        case ORVOVizletActionTypeTap: {
            // The parent's tap method takes a gesture recognizer, so one is made just to carry the
            // action; no real gesture is behind it.
            auto recognizer = ORVOTapGestureRecognizer::make();
            recognizer->addActionData(action, *parent, ORVOVizletSelector::TapAction);
            parent->vizletDidReceiveTapAction(*recognizer);
            return true;
        }
        case ORVOVizletActionTypeSwipe:
            parent->vizletDidReceiveSwipeActionWithActionData(action);
            return true;
        case ORVOVizletActionTypeYoutube: {
            auto recognizer = ORVOTapGestureRecognizer::make();
            // Only the URL travels to the parent here, not the whole action. An action without a
            // URL sends empty tap data.
            recognizer->addActionData(action->URL ? ORVOTapActionData(*action->URL) : ORVOTapActionData(), *parent,
                                      ORVOVizletSelector::TapOnYoutubeElement);
            parent->vizletDidReceiveTapOnYoutubeElement(*recognizer);
            return true;
        }
        default:
            return false;
    }
}

bool ORVOVizlet::handOffActionToDelegateIfPossible(const ORVOVizletActionPtr& action) {
    // A missing delegate and a delegate that answers false have the same result: the Vizlet goes
    // on to handle the action itself.
    auto delegate = delegate_.lock();
    return delegate && delegate->vizletHandleAction(*this, action);
}

void ORVOVizlet::handleAnalyticsEvent(const std::optional<std::string>& eventName,
                                      const std::optional<platform::Dictionary>& attributes) {
    // Most steps of the road do not depend on this one: an action without an event name just posts
    // nothing. Missing attributes are sent as an empty dictionary.
    if (!eventName || eventName->empty()) return;
    VantorUtils::postNotificationForAnalyticsEventWithName(*eventName,
                                                           Value(attributes ? *attributes : platform::Dictionary()));
}

bool ORVOVizlet::handleJSActionIfNeeded(const ORVOVizletActionPtr& action,
                                        const std::shared_ptr<ORVOVizletView>& view) {
    if (!action || !action->js) return false;
    // The counter holds how many scripts are currently running their produced actions. The
    // outermost script is checked at 0 and the eighth nested one at 7; a ninth finds 8 and is
    // refused. Returning true consumes the refused action, so it does not fall through to the
    // delegate or the generic handler.
    if (jsActionDepth_ >= kMaxJSActionDepth) {
        WDXLogError("JavaScript action of template ID %@ not run: actions produced by scripts nest deeper than %d",
                    templateID_, kMaxJSActionDepth);
        return true;
    }
    // Wraps the script as an Underscore code block, so f() becomes <% f() %>. Such a block runs
    // without inserting its value, so the script has to write its result into the template output
    // itself.
    const std::string script = "<% " + *action->js + " %>";
    // The script sees the injected data and, when there is data, its key-value store.
    auto response = underscoreTemplateExecutor()->loadTemplateString(script, injectedData_, std::nullopt,
                                                                     data_ ? data_->kvStore() : Value());
    if (!response || response->templatedString().empty()) {
        WDXLogError("Generated templated string for action js was empty.");
        return true;
    }
    // The output must be a JSON array of action objects. Anything else ends the step without
    // running an action, yet the original action still counts as handled.
    const Value elements = orvo_JSONArray(response->templatedString());
    if (!elements.isArray()) return true;
    // A produced action can lead to the release of this Vizlet, for example through its delegate.
    // The loop therefore holds it weakly and locks it afresh for each element.
    std::weak_ptr<ORVOVizlet> weak = weak_from_this();
    // Raised once for the whole array, so the limit bounds nesting and not the number of actions:
    // a script that yields twenty plain actions uses one level.
    ++jsActionDepth_;
    for (const auto& element : elements.arrayRef()) {
        auto self = weak.lock();
        if (!self) break;
        auto produced = orvo_modelFromJSONDictionary<ORVOVizletAction>(element);
        // One bad element is logged by its shape and skipped; the elements after it still run.
        if (!produced) {
            WDXLogError("Generated vizlet action object was nil. js action received: %@", elementShape(element));
            continue;
        }
        self->handleActionIfNeeded(produced, view);
    }
    // The counter is a member, so it is lowered only if the Vizlet still exists. Each raise needs
    // this matching step, or later scripts would reach the limit too early.
    if (auto self = weak.lock()) --self->jsActionDepth_;
    return true;
}

void ORVOVizlet::handleAction(const ORVOVizletActionPtr& action, const std::shared_ptr<ORVOVizletView>& view) {
    if (!action) return;
    // Transitions are handled here in full; an action without one is left entirely to the generic
    // handler.
    if (!action->transition) {
        genericActionHandler_->handleActionOnVizletView(view, action);
        return;
    }
    const auto& transition = *action->transition;
    std::string target = transition.toState.value_or("");
    if (target.empty()) WDXLogWarn("State Change action to nil state for template ID %@", templateID_);
    // A target that the data does not list falls back to "default". With states default and open,
    // a request for open is kept, while a request for closed becomes default. The same happens to
    // any target when there is no data.
    const bool known = data_ && data_->states() && data_->states()->contains(target);
    if (!known) target = "default";

    switch (transition.type) {
        case ORVOVizletTransitionTypeInline:
            // The state is set before the notice and the configure step, so both the delegate and
            // the view read the new state. The delegate is notified even if the state was already
            // the target.
            if (data_) data_->setCurrentState(target);
            notifyDelegateOfDataUpdate();
            configureForCurrentData();
            break;
        case ORVOVizletTransitionTypeFullScreen: {
            // The controller is held weakly and may be gone. Vizlets made from a template wrapper
            // have none at all, so a full-screen transition ends here for them with a log line.
            auto presenting = presentingViewController_.lock();
            if (!presenting) {
                WDXLogInfo("Cannot handle fullScreen transition due to nil presentingVC: %@",
                           vizlets::detail::loggableTransition(transition));
                break;
            }
            // The view the action came from is preferred. performAction() passes view_, and the
            // fallback covers callers that pass null. This branch neither sets a state nor
            // notifies the delegate itself.
            auto expandable = ORVOFullScreenExpandableViewController::make(presenting, view ? view : view_, data_,
                                                                           currentState(), transition.toState,
                                                                           vantorUserStore_, authManager_, readingMOC_);
            auto navigation = ORVONavigationController::make(expandable);
            navigation->setModalPresentationStyle(platform::ui::ModalPresentationStyle::FullScreen);
            presenting->presentViewController(navigation, false);
            break;
        }
        default:
            WDXLogInfo("Cannot handle Transition: %@", vizlets::detail::loggableTransition(transition));
            break;
    }
}

void ORVOVizlet::handleApiActionResponse(const platform::Dictionary& response,
                                         const std::vector<ORVOVizletActionPtr>& responseActions) {
    // The response and the actions are captured by value, because the caller's references may no
    // longer be valid when the block runs. If the Vizlet has gone by then, the work is dropped.
    platform::Queue::main()->async(platform::bindWeak(weak_from_this(), [response, responseActions](ORVOVizlet& self) {
        const platform::Dictionary base =
            self.injectedData_.isDictionary() ? self.injectedData_.dictionaryRef() : platform::Dictionary();
        // Nulls are removed after the merge, so the templates and scripts that use the injected
        // data do not meet null entries from either side.
        self.injectedData_ = Value(wdx_dictionaryByRemovingNulls(wdx_dictionaryByMergingDictionary(base, response)));
        // Must come before the response actions, so that their scripts and transitions work with
        // the data the response brought.
        self.regenerateAndConfigure();
        std::weak_ptr<ORVOVizlet> weak = self.weak_from_this();
        for (const auto& action : responseActions) {
            // Locked again before every action, so the loop ends if an earlier one released the
            // Vizlet. The view is also read anew each time.
            auto strong = weak.lock();
            if (!strong) return;
            strong->handleActionIfNeeded(action, strong->view_);
        }
    }));
}

// ---------------------------------------------------------------------------
// Delegate answers

bool ORVOVizlet::vizletViewDidReceiveTapAction(ORVOVizletView& view, ORVOTapGestureRecognizer& /*recognizer*/,
                                               const ORVOVizletActionPtr& tapActionData) {
    // The road needs an owning pointer, while the view arrives as a reference, so its shared_ptr
    // is recovered and cast back to the view type. The answer is true whatever became of the
    // action.
    handleActionIfNeeded(tapActionData, std::static_pointer_cast<ORVOVizletView>(view.shared_from_this()));
    return true;
}

bool ORVOVizlet::vizletViewChildViewDidReceivePlayForYoutubeVideoID(
    ORVOVizletView& view, const std::shared_ptr<platform::ui::View>& /*childView*/,
    const std::optional<std::string>& videoID) {
    // A video play is turned into an ordinary action, so it gets the same parent hand-off, logging
    // and delegate steps as a tap. A missing video ID becomes an empty string.
    handleActionIfNeeded(ORVOVizletAction::initWithVideoID(videoID.value_or("")),
                         std::static_pointer_cast<ORVOVizletView>(view.shared_from_this()));
    return true;
}

bool ORVOVizlet::vizletViewDidReceiveSwipeAction(ORVOVizletView& view, const ORVOVizletActionPtr& action) {
    handleActionIfNeeded(action, std::static_pointer_cast<ORVOVizletView>(view.shared_from_this()));
    return true;
}

void ORVOVizlet::vizletSubscribersManagerDidReceiveAppDataUpdateForKey(ORVOVizletSubscribersManager& /*manager*/,
                                                                       const std::string& /*key*/,
                                                                       const Value& /*value*/) {
    // The key and value are not used, since the data is regenerated as a whole. Posting to the
    // queue lets the manager finish its delivery before the data and view change, and each update
    // posts its own regeneration.
    platform::Queue::main()->async(
        platform::bindWeak(weak_from_this(), [](ORVOVizlet& self) { self.regenerateAndConfigure(); }));
}

bool ORVOVizlet::vizletActionHandlerDidHandleAPIActionWithResponse(
    ORVOVizletViewActionHandler& /*handler*/, const platform::Dictionary& response,
    const std::vector<ORVOVizletActionPtr>& apiResponseActions) {
    // Only schedules the work: when true is returned, the data has not changed yet.
    handleApiActionResponse(response, apiResponseActions);
    return true;
}

std::optional<ORVOVizletComponents> ORVOVizlet::vizletActionHandlerComponents(
    ORVOVizletViewActionHandler& /*handler*/) {
    // Gives the handler the same context, user store and auth manager that this Vizlet was created
    // with.
    return ORVOVizletComponents{readingMOC_, vantorUserStore_, authManager_};
}
