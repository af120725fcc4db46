// ORVOAlertProvider: the system-wide alert service. A caller gives a title,
// a message, an optional image URL and buttons (a title and a handler
// each); the service shows the alert as a templated Vizlet in a centred
// popup over a dimmed screen when the host opts in, else (or when no Vizlet
// view can be built) as the toolkit's system alert with the same texts and
// buttons. The alert template is chosen by alert type and button count and
// receives the texts and buttons as injected data; each button's tap action
// is an internal Vizlet action whose "id" is the button's ID.
//
// One templated alert is on screen at a time. A newer alert that replaces an
// unanswered one, and an alert that cannot be shown at all, answer the
// alert through its cancel path: the handler of its last button (the one
// "OK" of the shortcut methods), so that no caller waits for ever.
//
// Main thread only; handlers run on the main thread, after the popup has
// gone (templated) or when the action is chosen (system).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "collections/state/ORVOVantorUserStore.h"
#include "foundation/ORVOModel.h"
#include "platform/core/Value.h"
#include "platform/storage/ManagedObjectContext.h"
#include "platform/ui/View.h"
#include "ui/navigation/ORVOPopup.h"
#include "vizlets/live/ORVOVizlet.h"

CARDSERVICES_API_BEGIN

// The template-ID formats of the three alert types; "%@" is the number of
// buttons in decimal.
extern const char* const ORVOSimpleAlertTemplateIDFormat;         // "ios-simple-alert-%@-button_EN_SPOTLIGHT"
extern const char* const ORVOImageAlertTemplateIDFormat;          // "ios-image-alert-%@-button_EN_SPOTLIGHT"
extern const char* const ORVOSingleMessageAlertTemplateIDFormat;  // "ios-single-message-alert-%@-button_EN_SPOTLIGHT"

enum ORVOAlertViewType : unsigned {
    ORVOAlertViewTypeSimple = 1,         // title and message
    ORVOAlertViewTypeImage = 2,          // with image
    ORVOAlertViewTypeSingleMessage = 3,  // one text
};

// A button as callers give it.
class ORVOAlertButtonParams {
public:
    ORVOAlertButtonParams(std::string title, std::function<void()> actionHandler = {})
        : title_(std::move(title)), actionHandler_(std::move(actionHandler)) {}
    const std::string& title() const { return title_; }
    const std::function<void()>& actionHandler() const { return actionHandler_; }

private:
    std::string title_;
    std::function<void()> actionHandler_;
};

// A button as the alert Vizlet sees it: "buttonID" and "title" (the handler
// stays out of the injected data).
class ORVOVizletAlertButton : public ORVOModel {
public:
    ORVO_MODEL(ORVOVizletAlertButton)
    std::optional<std::string> buttonID;  // a new random UUID per button and per alert
    std::optional<std::string> title;
    std::function<void()> actionHandler;  // not in JSON
};
using ORVOVizletAlertButtonPtr = std::shared_ptr<ORVOVizletAlertButton>;

// The injected data of an alert Vizlet: "title", "message", "imageURL" and "buttons".
class ORVOVizletAlertModel : public ORVOModel {
public:
    ORVO_MODEL(ORVOVizletAlertModel)
    std::optional<std::string> title;
    std::optional<std::string> message;
    std::optional<platform::Url> imageURL;
    std::optional<std::vector<ORVOVizletAlertButtonPtr>> buttons;
};

// Shows and hides the alert popup: fade in and out over a dimmed mask,
// centred, staying until dismissed; touches outside it do nothing.
class ORVOAlertViewPresenter {
public:
    // The popup now or last shown.
    const std::shared_ptr<ORVOPopup>& alertPopup() const { return alertPopup_; }
    // Removes the popup still held (without animation) and shows the view.
    void presentAlertView(const std::shared_ptr<platform::ui::View>& view);
    // Dismisses the popup; the completion runs once dismissing has finished
    // (on the next turn of the main queue when no popup is on screen).
    void dismissAlertViewAnimated(bool animated, std::function<void()> completion);

private:
    std::shared_ptr<ORVOPopup> alertPopup_;
};

class ORVOAlertProvider;

class ORVOAlertProviderDelegate {
public:
    virtual ~ORVOAlertProviderDelegate() = default;
    // True to show templated alerts. Optional: the default does not answer
    // (nullopt), which leaves system alerts.
    virtual std::optional<bool> orvoAlertProviderShouldShowVizletAlerts(ORVOAlertProvider& provider) {
        (void)provider;
        return std::nullopt;
    }
};

class ORVOAlertProvider : public ORVOVizletDelegate, public std::enable_shared_from_this<ORVOAlertProvider> {
public:
    // ---- the shared service
    // The first call makes the shared provider (and registers it as the
    // alert service the security library reaches); later calls do nothing
    // until resetSharedProvider.
    static void setupSharedProviderWithAuthManager(std::weak_ptr<ORVOVizletAuthManager> authManager,
                                                   platform::ManagedObjectContextPtr backgroundReadingMOC,
                                                   std::shared_ptr<ORVOVantorUserStore> vantorUserStore);
    // The shared provider; nil before set-up, after the ERROR line
    // "Attempting to access sharedProvider before setting it up.".
    static std::shared_ptr<ORVOAlertProvider> sharedProvider();
    // Dismisses the alert popup (animated, no completion) and drops the shared provider.
    static void resetSharedProvider();

    // ---- shortcuts: one localised "OK" button whose handler is the
    // completion. Before set-up nothing is shown and the completion runs at once.
    static void orvo_showAlertViewWithMessage(const std::optional<std::string>& message);
    static void orvo_showAlertViewWithMessage(const std::optional<std::string>& message,
                                              std::function<void()> completion);
    static void orvo_showAlertViewWithTitle(const std::optional<std::string>& title,
                                            const std::optional<std::string>& message);
    static void orvo_showAlertViewWithTitle(const std::optional<std::string>& title,
                                            const std::optional<std::string>& message,
                                            std::function<void()> completionBlock);
    static void orvo_showAlertViewWithTitle(const std::optional<std::string>& title,
                                            const std::optional<std::string>& message,
                                            const std::optional<platform::Url>& imageURL,
                                            std::function<void()> completionBlock);

    static std::shared_ptr<ORVOAlertProvider> initWithBackgroundReadingMOC(
        platform::ManagedObjectContextPtr backgroundReadingMOC, std::weak_ptr<ORVOVizletAuthManager> authManager,
        std::shared_ptr<ORVOVantorUserStore> vantorUserStore);

    // ---- showing
    // Chooses the type (alertTypeForTitle) and shows.
    void showAlertWithTitle(const std::optional<std::string>& title, const std::optional<std::string>& message,
                            const std::optional<platform::Url>& imageURL,
                            const std::vector<ORVOAlertButtonParams>& buttons);
    void showAlertWithTitle(const std::optional<std::string>& title, const std::optional<std::string>& message,
                            const std::vector<ORVOAlertButtonParams>& buttons);
    // A single-message alert without title and image, without the type choice.
    void showAlertWithMessage(const std::optional<std::string>& message,
                              const std::vector<ORVOAlertButtonParams>& buttons);

    // ---- the steps
    struct AlertChoice {
        ORVOAlertViewType type;
        std::optional<std::string> message;  // the title when the message is empty
    };
    // Simple; single message without title, or without message (the title
    // then in its place); image whenever an image URL is given.
    static AlertChoice alertTypeForTitle(const std::optional<std::string>& title,
                                         const std::optional<std::string>& message,
                                         const std::optional<platform::Url>& imageURL);
    void showAlertWithType(unsigned type, const std::optional<std::string>& title,
                           const std::optional<std::string>& message, const std::optional<platform::Url>& imageURL,
                           const std::vector<ORVOAlertButtonParams>& buttons);
    // The type's format with the number; nullopt after the ERROR line
    // "Template ID requested for alert view of invalid type" for a type
    // outside 1 to 3.
    static std::optional<std::string> templateIDForAlertViewType(unsigned type, std::size_t totalButtons);
    static std::vector<ORVOVizletAlertButtonPtr> vizletAlertButtonsForButtons(
        const std::vector<ORVOAlertButtonParams>& buttons);
    // The "id" of an internal Vizlet action URL; nullopt for any other URL.
    static std::optional<std::string> buttonIDForActionURL(const std::optional<platform::Url>& url);
    std::shared_ptr<ORVOVizlet> alertVizletWithTemplateID(const std::string& templateID,
                                                          const ORVOVizletAlertModel& vizletAlertModel);
    void showSystemAlertWithTitle(const std::optional<std::string>& title, const std::optional<std::string>& message,
                                  const std::vector<ORVOAlertButtonParams>& buttons);

    // A tap on a button of the alert: the popup is dismissed and the
    // button's handler runs once it has gone. Other actions are left to the Vizlet.
    bool vizletHandleAction(ORVOVizlet& vizlet, const ORVOVizletActionPtr& action) override;

    // ---- properties
    std::shared_ptr<ORVOAlertProviderDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ORVOAlertProviderDelegate> delegate) { delegate_ = std::move(delegate); }
    ORVOAlertViewPresenter& alertViewPresenter() { return alertViewPresenter_; }
    // The buttons of the alert last shown as a Vizlet.
    const std::vector<ORVOVizletAlertButtonPtr>& alertButtons() const { return alertButtons_; }
    const std::shared_ptr<ORVOVizlet>& alertVizlet() const { return alertVizlet_; }
    const platform::ManagedObjectContextPtr& backgroundReadingMOC() const { return backgroundReadingMOC_; }
    std::shared_ptr<ORVOVizletAuthManager> authManager() const { return authManager_.lock(); }
    const std::shared_ptr<ORVOVantorUserStore>& vantorUserStore() const { return vantorUserStore_; }

private:
    // Runs the cancel path of the buttons on the next turn of the main queue.
    static void answerWithCancelPath(const std::vector<ORVOAlertButtonParams>& buttons);

    std::weak_ptr<ORVOAlertProviderDelegate> delegate_;
    ORVOAlertViewPresenter alertViewPresenter_;
    std::vector<ORVOVizletAlertButtonPtr> alertButtons_;
    // The templated alert on screen that no button has answered yet.
    bool awaitingAnswer_ = false;
    platform::ManagedObjectContextPtr backgroundReadingMOC_;
    std::shared_ptr<ORVOVizlet> alertVizlet_;
    std::weak_ptr<ORVOVizletAuthManager> authManager_;
    std::shared_ptr<ORVOVantorUserStore> vantorUserStore_;
};

CARDSERVICES_API_END
