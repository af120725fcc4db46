/*
 * Shows an alert as a templated Vizlet in a popup or as the toolkit's system alert, and carries
 * the user's answer back to the caller's handler. The static shortcuts wrap their completion in an
 * OK button and pass through showAlertWithTitle, which picks the type, to showAlertWithType, which
 * picks the route. On the templated route buttons go out with fresh IDs, and vizletHandleAction
 * matches a tapped ID against alertButtons_, with awaitingAnswer_ deciding whether its handler
 * still runs. Set-up must come first; a mutex guards the shared pointers, while the provider's own
 * members have no lock and belong to the main thread.
 */
#include "vizlets/screens/ORVOAlertProvider.h"

#include <mutex>

#include "foundation/BundleAdditions.h"
#include "foundation/NamedValueTransformers.h"
#include "foundation/ORVOJSONAdapter.h"
#include "foundation/StringAdditions.h"
#include "foundation/URLAdditions.h"
#include "foundation/WDXLog.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/URL.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "security/AlertPresenting.h"
#include "ui/navigation/ViewControllerAdditions.h"
#include "vizlets/render/ORVOVizletMessageTableViewManager.h"
#include "vizlets/screens/detail/PopupStage.h"
#include "vizlets/screens/detail/TopController.h"

using namespace platform::ui;

// Each format must keep its "%@": templateIDForAlertViewType replaces the first one it finds, and
// std::string::replace throws when there is none.
const char* const ORVOSimpleAlertTemplateIDFormat = "ios-simple-alert-%@-button_EN_SPOTLIGHT";
const char* const ORVOImageAlertTemplateIDFormat = "ios-image-alert-%@-button_EN_SPOTLIGHT";
const char* const ORVOSingleMessageAlertTemplateIDFormat = "ios-single-message-alert-%@-button_EN_SPOTLIGHT";

// actionHandler is not listed, so the template knows a button only by its buttonID, and a tap has
// to be matched back to the handler through that ID.
ORVO_MODEL_PROPERTIES(ORVOVizletAlertButton, property("buttonID", &ORVOVizletAlertButton::buttonID),
                      property("title", &ORVOVizletAlertButton::title))

ORVO_MODEL_PROPERTIES(
    ORVOVizletAlertModel, property("title", &ORVOVizletAlertModel::title),
    property("message", &ORVOVizletAlertModel::message),
    property("imageURL", &ORVOVizletAlertModel::imageURL).transformer(ORVOURLJSONTransformerName),
    property("buttons", &ORVOVizletAlertModel::buttons).transformer(orvo_arrayOfModels<ORVOVizletAlertButton>()))

namespace {

// Only a missing or zero-length text is blank; a single space counts as text.
bool isBlank(const std::optional<std::string>& text) { return !text || text->empty(); }

// The shared provider, as the security library's key manager reaches it.
class ProviderAlerts : public ORVOAlertPresenting {
public:
    // May be called from any thread: the work moves to the main queue when the caller is
    // elsewhere, because the provider's state is not locked.
    void showAlertViewWithTitle(const std::string& title, const std::string& message,
                                std::function<void()> completion) override {
        // The texts are copied in because the call may return before the closure runs. The
        // completion is moved out again when it does, so the closure is good for one run.
        auto show = [title, message, completion = std::move(completion)]() mutable {
            ORVOAlertProvider::orvo_showAlertViewWithTitle(title, message, std::move(completion));
        };
        // On the main queue the alert is started before this method returns; from another thread
        // it is only queued by then.
        auto main = platform::Queue::main();
        if (main->isCurrent())
            show();
        else
            main->async(std::move(show));
    }
};

// Both pointers are set together and taken out together under the mutex, so a provider never
// stands here without its presenter.
struct Shared {
    platform::Mutex mutex;
    std::shared_ptr<ORVOAlertProvider> provider CS_GUARDED_BY(mutex);
    std::shared_ptr<ProviderAlerts> alerts CS_GUARDED_BY(mutex);
};
// A function-local static is built on first use, and the language makes that first use
// thread-safe.
Shared& shared() {
    static Shared s;
    return s;
}

}  // namespace

// ---- ORVOAlertViewPresenter

void ORVOAlertViewPresenter::presentAlertView(const std::shared_ptr<View>& view) {
    // One still fading out after a tap goes on and runs its handler.
    if (auto earlier = alertPopup_) earlier->dismiss(false);
    // The member goes on holding the popup after it has been dismissed, so a non-null alertPopup_
    // does not mean that an alert is on screen; dismissAlertViewAnimated asks the popup itself.
    alertPopup_ = ORVOPopup::make(view, Popup::ShowType::FadeIn, Popup::DismissType::FadeOut, Popup::MaskType::Dimmed,
                                  false, false);
    alertPopup_->show();
}

void ORVOAlertViewPresenter::dismissAlertViewAnimated(bool animated, std::function<void()> completion) {
    // The local copy keeps this popup alive for the whole call, even if alertPopup_ is replaced
    // meanwhile.
    auto popup = alertPopup_;
    if (!popup || !(popup->isBeingShown() || popup->isShowing())) {
        if (popup) popup->dismiss(false);
        // Queued rather than called here, so the completion does not run inside the caller's own
        // call, whether or not there was a popup.
        if (completion) platform::Queue::main()->async(std::move(completion));
        return;
    }
    // Set before dismiss, so the completion is in place however soon the dismissal finishes.
    popup->setDidFinishDismissingCompletion(std::move(completion));
    popup->dismiss(animated);
}

// ---- the shared service

void ORVOAlertProvider::setupSharedProviderWithAuthManager(std::weak_ptr<ORVOVizletAuthManager> authManager,
                                                           platform::ManagedObjectContextPtr backgroundReadingMOC,
                                                           std::shared_ptr<ORVOVantorUserStore> vantorUserStore) {
    auto& s = shared();
    // A second owner of the presenter, so that it can be registered below without reading the
    // guarded field again.
    std::shared_ptr<ProviderAlerts> alerts;
    {
        platform::MutexLock guard(s.mutex);
        // A later call leaves here before any registration, so the provider and presenter of the
        // first call stay in force and the new arguments are dropped.
        if (s.provider) return;
        s.provider = initWithBackgroundReadingMOC(std::move(backgroundReadingMOC), std::move(authManager),
                                                  std::move(vantorUserStore));
        s.alerts = std::make_shared<ProviderAlerts>();
        alerts = s.alerts;
    }
    // Done after the lock is released, so the mutex is not held during calls into other classes.
    ORVOAlertPresenting::setShared(alerts);
    // The message table's receipt rows show their text through the shortcut.
    ORVOVizletMessageTableViewManager::setAlertPresenter(
        [](const std::string& text) { orvo_showAlertViewWithMessage(text); });
}

// Returns an owning pointer, so a caller may finish its work with the provider even if
// resetSharedProvider runs meanwhile.
std::shared_ptr<ORVOAlertProvider> ORVOAlertProvider::sharedProvider() {
    auto& s = shared();
    platform::MutexLock guard(s.mutex);
    if (!s.provider) WDXLogError("Attempting to access sharedProvider before setting it up.");
    return s.provider;
}

void ORVOAlertProvider::resetSharedProvider() {
    auto& s = shared();
    // The pointers are moved out under the lock and used after it. The mutex is thus free while
    // the popup is dismissed and while the provider is destroyed, if this was its last owner.
    std::shared_ptr<ORVOAlertProvider> provider;
    std::shared_ptr<ProviderAlerts> alerts;
    {
        platform::MutexLock guard(s.mutex);
        provider = std::move(s.provider);
        alerts = std::move(s.alerts);
        s.provider.reset();
        s.alerts.reset();
    }
    // The registrations are cleared only while the registered presenter is still the one made at
    // set-up; one that somebody else has put in its place stays.
    if (alerts && ORVOAlertPresenting::shared() == alerts) {
        ORVOAlertPresenting::setShared(nullptr);
        ORVOVizletMessageTableViewManager::setAlertPresenter(nullptr);
    }
    if (provider) provider->alertViewPresenter().dismissAlertViewAnimated(true, {});
}

// ---- shortcuts

void ORVOAlertProvider::orvo_showAlertViewWithMessage(const std::optional<std::string>& message) {
    orvo_showAlertViewWithTitle(std::nullopt, message, std::nullopt, {});
}

void ORVOAlertProvider::orvo_showAlertViewWithMessage(const std::optional<std::string>& message,
                                                      std::function<void()> completion) {
    orvo_showAlertViewWithTitle(std::nullopt, message, std::nullopt, std::move(completion));
}

void ORVOAlertProvider::orvo_showAlertViewWithTitle(const std::optional<std::string>& title,
                                                    const std::optional<std::string>& message) {
    orvo_showAlertViewWithTitle(title, message, std::nullopt, {});
}

void ORVOAlertProvider::orvo_showAlertViewWithTitle(const std::optional<std::string>& title,
                                                    const std::optional<std::string>& message,
                                                    std::function<void()> completionBlock) {
    orvo_showAlertViewWithTitle(title, message, std::nullopt, std::move(completionBlock));
}

// The other shortcuts end here. The completion becomes the handler of the only button, which is
// also the last one, so it runs on a tap on OK and equally when the alert is replaced or cannot be
// shown.
void ORVOAlertProvider::orvo_showAlertViewWithTitle(const std::optional<std::string>& title,
                                                    const std::optional<std::string>& message,
                                                    const std::optional<platform::Url>& imageURL,
                                                    std::function<void()> completionBlock) {
    auto provider = sharedProvider();
    if (!provider) {
        // Nothing can be shown: the caller goes on at once instead of waiting.
        if (completionBlock) completionBlock();
        return;
    }
    provider->showAlertWithTitle(title, message, imageURL,
                                 {ORVOAlertButtonParams(ORVOLocalizedString("OK", ""), std::move(completionBlock))});
}

// ---- instance

std::shared_ptr<ORVOAlertProvider> ORVOAlertProvider::initWithBackgroundReadingMOC(
    platform::ManagedObjectContextPtr backgroundReadingMOC, std::weak_ptr<ORVOVizletAuthManager> authManager,
    std::shared_ptr<ORVOVantorUserStore> vantorUserStore) {
    // The provider must be owned by a shared_ptr: alertVizletWithTemplateID calls
    // shared_from_this, which throws for an object without such an owner.
    auto provider = std::make_shared<ORVOAlertProvider>();
    provider->backgroundReadingMOC_ = std::move(backgroundReadingMOC);
    // Held weakly: the provider does not keep the auth manager alive, and authManager() gives null
    // once it has gone.
    provider->authManager_ = std::move(authManager);
    provider->vantorUserStore_ = std::move(vantorUserStore);
    return provider;
}

ORVOAlertProvider::AlertChoice ORVOAlertProvider::alertTypeForTitle(const std::optional<std::string>& title,
                                                                    const std::optional<std::string>& message,
                                                                    const std::optional<platform::Url>& imageURL) {
    AlertChoice choice{ORVOAlertViewTypeSimple, message};
    // With no title and the message "Saved", the type becomes single message and the text stays
    // "Saved".
    if (isBlank(title)) choice.type = ORVOAlertViewTypeSingleMessage;
    // With the title "Saved" and no message, the title moves into the message, the one text that a
    // single-message alert shows. With both blank the type is the same and the message stays
    // blank.
    if (isBlank(message)) {
        choice.type = ORVOAlertViewTypeSingleMessage;
        choice.message = title;
    }
    // Tested last so that an image wins over both choices above; the message may already have been
    // filled from the title. A URL with empty text counts as no image.
    if (imageURL && !imageURL->text.empty()) choice.type = ORVOAlertViewTypeImage;
    return choice;
}

void ORVOAlertProvider::showAlertWithTitle(const std::optional<std::string>& title,
                                           const std::optional<std::string>& message,
                                           const std::optional<platform::Url>& imageURL,
                                           const std::vector<ORVOAlertButtonParams>& buttons) {
    auto choice = alertTypeForTitle(title, message, imageURL);
    showAlertWithType(choice.type, title, choice.message, imageURL, buttons);
}

void ORVOAlertProvider::showAlertWithTitle(const std::optional<std::string>& title,
                                           const std::optional<std::string>& message,
                                           const std::vector<ORVOAlertButtonParams>& buttons) {
    showAlertWithTitle(title, message, std::nullopt, buttons);
}

void ORVOAlertProvider::showAlertWithMessage(const std::optional<std::string>& message,
                                             const std::vector<ORVOAlertButtonParams>& buttons) {
    // Goes past alertTypeForTitle, so the type stays single message even when the text is blank.
    showAlertWithType(ORVOAlertViewTypeSingleMessage, std::nullopt, message, std::nullopt, buttons);
}

std::optional<std::string> ORVOAlertProvider::templateIDForAlertViewType(unsigned type, std::size_t totalButtons) {
    const char* format = nullptr;
    // The type arrives as a plain unsigned, so a value outside the enum can get here; nullopt then
    // sends showAlertWithType to the system alert.
    switch (type) {
        case ORVOAlertViewTypeSimple:
            format = ORVOSimpleAlertTemplateIDFormat;
            break;
        case ORVOAlertViewTypeImage:
            format = ORVOImageAlertTemplateIDFormat;
            break;
        case ORVOAlertViewTypeSingleMessage:
            format = ORVOSingleMessageAlertTemplateIDFormat;
            break;
        default:
            WDXLogError("Template ID requested for alert view of invalid type");
            return std::nullopt;
    }
    std::string id = format;
    // Type 2 with 3 buttons gives "ios-image-alert-3-button_EN_SPOTLIGHT". Any count is put in, 0
    // included; whether such a template yields a view is found out later, in showAlertWithType.
    id.replace(id.find("%@"), 2, std::to_string(totalButtons));
    return id;
}

std::vector<ORVOVizletAlertButtonPtr> ORVOAlertProvider::vizletAlertButtonsForButtons(
    const std::vector<ORVOAlertButtonParams>& buttons) {
    std::vector<ORVOVizletAlertButtonPtr> out;
    out.reserve(buttons.size());
    // The order is kept, because the last button is the one whose handler serves as the cancel
    // path.
    for (auto& b : buttons) {
        auto button = std::make_shared<ORVOVizletAlertButton>();
        // Fresh for each alert, so buttons with the same title stay distinct, and so do buttons of
        // successive alerts.
        button->buttonID = wdx_randomUUID();
        button->title = b.title();
        button->actionHandler = b.actionHandler();
        out.push_back(std::move(button));
    }
    return out;
}

std::optional<std::string> ORVOAlertProvider::buttonIDForActionURL(const std::optional<platform::Url>& url) {
    if (!url || !orvo_isInternalVizletAction(*url)) return std::nullopt;
    auto params = orvo_simpleQueryParams(*url);
    auto id = params.find("id");
    // An action without an "id", or with one that is not a string, is not a button tap;
    // vizletHandleAction then leaves it to the Vizlet.
    if (!id || !id->asString()) return std::nullopt;
    return *id->asString();
}

void ORVOAlertProvider::answerWithCancelPath(const std::vector<ORVOAlertButtonParams>& buttons) {
    // The empty check must come first, since back() on an empty vector is undefined. For the
    // buttons "Retry" and "Cancel" it is the handler of "Cancel" that runs.
    if (buttons.empty() || !buttons.back().actionHandler()) return;
    // Queued so that the handler runs after the current alert call has finished; a handler may
    // show an alert itself and would otherwise re-enter a half-done change.
    platform::Queue::main()->async(buttons.back().actionHandler());
}

void ORVOAlertProvider::showAlertWithType(unsigned type, const std::optional<std::string>& title,
                                          const std::optional<std::string>& message,
                                          const std::optional<platform::Url>& imageURL,
                                          const std::vector<ORVOAlertButtonParams>& buttons) {
    auto host = delegate();
    // A host that was never set or has gone, and a host that does not answer, both give nullopt,
    // which counts as false.
    std::optional<bool> templated = host ? host->orvoAlertProviderShouldShowVizletAlerts(*this) : std::nullopt;
    if (!templated.value_or(false)) {
        // This route leaves alertButtons_ and awaitingAnswer_ alone, so a templated alert that is
        // still up keeps its buttons and can be answered.
        showSystemAlertWithTitle(title, message, buttons);
        return;
    }
    auto templateID = templateIDForAlertViewType(type, buttons.size());
    if (!templateID) {
        showSystemAlertWithTitle(title, message, buttons);
        return;
    }
    // The alert on screen, if no button has answered it yet, is answered
    // through its cancel path once the new one replaces it.
    std::vector<ORVOAlertButtonParams> replaced;
    if (awaitingAnswer_) {
        // Collected before alertButtons_ is overwritten below, which drops the earlier handlers.
        // Only the handler and the order matter here; the title just fills the constructor.
        for (auto& b : alertButtons_) replaced.emplace_back(b->title.value_or(""), b->actionHandler);
    }
    alertButtons_ = vizletAlertButtonsForButtons(buttons);
    // Stays false until the new popup is up, so if no view can be built, no templated alert is
    // taken to be waiting.
    awaitingAnswer_ = false;

    ORVOVizletAlertModel model;
    model.title = title;
    model.message = message;
    model.imageURL = imageURL;
    model.buttons = alertButtons_;
    // Kept in a member because the presenter is handed only the view; assigning it also lets go of
    // the previous alert's Vizlet.
    alertVizlet_ = alertVizletWithTemplateID(*templateID, model);
    auto view = alertVizlet_ ? alertVizlet_->view() : nullptr;
    if (!view) {
        // The old popup has to go: its button IDs are no longer in alertButtons_, so its taps
        // could not find their handlers. With nothing replaced there is no unanswered alert to
        // take away.
        if (!replaced.empty()) alertViewPresenter_.dismissAlertViewAnimated(false, {});
        showSystemAlertWithTitle(title, message, buttons);
        answerWithCancelPath(replaced);
        return;
    }
    // A screen 390 wide gives an alert 358 wide, which leaves 16 on each side of the centred
    // popup.
    vizlets::detail::PopupStage::sizeView(view, Application::shared().screen().size.width - 32);
    alertViewPresenter_.presentAlertView(view);
    awaitingAnswer_ = true;
    // Comes after the new alert is in place, and does nothing when no unanswered alert was
    // replaced.
    answerWithCancelPath(replaced);
}

std::shared_ptr<ORVOVizlet> ORVOAlertProvider::alertVizletWithTemplateID(const std::string& templateID,
                                                                         const ORVOVizletAlertModel& vizletAlertModel) {
    auto presenting = vizlets::detail::topPresentViewController();
    auto vizlet = ORVOVizlet::initWithTemplateIDDefaultTemplateID(
        templateID, vizletAlertModel.orvo_JSONDictionary(), nullptr, std::nullopt, presenting, backgroundReadingMOC_,
        authManager_, vantorUserStore_, true);
    // The delegate is what brings the Vizlet's taps to vizletHandleAction; without it the buttons
    // would not reach their handlers.
    if (vizlet) vizlet->setDelegate(std::static_pointer_cast<ORVOVizletDelegate>(shared_from_this()));
    return vizlet;
}

bool ORVOAlertProvider::vizletHandleAction(ORVOVizlet&, const ORVOVizletActionPtr& action) {
    // False leaves the action to the Vizlet; true, at the end, says that it was dealt with here.
    if (!action || action->type != ORVOVizletActionTypeTap) return false;
    auto buttonID = buttonIDForActionURL(action->URL);
    if (!buttonID) return false;
    std::function<void()> handler;
    for (auto& b : alertButtons_) {
        if (b->buttonID == buttonID) {
            // Copied, because the handler runs only after the popup has gone, and a newer alert
            // may have replaced alertButtons_ by then.
            handler = b->actionHandler;
            break;
        }
    }
    // Only the first answer runs a handler; a later tap (while the popup
    // fades, or on an alert already answered) only takes the popup away.
    if (!awaitingAnswer_) handler = nullptr;
    // Cleared before the popup starts to fade. A second tap during the fade then runs no handler,
    // and a new alert shown in that time does not also run this one's cancel path.
    awaitingAnswer_ = false;
    alertViewPresenter_.dismissAlertViewAnimated(true, std::move(handler));
    return true;
}

void ORVOAlertProvider::showSystemAlertWithTitle(const std::optional<std::string>& title,
                                                 const std::optional<std::string>& message,
                                                 const std::vector<ORVOAlertButtonParams>& buttons) {
    auto alert = AlertController::make(title, message, AlertControllerStyle::Alert);
    for (auto& b : buttons) {
        // The action keeps its own copy, since the alert outlives this call and the caller's
        // vector may not. A button without a handler is allowed, hence the test inside: calling an
        // empty std::function throws.
        auto handler = b.actionHandler();
        alert->addAction(AlertAction::make(b.title(), AlertActionStyle::Default, [handler](AlertAction&) {
            if (handler) handler();
        }));
    }
    alert->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
    auto window = Application::shared().keyWindow();
    auto top = window ? orvo_topViewController(*window) : nullptr;
    // Must come before the check below, which reads presentingViewController straight after this
    // call to tell whether the alert was taken up.
    if (top) top->presentViewController(alert, true);
    // No window to show it in, or the presentation was refused: the alert
    // is answered at once so that its caller goes on.
    if (!alert->presentingViewController()) answerWithCancelPath(buttons);
}
