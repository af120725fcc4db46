/*
 * Builds a small home screen with two buttons and a status line, and drives a master-key manager
 * from it. Both buttons lead to asynchronous manager calls, whose callbacks report back by writing
 * the status label and, on success, raising a counter. The page is the manager's delegate, so
 * while a PIN screen is up the manager calls back into it for the look of the screen and for a
 * forgotten PIN. A logout swaps in a new manager over the same credentials, so code here reads the
 * current manager at the time of each call.
 */
#include "PinScreen.h"

#include "ThemeScreen.h"
#include "platform/storage/Keychain.h"
#include "security/ORVOVantorUserCredentials.h"
#include "ui/additions/ControlAdditions.h"
#include "ui/additions/ViewConstraints.h"
#include "ui/controls/ButtonAdditions.h"
#include "ui/controls/ORVOButton.h"
#include "ui/theme/ORVOColor.h"
#include "ui/theme/ORVOFont.h"
#include "ui/theme/ThemedBackgrounds.h"
#include "vizlets/screens/ORVOAlertProvider.h"

using namespace platform::ui;

namespace theme_example {

namespace {

class HomeScreen : public ViewController {
public:
    // These controls are created with the controller rather than in viewDidLoad, so the page can
    // share the same objects that the view later lays out.
    std::shared_ptr<ORVODoneButton> setButton = std::make_shared<ORVODoneButton>();
    std::shared_ptr<ORVOLightDoneButton> unlockButton = std::make_shared<ORVOLightDoneButton>();
    std::shared_ptr<Label> status = std::make_shared<Label>();
    void viewDidLoad() override {
        auto title = std::make_shared<Label>();
        orvo_setFont(*title, orvo_H4Bold(), orvo_whiteWithOpacity(1), "PIN screens");
        orvo_addSubView(*view(), title, 60.0, 20.0, std::nullopt, 20.0);
        orvo_setFont(*status, orvo_H2Semibold(), orvo_whiteWithOpacity(1), "Ready");
        orvo_addSubView(*view(), status, 110.0, 20.0, std::nullopt, 20.0);
        setButton->setCornerRadius(8);
        unlockButton->setCornerRadius(8);
        // Each button is 48 high and the step is 64, which leaves a gap of 16: the first spans 170
        // to 218, the second 234 to 282.
        int top = 170;
        const std::pair<std::shared_ptr<Button>, const char*> buttons[] = {{setButton, "Set a PIN"},
                                                                           {unlockButton, "Unlock"}};
        for (const auto& [button, text] : buttons) {
            button->setTitle(std::string(text), ControlStateNormal);
            button->setTranslatesAutoresizingMaskIntoConstraints(false);
            view()->addSubview(button);
            orvo_alignChildToLeft(*view(), button, 20);
            orvo_alignChildToRight(*view(), button, 20);
            orvo_alignChildToTop(*view(), button, top);
            orvo_addHeightConstraint(*button, 48);
            top += 64;
        }
    }
    // The gradient is applied after layout, when the view has its real size.
    void viewDidLayoutSubviews() override { orvo_setThemeGradientBackground(*this); }
};

}  // namespace

// The alert service without templates: it shows system alerts, and the key
// manager reaches it once it is set up.
void registerExampleAlerts() { ORVOAlertProvider::setupSharedProviderWithAuthManager({}, nullptr, nullptr); }

// The order matters: the controls must be in place before anything calls show(), and the
// credentials, centre and presenter must be set before startSession(), which hands all three to
// the manager.
std::shared_ptr<PinPage> PinPage::build(const std::filesystem::path& keychainFolder, double scale,
                                        platform::NotificationCenter* center) {
    auto page = std::make_shared<PinPage>();
    page->window = makeExampleWindow(scale);
    page->window->setBackgroundColor(Color::white(1));
    auto home = std::make_shared<HomeScreen>();
    page->home = home;
    page->window->setRootController(home);
    home->loadViewIfNeeded();
    page->setPinButton = home->setButton;
    page->unlockButton = home->unlockButton;
    page->statusLabel = home->status;

    platform::ErrorPtr error;
    auto keychain = platform::Keychain::openFolder(keychainFolder, &error);
    page->credentials_ = std::make_shared<ORVOVantorUserCredentials>("example-user", keychain);
    page->center_ = center;
    page->presenter = std::make_shared<widgets::ORVOPinScreenWindowPresenter>();
    page->presenter->setNotificationCenter(center);
    // Works only because the page is already held by a shared_ptr: startSession() calls
    // shared_from_this(), which would throw from a constructor.
    page->startSession();

    // The page owns the buttons, so an action holding the page strongly would form a cycle and
    // neither would be freed.
    std::weak_ptr<PinPage> weak = page;
    orvo_addTarget(*page->setPinButton, [weak] {
        if (auto p = weak.lock()) p->setPin();
    });
    orvo_addTarget(*page->unlockButton, [weak] {
        if (auto p = weak.lock()) p->unlock();
    });
    page->window->makeKeyAndVisible();
    page->window->layoutIfNeeded();
    return page;
}

std::optional<PinViewControllerConfigPtr> PinPage::encryptionKeyManagerDidRequestViewConfigForSetPin(
    ORVOEncryptionKeyManager&) {
    return widgets::defaultPinViewControllerConfig();
}

std::optional<PinViewControllerConfigPtr> PinPage::encryptionKeyManagerDidRequestViewConfigForEnterPin(
    ORVOEncryptionKeyManager&) {
    return widgets::defaultPinViewControllerConfig();
}

// Replaces whatever manager the page holds. The delegate is passed as a weak pointer because the
// page owns the manager.
void PinPage::startSession() {
    manager = ORVOEncryptionKeyManager::create(credentials_, nullptr, "Wallet", false, center_);
    manager->setPinScreenPresenter(presenter);
    manager->setDelegate(std::weak_ptr<ORVOEncryptionKeyManagerProtocol>(shared_from_this()));
}

bool PinPage::encryptionKeyManagerDidForgetPin(ORVOEncryptionKeyManager&, std::function<void()> completion) {
    // The screen's closure logs the event and posts the logout notification.
    // Logging out then ends the session as a host does: the user's key data
    // goes, the enter screen closes, and the next session has a manager of
    // its own (the old one, still answering this call, is kept until then).
    if (completion) completion();
    // The reset comes before startSession() because the new manager is built on the same
    // credentials object. The move leaves the manager member null until startSession() fills it
    // again. Only one retired manager is kept, so a second logout releases the first one.
    manager->resetAllData();
    retiredManager_ = std::move(manager);
    startSession();
    std::weak_ptr<PinPage> weak = weak_from_this();
    home->dismissViewController(false, [weak] {
        if (auto self = weak.lock()) self->show("Logged out");
    });
    return true;
}

void PinPage::show(const std::string& text) {
    statusLabel->setText(text);
    window->layoutIfNeeded();
}

// Runs in one or two steps: with a key already generated it goes straight to the migration,
// otherwise the migration starts from the generation callback. A failure in either step shows its
// error text and leaves the counter alone.
void PinPage::setPin() {
    std::weak_ptr<PinPage> weak = weak_from_this();
    // Captures only a weak pointer, so it can be copied into the generation callback and outlive
    // this call without keeping the page alive.
    auto migrate = [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->manager->migrateEncryptionKeyWithCompletion([weak](const platform::ErrorPtr& error) {
            auto me = weak.lock();
            if (!me) return;
            if (error) {
                me->show(error->description());
                return;
            }
            ++me->pinsSet_;
            me->show("PIN set");
        });
    };
    if (manager->isEncryptionKeyGenerated()) {
        migrate();
        return;
    }
    manager->generateEncryptionKeyWithCompletion(
        [weak, migrate](const platform::ErrorPtr& error, const std::optional<platform::Bytes>&) {
            auto self = weak.lock();
            if (!self) return;
            if (error) {
                self->show(error->description());
                return;
            }
            migrate();
        });
}

void PinPage::unlock() {
    // Ending the session first means the request below has to prompt for the PIN again.
    manager->invalidateSession();
    std::weak_ptr<PinPage> weak = weak_from_this();
    manager->getEncryptionKeyWithUserPrompt(
        true, [weak](const platform::ErrorPtr& error, const std::optional<platform::Bytes>& key) {
            auto self = weak.lock();
            if (!self) return;
            // A missing key counts as a failure even without an error, and then reads "No key".
            // The counter and the key from an earlier unlock stay as they were.
            if (error || !key) {
                self->show(error ? error->description() : "No key");
                return;
            }
            ++self->unlocks_;
            // The key arrives by reference and belongs to the caller, so the page takes a copy of
            // its own.
            self->unlockedKey_ = platform::SecretBytes::copyOf(*key);
            self->show("Unlocked");
        });
}

}  // namespace theme_example
