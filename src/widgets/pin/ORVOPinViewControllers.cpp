/*
 * Runs a screen that has a new PIN typed twice, a screen that asks for an existing PIN, and a
 * presenter that shows or dismisses them. Each screen builds its views in viewDidLoad, ties the
 * pad to the pin view there and focuses the hidden field on appearing, so loading must come first.
 * Complete entries arrive in pinViewDidSetPin: the set screen keeps the first in enteredPin_ and
 * compares the second with it, while the enter screen passes each one straight on. Where a
 * delegate is absent or leaves a request unanswered, a default or a log entry takes its place.
 */
#include "widgets/pin/ORVOPinViewControllers.h"

#include <cmath>
#include <typeinfo>

#include "foundation/BundleAdditions.h"
#include "foundation/ORVOAnalyticsManager.h"
#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "platform/ui/image/Image.h"
#include "security/ORVOEncryptionKeyManager.h"
#include "ui/additions/ControlAdditions.h"
#include "ui/navigation/ViewControllerAdditions.h"
#include "ui/theme/ORVOFont.h"
#include "ui/theme/ThemedBackgrounds.h"
#include "widgets/pin/detail/PinText.h"

using namespace platform::ui;

namespace widgets {

namespace {
constexpr double kPinViewHeight = 40;
constexpr double kPadWidth = 320, kPadHeight = 280;

// The config's colours on the pin view; a null config leaves them unset.
void colourDots(ORVOPinView& pinView, const PinViewControllerConfigPtr& config) {
    if (!config) return;
    // Call this before bindWithNumericKeyboard(), which paints the dots with whatever colours are
    // set by then.
    pinView.selectedDotColor = pinConfigColor(config->selectedDotColor);
    pinView.unselectedDotColor = pinConfigColor(config->unselectedDotColor);
}

std::shared_ptr<ORVONumberPadView> makePad(int cornerRadius) {
    auto pad = ORVONumberPadView::make(Rect(0, 0, kPadWidth, kPadHeight));
    pad->setBackgroundColor(Color::white(1));
    pad->layer().setCornerRadius(cornerRadius);
    // Without clipping, the highlighted backgrounds of the corner keys would show square corners
    // outside the rounded pad.
    pad->setClipsToBounds(true);
    return pad;
}

// The pad at the bottom, centred; the pin view above it; what lies above
// the pin view is the caller's.
void layOutPinAndPad(View& root, View& pinView, View& pad) {
    Size b = root.bounds().size;
    // A root narrower than 320 shrinks the pad to its width. For a root of 375 by 667 the pad sits
    // at x 28, y 667 - 280 - 16 = 371, and the pin view at y 371 - 40 - 40 = 291.
    double padWidth = std::min(kPadWidth, b.width);
    pad.setFrame(Rect(std::round((b.width - padWidth) / 2), b.height - kPadHeight - 16, padWidth, kPadHeight));
    pinView.setFrame(Rect(0, pad.frame().origin.y - kPinViewHeight - 40, b.width, kPinViewHeight));
}

std::string secretText(const platform::SecretBytes& bytes) {
    // Makes an ordinary string that does not clear itself, so the caller has to wipe it after use.
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void wipe(std::string& text) { platform::secureWipe(text.data(), text.capacity()); }
}  // namespace

// --- set screen

ORVOSetPinViewController::ORVOSetPinViewController(int setPinFlowType,
                                                   std::shared_ptr<ORVOAnalyticsManager> analyticsManager,
                                                   bool backButtonEnabled)
    : ::ORVOSetPinViewController(setPinFlowType, std::move(analyticsManager)), backButtonEnabled_(backButtonEnabled) {}

std::shared_ptr<ORVOSetPinViewController> ORVOSetPinViewController::make(
    int setPinFlowType, std::shared_ptr<ORVOAnalyticsManager> analyticsManager, bool backButtonEnabled) {
    return std::make_shared<ORVOSetPinViewController>(setPinFlowType, std::move(analyticsManager), backButtonEnabled);
}

PinViewControllerConfigPtr ORVOSetPinViewController::configForView() {
    // Two kinds of nothing are kept apart. An empty optional means nobody answered and leads to
    // the default config; a null pointer inside it is the delegate's answer and is returned as it
    // is, leaving the colours unset.
    std::optional<PinViewControllerConfigPtr> answer;
    if (auto d = delegate()) answer = d->setPinViewControllerDidRequestViewConfig(*this);
    if (answer) return *answer;
    WDXLogInfo(
        "Either delegate is nil or it does not implement setPinViewControllerDidRequestViewConfig. Using default "
        "config.");
    return defaultPinViewControllerConfig();
}

std::string ORVOSetPinViewController::setPinTitle() {
    auto source = dataSource();
    return source ? source->setPinTitleForSetPinViewController(*this) : std::string();
}

void ORVOSetPinViewController::logEvent(const char* name) {
    // Only flow type 0 is logged; other flows run through the same steps silently.
    if (flowType() != 0) return;
    if (const auto& analytics = analyticsManager()) analytics->logEventWithName(name);
}

void ORVOSetPinViewController::viewDidLoad() {
    setEdgesForExtendedLayout(RectEdgeNone);
    auto config = configForView();
    titleLabel_ = std::make_shared<Label>();
    titleLabel_->setTextAlignment(TextAlignment::Center);
    titleLabel_->setNumberOfLines(0);
    if (config) {
        if (auto colour = pinConfigColor(config->titleColor)) titleLabel_->setTextColor(*colour);
    }
    titleLabel_->setFont(orvo_H2Semibold());
    titleLabel_->setText(setPinTitle());
    view()->addSubview(titleLabel_);

    pinView_ = ORVOPinView::make();
    colourDots(*pinView_, config);
    // The pin view holds this controller weakly, so owning the pin view creates no cycle.
    pinView_->setDelegate(std::dynamic_pointer_cast<ORVOPinViewDelegate>(shared_from_this()));
    view()->addSubview(pinView_);
    keyboardView_ = makePad(SetPinKeyboardCornerRadius);
    view()->addSubview(keyboardView_);
    pinView_->bindWithNumericKeyboard(keyboardView_);

    // Loading ends in the same state that a failed confirmation returns to: the first title, no
    // stored entry and an empty field.
    resetToSetPinState();

    if (backButtonEnabled_) {
        std::weak_ptr<ViewController> weak = weak_from_this();
        backButton_ = orvo_addLightNavigationBackButtonWithSelector(*this, [weak] {
            if (auto self = std::dynamic_pointer_cast<ORVOSetPinViewController>(weak.lock())) self->backButtonTapped();
        });
        auto d = delegate();
        // The back button needs a delegate that also implements the dismiss interface. Its absence
        // is reported here, while the screen loads, because backButtonTapped() would simply do
        // nothing.
        if (!dynamic_cast<ORVOSetPinViewControllerDismissDelegate*>(d.get())) {
            std::string owner = "(null)";
            if (d) {
                // Applied to a reference to a polymorphic object, typeid names the delegate's
                // actual class rather than the interface.
                const auto& delegateObject = *d;
                owner = typeid(delegateObject).name();
            }
            PLATFORM_ASSERT_FAILURE("%@ should perform selector %@", owner, "setPinViewControllerDidTapDismiss:");
            WDXLogError("%@ should perform selector %@", owner, "setPinViewControllerDidTapDismiss:");
        }
    }
    logEvent("SetPin_Presented");
}

void ORVOSetPinViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // Hidden on every appearance, without animation, in case another screen in the same navigation
    // stack has shown the bar again.
    if (auto navigation = navigationController()) navigation->setNavigationBarHidden(true, false);
    pinView_->activate();
}

// The field can take the keys only once the screen is in the window.
void ORVOSetPinViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    if (!pinView_->pinTextField()->isFirstResponder()) pinView_->activate();
}

void ORVOSetPinViewController::viewDidLayoutSubviews() {
    orvo_setThemeGradientBackground(*this);
    // Pad and pin view are placed first because the title is positioned upward from the pin view's
    // frame.
    layOutPinAndPad(*view(), *pinView_, *keyboardView_);
    double width = view()->bounds().size.width;
    // The label wraps, so its height is measured at the final width, 20 points in from each side.
    // It then ends 24 points above the pin view, and longer titles grow upward.
    Size title = titleLabel_->sizeThatFits({width - 40, 0});
    titleLabel_->setFrame(Rect(20, pinView_->frame().origin.y - title.height - 24, width - 40, title.height));
}

void ORVOSetPinViewController::resetToSetPinState() {
    if (titleLabel_) titleLabel_->setText(setPinTitle());
    // Dropping the stored entry is what makes the next four digits count as a first entry again.
    // The null checks around it allow a call before the views exist.
    enteredPin_.reset();
    if (pinView_) pinView_->reset();
}

void ORVOSetPinViewController::pinViewDidSetPin(ORVOPinView& pinView, std::string& pin) {
    // An empty enteredPin_ marks the first of the two passes. Typing 1234 stores it and asks for
    // confirmation; a second 1234 is collected, while 1235 goes to the delegate as a wrong PIN.
    if (!enteredPin_) {
        pinView.reset();
        logEvent("ConfirmPin_Presented");
        auto source = dataSource();
        titleLabel_->setText(source ? source->confirmPinTitleForSetPinViewController(*this) : std::string());
        // The field was emptied above, but `pin` is the pin view's separate copy and still holds
        // the digits. They are copied because the pin view wipes that string once this method
        // returns.
        enteredPin_.emplace(reinterpret_cast<const std::uint8_t*>(pin.data()), pin.size());
        return;
    }
    // Taking the delegate as a shared_ptr keeps it alive through the callbacks below, even if one
    // of them drops its last other owner.
    auto d = delegate();
    platform::SecretBytes typed(reinterpret_cast<const std::uint8_t*>(pin.data()), pin.size());
    if (typed == *enteredPin_) {
        // Handed over once; neither entry stays behind on the screen.
        std::string collected = secretText(typed);
        // State is cleared before the delegate is called, so if the callback leads to new input on
        // this screen, that input starts as a first entry.
        enteredPin_.reset();
        pinView.reset();
        if (d) d->setPinViewControllerDidCollectPin(*this, collected);
        wipe(collected);
        return;
    }
    std::weak_ptr<ViewController> weak = weak_from_this();
    // The delegate decides when to start over, for instance after showing a message. The weak
    // capture lets it keep the closure without keeping the screen alive, and a late call then has
    // no effect.
    auto backToFirstEntry = [weak] {
        if (auto self = std::dynamic_pointer_cast<ORVOSetPinViewController>(weak.lock())) self->resetToSetPinState();
    };
    // A false result means the delegate does not implement the method, which is only logged.
    if (!d || !d->setPinViewControllerDidEnterWrongPin(*this, backToFirstEntry)) {
        WDXLogInfo(
            "Either delegate is nil or it does not implement setPinViewControllerDidEnterWrongPin:completionBlock:");
    }
}

void ORVOSetPinViewController::backButtonTapped() {
    auto d = delegate();
    // The dismiss interface is optional and separate from the main delegate, hence the cast; a
    // null delegate casts to null and is ignored.
    if (auto* dismiss = dynamic_cast<ORVOSetPinViewControllerDismissDelegate*>(d.get())) {
        dismiss->setPinViewControllerDidTapDismiss(*this);
    }
}

// --- enter screen

ORVOEnterPinViewController::ORVOEnterPinViewController(std::string appName,
                                                       std::shared_ptr<ORVOAnalyticsManager> analyticsManager)
    : ::ORVOEnterPinViewController(std::move(appName), std::move(analyticsManager)) {}

std::shared_ptr<ORVOEnterPinViewController> ORVOEnterPinViewController::make(
    std::string appName, std::shared_ptr<ORVOAnalyticsManager> analyticsManager) {
    return std::make_shared<ORVOEnterPinViewController>(std::move(appName), std::move(analyticsManager));
}

void ORVOEnterPinViewController::viewDidLoad() {
    setEdgesForExtendedLayout(RectEdgeNone);
    std::optional<PinViewControllerConfigPtr> answer;
    if (auto d = delegate()) answer = d->enterPinViewControllerDidRequestViewConfig(*this);
    // Only a missing answer brings in the default. A delegate may answer with a null config, which
    // is why each use of `config` below checks it first.
    if (!answer) {
        WDXLogInfo(
            "Either delegate is nil or it does not implement enterPinViewControllerDidRequestViewConfig. Using "
            "default config.");
        answer = defaultPinViewControllerConfig();
    }
    const PinViewControllerConfigPtr& config = *answer;

    appLogoImageView_ = std::make_shared<ImageView>();
    appLogoImageView_->setContentMode(ContentMode::ScaleAspectFit);
    view()->addSubview(appLogoImageView_);

    enterPinLabel_ = std::make_shared<Label>();
    enterPinLabel_->setTextAlignment(TextAlignment::Center);
    enterPinLabel_->setNumberOfLines(0);
    if (config) {
        if (auto colour = pinConfigColor(config->titleColor)) enterPinLabel_->setTextColor(*colour);
    }
    enterPinLabel_->setFont(orvo_H2Semibold());
    // The app name goes in as text; the filled text is the localisation key.
    enterPinLabel_->setText(ORVOLocalizedString(detail::fillPlaceholder("Enter %@ PIN", appName()), ""));
    view()->addSubview(enterPinLabel_);

    pinView_ = ORVOPinView::make();
    // As on the set screen, the colours go in before the pad is bound, so the first painting of
    // the dots already uses them.
    colourDots(*pinView_, config);
    pinView_->setDelegate(std::dynamic_pointer_cast<ORVOPinViewDelegate>(shared_from_this()));
    view()->addSubview(pinView_);

    forgotPINButton_ = Button::make(ButtonType::Custom);
    std::optional<Color> forgotColour = config ? pinConfigColor(config->forgotPinColor) : std::nullopt;
    orvo_setTitle(*forgotPINButton_, ORVOLocalizedString("Forgot PIN?", ""), orvo_H1(),
                  forgotColour.value_or(Color::black()));
    // The title helper requires a colour, so black is passed as a filler. With no configured
    // colour it is removed again, leaving the button without an explicit one for the normal state.
    if (!forgotColour) forgotPINButton_->setTitleColor(std::nullopt, ControlStateNormal);
    std::weak_ptr<ViewController> weak = weak_from_this();
    // The button belongs to this screen, so its action must hold the screen weakly to avoid a
    // cycle.
    forgotPINButton_->addTarget(TouchUpInside, [weak](Control&, unsigned) {
        if (auto self = std::dynamic_pointer_cast<ORVOEnterPinViewController>(weak.lock())) {
            self->forgotPINButtonTapped();
        }
    });
    view()->addSubview(forgotPINButton_);

    keyboardView_ = makePad(ORVOKeyboardViewCornerRadius);
    view()->addSubview(keyboardView_);
    pinView_->bindWithNumericKeyboard(keyboardView_);

    // The image view stays in the hierarchy even without a logo, so layout can set its frame
    // without a special case.
    if (config && !config->appLogoImageName.empty()) {
        appLogoImageView_->setImage(Image::named(config->appLogoImageName));
        appLogoImageView_->setHidden(false);
    } else {
        appLogoImageView_->setHidden(true);
    }
}

void ORVOEnterPinViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    pinView_->activate();
}

// The field can take the keys only once the screen is in the window.
void ORVOEnterPinViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    if (!pinView_->pinTextField()->isFirstResponder()) pinView_->activate();
}

void ORVOEnterPinViewController::viewDidLayoutSubviews() {
    orvo_setThemeGradientBackground(*this);
    // Everything else here is measured from the pin view, so it has to be placed first.
    layOutPinAndPad(*view(), *pinView_, *keyboardView_);
    double width = view()->bounds().size.width;
    Size forgot = forgotPINButton_->sizeThatFits({width, 0});
    forgotPINButton_->setFrame(Rect(std::round((width - forgot.width) / 2),
                                    pinView_->frame().origin.y + kPinViewHeight + 4, forgot.width, forgot.height));
    Size prompt = enterPinLabel_->sizeThatFits({width - 40, 0});
    // The prompt is stacked upward from the pin view. With the pin view at y 291 and a prompt 30
    // high, it starts at 291 - 30 - 24 = 237.
    double promptY = pinView_->frame().origin.y - prompt.height - 24;
    enterPinLabel_->setFrame(Rect(20, promptY, width - 40, prompt.height));
    // The logo is 64 high and starts 80 above the prompt, which leaves a gap of 16: for a prompt
    // at 237 it covers 157 to 221. On short screens it stops 16 points from the top instead of
    // moving out of view.
    appLogoImageView_->setFrame(Rect(std::round((width - 64) / 2), std::max(16.0, promptY - 80), 64, 64));
}

void ORVOEnterPinViewController::reset() {
    // Does nothing before the view has loaded, so the owner may call it at any time.
    if (pinView_) pinView_->reset();
}

void ORVOEnterPinViewController::pinViewDidSetPin(ORVOPinView& pinView, std::string& pin) {
    // The digits leave the field as they are handed over.
    pinView.reset();
    // `pin` is a copy, so resetting the field has not touched it. The pin view wipes it after this
    // call returns, so the delegate must copy the digits if it needs them afterwards.
    if (auto d = delegate()) d->enterPinViewControllerDidCollectPin(*this, pin);
}

void ORVOEnterPinViewController::forgotPINButtonTapped() {
    std::weak_ptr<ViewController> weak = weak_from_this();
    // The centre is chosen at the tap and captured as a plain pointer, so a custom centre has to
    // outlive any closure the delegate keeps.
    platform::NotificationCenter* center = center_ ? center_ : &platform::NotificationCenter::defaultCenter();
    // Logging out is left to the delegate, which may ask for confirmation first and run this
    // closure later or not at all.
    auto logout = [weak, center] {
        auto self = std::dynamic_pointer_cast<ORVOEnterPinViewController>(weak.lock());
        if (self) {
            if (const auto& analytics = self->analyticsManager()) analytics->logEventWithName("ForgetPin_Logout");
        }
        // The notification is posted even if the screen is gone by then, with a null sender; only
        // the analytics event depends on the screen still existing.
        center->post(ORVOLogoutNotification,
                     self ? static_cast<const ::ORVOEnterPinViewController*>(self.get()) : nullptr);
    };
    auto d = delegate();
    if (!d || !d->enterPinViewControllerDidForgetPin(*this, logout)) {
        WDXLogInfo(
            "Either delegate is nil or it does not implement enterPinViewControllerDidForgetPin:completionBlock:");
    }
}

// --- presenter

std::shared_ptr<::ORVOSetPinViewController> ORVOPinScreenWindowPresenter::makeSetPinViewController(
    int flowType, std::shared_ptr<ORVOAnalyticsManager> analyticsManager) {
    return ORVOSetPinViewController::make(flowType, std::move(analyticsManager));
}

std::shared_ptr<::ORVOEnterPinViewController> ORVOPinScreenWindowPresenter::makeEnterPinViewController(
    const std::string& appName, std::shared_ptr<ORVOAnalyticsManager> analyticsManager) {
    auto screen = ORVOEnterPinViewController::make(appName, std::move(analyticsManager));
    // Gives the screen the presenter's centre, so its logout notification is posted there; when it
    // is null the screen falls back to the default centre.
    screen->setNotificationCenter(center_);
    return screen;
}

bool ORVOPinScreenWindowPresenter::presentFromTopViewController(std::shared_ptr<ORVOPinViewController> screen,
                                                                bool animated) {
    // The screen arrives as a pin interface and can only be presented if it is also a view
    // controller. If it is not, or there is no key window, false is returned and nothing changes.
    auto controller = std::dynamic_pointer_cast<ViewController>(screen);
    auto window = Application::shared().keyWindow();
    if (!controller || !window) return false;
    // Presentation starts from the controller at the end of the chain of presented ones, since one
    // that is already presenting cannot present another.
    auto top = orvo_topPresentViewController(orvo_topViewController(*window));
    if (!top) return false;
    top->presentViewController(controller, animated);
    return true;
}

bool ORVOPinScreenWindowPresenter::setRootViewController(std::shared_ptr<ORVOPinViewController> screen) {
    auto controller = std::dynamic_pointer_cast<ViewController>(screen);
    auto window = Application::shared().keyWindow();
    if (!controller || !window) return false;
    // Replaces the window's root controller instead of covering it, so no presenting controller is
    // set up and dismiss() will take its fallback path.
    window->setRootController(controller);
    return true;
}

void ORVOPinScreenWindowPresenter::dismiss(std::shared_ptr<ORVOPinViewController> screen, bool animated,
                                           std::function<void()> completion) {
    auto controller = std::dynamic_pointer_cast<ViewController>(screen);
    // The completion is passed on in both cases. A screen that was never presented, or is null,
    // has nothing to dismiss.
    if (controller && controller->presentingViewController()) {
        controller->dismissViewController(animated, std::move(completion));
    } else if (completion) {
        // Queued rather than called directly, so the caller never sees its completion run before
        // dismiss() returns on the main thread, much as with a real dismissal.
        platform::Queue::main()->async(std::move(completion));
    }
}

}  // namespace widgets
