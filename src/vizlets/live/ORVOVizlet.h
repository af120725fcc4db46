// ORVOVizlet: one live Vizlet. It owns the Vizlet data of one template, the
// container view built for it, a generic action handler and, when the data
// asks for it, an app-data subscription. Every tap, video tap and swipe of
// its views, every action produced by JavaScript, by an API response or by
// its owner goes through one road: hand-off to a parent Vizlet, the log line
// and analytics event, JavaScript, the owner's delegate, state transitions,
// and finally the generic action handler. After a data change the Vizlet
// regenerates its data and reconfigures its view.
//
// ORVOVizletSubscribersManager follows the host's shared app data
// ("VantorShellDataDidUpdateNotification") for the keys a Vizlet's data
// lists.
//
// Vizlets are made with the static initialisers (the view and the action
// handler hold the Vizlet weakly, so it lives in a std::shared_ptr). Main
// thread only (checked in debug and sanitizer builds); API responses and app-data updates are applied in blocks
// posted to the main queue that hold the Vizlet weakly.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "collections/state/ORVOVantorUserStore.h"
#include "platform/core/URL.h"
#include "platform/core/Value.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/storage/ManagedObjectContext.h"
#include "platform/ui/ViewController.h"
#include "vizlets/data/ORVOUnderscoreJSTemplateExecutor.h"
#include "vizlets/data/ORVOVizletAction.h"
#include "vizlets/data/ORVOVizletData.h"
#include "vizlets/data/ORVOVizletDataGenerator.h"
#include "vizlets/data/ORVOVizletTemplateWrapper.h"
#include "vizlets/live/ORVOVizletViewActionHandler.h"
#include "vizlets/render/ORVOVizletActionsReceiver.h"
#include "vizlets/render/ORVOVizletElementView.h"
#include "vizlets/render/ORVOVizletManager.h"
#include "vizlets/render/ORVOVizletView.h"

CARDSERVICES_API_BEGIN

class ORVOVizlet;
class ORVOVizletSubscribersManager;

// "VantorShellDataDidUpdateNotification": posted by the host when shared app
// data changes; user info "modifiedKey" (the key) and "modifiedData" (its value).
extern const char* const VantorShellDataDidUpdateNotification;

// YES when the URL's host is exactly "internalVizletAction".
bool orvo_isInternalVizletAction(const platform::Url& url);

// The owner of a Vizlet. Both operations are optional; the defaults answer
// as an owner that does not implement them.
class ORVOVizletDelegate {
public:
    virtual ~ORVOVizletDelegate() = default;
    // True ends the Vizlet's own handling of the action.
    virtual bool vizletHandleAction(ORVOVizlet& /*vizlet*/, const ORVOVizletActionPtr& /*action*/) { return false; }
    // The Vizlet's data was regenerated or its state changed.
    virtual void vizletDidUpdateData(ORVOVizlet& /*vizlet*/) {}
};

class ORVOVizletSubscribersManagerDelegate {
public:
    virtual ~ORVOVizletSubscribersManagerDelegate() = default;
    // A followed app-data key changed.
    virtual void vizletSubscribersManagerDidReceiveAppDataUpdateForKey(ORVOVizletSubscribersManager& manager,
                                                                       const std::string& key,
                                                                       const platform::Value& value) = 0;
};

class ORVOVizletSubscribersManager : public std::enable_shared_from_this<ORVOVizletSubscribersManager> {
public:
    // Observes "VantorShellDataDidUpdateNotification" from any sender,
    // delivered on the main thread, for as long as the manager lives. All
    // managers share one observation and an index from key to the managers
    // that list it, so a post costs one lookup whatever the number of
    // Vizlets, and only managers that list the key hear of it.
    static std::shared_ptr<ORVOVizletSubscribersManager> make();
    ORVOVizletSubscribersManager() = default;
    ~ORVOVizletSubscribersManager();
    ORVOVizletSubscribersManager(const ORVOVizletSubscribersManager&) = delete;
    ORVOVizletSubscribersManager& operator=(const ORVOVizletSubscribersManager&) = delete;

    const std::shared_ptr<ORVOVizletSubscribersConfig>& subscribersConfig() const { return subscribersConfig_; }
    std::shared_ptr<ORVOVizletSubscribersManagerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ORVOVizletSubscribersManagerDelegate> delegate) { delegate_ = std::move(delegate); }

    // Replaces the config (it does not add to it).
    void addSubscribersForConfig(std::shared_ptr<ORVOVizletSubscribersConfig> config);
    // Drops the config; the observation stays and then matches nothing.
    void removeAllSubscribers();

    // One notification's work: the delegate hears of a key the config lists.
    void handleAppDataUpdate(const platform::Notification& notification);

private:
    void startObserving();
    std::shared_ptr<ORVOVizletSubscribersConfig> subscribersConfig_;
    std::weak_ptr<ORVOVizletSubscribersManagerDelegate> delegate_;
};

class ORVOVizlet : public ORVOVizletViewDelegate,
                   public ORVOVizletSubscribersManagerDelegate,
                   public ORVOVizletViewActionHandlerDelegate,
                   public std::enable_shared_from_this<ORVOVizlet> {
    // Only the initialisers can name this, so every Vizlet lives in a
    // std::shared_ptr (its handlers and views hold it weakly).
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    using ViewControllerPtr = std::shared_ptr<platform::ui::ViewController>;

    // JavaScript actions whose output runs further JavaScript actions stop
    // at this depth with an ERROR line.
    static constexpr int kMaxJSActionDepth = 8;

    // ---- creation (the auth manager and the presenting controller are held weakly)

    // Stores the arguments (nil injected data becomes an empty dictionary)
    // and makes the action handler, the data generator and the view
    // builder; builds no data and no view.
    static std::shared_ptr<ORVOVizlet> initWithTemplateID(std::string templateID, platform::Value injectedData,
                                                          const ViewControllerPtr& presentingViewController,
                                                          platform::ManagedObjectContextPtr readingMOC,
                                                          std::weak_ptr<ORVOVizletAuthManager> authManager,
                                                          std::shared_ptr<ORVOVantorUserStore> vantorUserStore);
    // The base, then the default template ID, then the set-up with the data
    // (generated when nil) and the configure flag.
    static std::shared_ptr<ORVOVizlet> initWithTemplateIDDefaultTemplateID(
        std::string templateID, platform::Value injectedData, ORVOVizletDataPtr vizletData,
        std::optional<std::string> defaultTemplateID, const ViewControllerPtr& presentingViewController,
        platform::ManagedObjectContextPtr readingMOC, std::weak_ptr<ORVOVizletAuthManager> authManager,
        std::shared_ptr<ORVOVantorUserStore> vantorUserStore, bool shouldConfigureData);
    // The base, then the data template given by the creator, then the set-up.
    static std::shared_ptr<ORVOVizlet> initWithTemplateIDTemplateData(
        std::string templateID, platform::Value injectedData, ORVOVizletDataPtr vizletData,
        platform::Value templateData, const ViewControllerPtr& presentingViewController,
        platform::ManagedObjectContextPtr readingMOC, std::weak_ptr<ORVOVizletAuthManager> authManager,
        std::shared_ptr<ORVOVantorUserStore> vantorUserStore, bool shouldConfigureData);
    // A Vizlet of a template wrapper: its data template and presentation,
    // empty injected data, no presenting controller; always configured.
    static std::shared_ptr<ORVOVizlet> initWithTemplateWrapper(const ORVOVizletTemplateWrapperPtr& wrapper,
                                                               platform::ManagedObjectContextPtr readingMOC,
                                                               std::weak_ptr<ORVOVizletAuthManager> authManager,
                                                               std::shared_ptr<ORVOVantorUserStore> vantorUserStore);

    // Reachable through the initialisers only.
    explicit ORVOVizlet(Passkey) {}
    ORVOVizlet(const ORVOVizlet&) = delete;
    ORVOVizlet& operator=(const ORVOVizlet&) = delete;

    // ---- properties
    std::shared_ptr<ORVOVizletDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ORVOVizletDelegate> delegate) { delegate_ = std::move(delegate); }
    // The parent of a nested Vizlet; nil for a top-level one.
    std::shared_ptr<ORVOVizletActionsReceiver> actionsReceiver() const { return actionsReceiver_.lock(); }
    void setActionsReceiver(std::weak_ptr<ORVOVizletActionsReceiver> receiver) {
        actionsReceiver_ = std::move(receiver);
    }
    const std::shared_ptr<ORVOVizletView>& view() const { return view_; }
    const ORVOVizletDataPtr& data() const { return data_; }
    const platform::Value& injectedData() const { return injectedData_; }
    const std::string& templateID() const { return templateID_; }
    const platform::Value& templateData() const { return templateData_; }
    const std::optional<std::string>& defaultTemplateID() const { return defaultTemplateID_; }
    const std::shared_ptr<ORVOVizletViewActionHandler>& genericActionHandler() const { return genericActionHandler_; }
    const std::shared_ptr<ORVOVizletDataGenerator>& dataGenerator() const { return dataGenerator_; }
    const std::shared_ptr<ORVOVizletManager>& vizletManager() const { return vizletManager_; }
    const std::shared_ptr<ORVOVizletSubscribersManager>& subscribersManager() const { return subscribersManager_; }
    std::shared_ptr<ORVOVizletAuthManager> authManager() const { return authManager_.lock(); }
    const std::weak_ptr<ORVOVizletAuthManager>& weakAuthManager() const { return authManager_; }
    ViewControllerPtr presentingViewController() const { return presentingViewController_.lock(); }
    const std::shared_ptr<ORVOVantorUserStore>& vantorUserStore() const { return vantorUserStore_; }
    const platform::ManagedObjectContextPtr& readingMOC() const { return readingMOC_; }
    // The data's current state.
    std::optional<std::string> currentState() const;

    // ---- operations

    // Runs the action through transitions and the generic handler only (no
    // parent hand-off, log line, analytics, JavaScript or delegate).
    void performAction(const ORVOVizletActionPtr& action);
    // Nil is ignored; else the data (state included) is replaced and, with
    // refresh, the view configured.
    void updateVizletDataAndRefresh(ORVOVizletDataPtr data, bool refresh);
    // Nil is ignored; else the injected data is merged with the new (the new
    // wins), the data regenerated without delegate notice and, with refresh,
    // the view configured.
    void updateInjectedDataAndRefresh(const platform::Value& injectedData, bool refresh);
    void configureForCurrentData();

    // The action road.
    void handleActionIfNeeded(const ORVOVizletActionPtr& action, const std::shared_ptr<ORVOVizletView>& view);
    // Transitions, else the generic handler.
    void handleAction(const ORVOVizletActionPtr& action, const std::shared_ptr<ORVOVizletView>& view);
    // True when the action has JavaScript (whatever the script yields).
    bool handleJSActionIfNeeded(const ORVOVizletActionPtr& action, const std::shared_ptr<ORVOVizletView>& view);
    // True when a tap, swipe or video action went to the parent.
    bool handOffActionToParentVizletIfPossible(const ORVOVizletActionPtr& action);
    // True when the delegate took the action.
    bool handOffActionToDelegateIfPossible(const ORVOVizletActionPtr& action);
    // Posts the analytics event when the name is not empty.
    void handleAnalyticsEvent(const std::optional<std::string>& eventName,
                              const std::optional<platform::Dictionary>& attributes);
    // Merges the responses into the injected data, regenerates, configures
    // and runs the response actions: on the main queue, later.
    void handleApiActionResponse(const platform::Dictionary& response,
                                 const std::vector<ORVOVizletActionPtr>& responseActions);
    // The kept executor, made on first use.
    const std::shared_ptr<ORVOUnderscoreJSTemplateExecutor>& underscoreTemplateExecutor();

    // ---- ORVOVizletViewDelegate
    bool vizletViewDidReceiveTapAction(ORVOVizletView& view, ORVOTapGestureRecognizer& recognizer,
                                       const ORVOVizletActionPtr& tapActionData) override;
    bool vizletViewChildViewDidReceivePlayForYoutubeVideoID(ORVOVizletView& view,
                                                            const std::shared_ptr<platform::ui::View>& childView,
                                                            const std::optional<std::string>& videoID) override;
    bool vizletViewDidReceiveSwipeAction(ORVOVizletView& view, const ORVOVizletActionPtr& action) override;

    // ---- ORVOVizletSubscribersManagerDelegate
    void vizletSubscribersManagerDidReceiveAppDataUpdateForKey(ORVOVizletSubscribersManager& manager,
                                                               const std::string& key,
                                                               const platform::Value& value) override;

    // ---- ORVOVizletViewActionHandlerDelegate
    bool vizletActionHandlerDidHandleAPIActionWithResponse(
        ORVOVizletViewActionHandler& handler, const platform::Dictionary& response,
        const std::vector<ORVOVizletActionPtr>& apiResponseActions) override;
    std::optional<ORVOVizletComponents> vizletActionHandlerComponents(ORVOVizletViewActionHandler& handler) override;

private:
    static std::shared_ptr<ORVOVizlet> makeBase(std::string templateID, platform::Value injectedData,
                                                const ViewControllerPtr& presentingViewController,
                                                platform::ManagedObjectContextPtr readingMOC,
                                                std::weak_ptr<ORVOVizletAuthManager> authManager,
                                                std::shared_ptr<ORVOVantorUserStore> vantorUserStore);
    void generateDataAndSetupComponentsUsingData(ORVOVizletDataPtr data, bool configure);
    // Set-up steps after the view exists: view delegate, subscriptions,
    // on-load actions.
    void setupViewDelegateSubscriptionsAndOnLoad();
    void generateVizletDataAndNotifyDelegate(bool notify);
    void regenerateAndConfigure();
    void notifyDelegateOfDataUpdate();

    std::weak_ptr<ORVOVizletDelegate> delegate_;
    std::weak_ptr<ORVOVizletActionsReceiver> actionsReceiver_;
    std::shared_ptr<ORVOVizletView> view_;
    ORVOVizletDataPtr data_;
    platform::Value injectedData_;
    std::string templateID_;
    platform::Value templateData_;
    std::optional<std::string> defaultTemplateID_;
    std::shared_ptr<ORVOVizletViewActionHandler> genericActionHandler_;
    std::shared_ptr<ORVOVizletDataGenerator> dataGenerator_;
    std::shared_ptr<ORVOVizletManager> vizletManager_;
    std::shared_ptr<ORVOVizletSubscribersManager> subscribersManager_;
    std::weak_ptr<ORVOVizletAuthManager> authManager_;
    std::weak_ptr<platform::ui::ViewController> presentingViewController_;
    std::shared_ptr<ORVOVantorUserStore> vantorUserStore_;
    platform::ManagedObjectContextPtr readingMOC_;
    std::shared_ptr<ORVOUnderscoreJSTemplateExecutor> templateExecutor_;
    int jsActionDepth_ = 0;
};

using ORVOVizletPtr = std::shared_ptr<ORVOVizlet>;

CARDSERVICES_API_END
