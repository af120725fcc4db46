// The PIN page of the example: a home screen with "Set a PIN" and "Unlock"
// over the real master-key manager (its records in a keychain folder).
// "Set a PIN" makes the master key when there is none and migrates it under
// a PIN typed twice on the set-PIN screen; "Unlock" ends the session and
// asks for the PIN on the enter-PIN screen. The host shows it in the GTK
// window; the tests drive it headless and in the window.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/core/SecretBytes.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/Label.h"
#include "security/ORVOEncryptionKeyManager.h"
#include "widgets/pin/ORVOPinViewControllers.h"

namespace theme_example {

class PinPage : public ORVOEncryptionKeyManagerProtocol, public std::enable_shared_from_this<PinPage> {
public:
    // Builds the page (360 × 640 points at `scale`) and makes its window
    // key; the manager's records live in `keychainFolder`, its notifications
    // go to `center` (the default centre when null).
    static std::shared_ptr<PinPage> build(const std::filesystem::path& keychainFolder, double scale = 1,
                                          platform::NotificationCenter* center = nullptr);

    void setPin();
    void unlock();

    // The host's part of the manager: the default look for both screens,
    // and "Forgot PIN?" logs out at once (the page has no confirmation step):
    // the enter screen closes and the page reads "Logged out".
    std::optional<PinViewControllerConfigPtr> encryptionKeyManagerDidRequestViewConfigForSetPin(
        ORVOEncryptionKeyManager&) override;
    std::optional<PinViewControllerConfigPtr> encryptionKeyManagerDidRequestViewConfigForEnterPin(
        ORVOEncryptionKeyManager&) override;
    bool encryptionKeyManagerDidForgetPin(ORVOEncryptionKeyManager&, std::function<void()> completion) override;

    // "PIN set", "Unlocked", "Ready" or the last error's text.
    std::string status() const { return statusLabel->text(); }
    int pinsSet() const { return pinsSet_; }
    int unlocks() const { return unlocks_; }
    // The master key of the last unlock (wiped with the page).
    const platform::SecretBytes& unlockedKey() const { return unlockedKey_; }

    std::shared_ptr<platform::ui::Window> window;
    std::shared_ptr<platform::ui::ViewController> home;
    std::shared_ptr<platform::ui::Button> setPinButton, unlockButton;
    std::shared_ptr<platform::ui::Label> statusLabel;
    std::shared_ptr<ORVOEncryptionKeyManager> manager;
    std::shared_ptr<widgets::ORVOPinScreenWindowPresenter> presenter;

private:
    // A new master-key manager for the user, wired to the page.
    void startSession();
    void show(const std::string& text);
    ORVOVantorUserCredentialsPtr credentials_;
    platform::NotificationCenter* center_ = nullptr;
    std::shared_ptr<ORVOEncryptionKeyManager> retiredManager_;
    int pinsSet_ = 0;
    int unlocks_ = 0;
    platform::SecretBytes unlockedKey_;
};

// Sets up the shared alert service (system alerts with one "OK" button).
void registerExampleAlerts();

}  // namespace theme_example
