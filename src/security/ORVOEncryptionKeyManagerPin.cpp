// The PIN side of ORVOEncryptionKeyManager: the answers to the PIN screens,
// the wrap of the master key under a PIN-derived key, the PIN check and the
// wrong-PIN limit with its alerts.
#include <memory>
#include <string>

#include "foundation/BundleAdditions.h"
#include "foundation/ORVOAnalyticsManager.h"
#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/SecretBytes.h"
#include "platform/dispatch/Queue.h"
#include "security/AlertPresenting.h"
#include "security/ORVOCryptoFunctions.h"
#include "security/ORVOCryptoUtil.h"
#include "security/ORVOEncryptionKeyManager.h"
#include "security/ORVOPinVerifier.h"

using platform::Bytes;
using platform::ErrorPtr;
using platform::SecretBytes;
using platform::Value;

namespace {
// An absent value stays absent, so callers can test one optional for a missing item and for a
// failed derivation alike.
std::optional<SecretBytes> secret(std::optional<Bytes>&& bytes) {
    if (!bytes) return std::nullopt;
    return SecretBytes(std::move(*bytes));
}
// A PIN held by a closure until a screen has gone: shared by the closure's
// copies and overwritten when the last of them is released.
struct HeldPin {
    explicit HeldPin(const std::string& pin) : text(pin) {}
    // Copying is barred so that the closures share one object and its destructor has a single text
    // buffer to overwrite.
    HeldPin(const HeldPin&) = delete;
    HeldPin& operator=(const HeldPin&) = delete;
    // The wipe covers the capacity, not just the size, so it reaches the whole buffer the string
    // holds.
    ~HeldPin() { platform::secureWipe(text.data(), text.capacity()); }
    std::string text;
};
// Shows the alert; without an alert service the closing step runs at once so that no flow stalls.
void alertThen(const std::string& title, const std::string& message, std::function<void()> then) {
    if (!orvo_showAlertViewWithTitle(title, message, then) && then) then();
}
}  // namespace

std::string ORVOEncryptionKeyManager::setPinTitleForSetPinViewController(ORVOSetPinViewController&) {
    return ORVOLocalizedString("Set up a new PIN", "");
}

std::string ORVOEncryptionKeyManager::confirmPinTitleForSetPinViewController(ORVOSetPinViewController&) {
    return ORVOLocalizedString("Confirm PIN", "");
}

std::optional<PinViewControllerConfigPtr> ORVOEncryptionKeyManager::setPinViewControllerDidRequestViewConfig(
    ORVOSetPinViewController&) {
    auto host = delegate();
    if (host) {
        if (auto config = host->encryptionKeyManagerDidRequestViewConfigForSetPin(*this)) return config;
    }
    WDXLogInfo("Failed to fetch view config for set pin VC from delegate %@", host ? "host delegate" : "(null)");
    // The returned optional is engaged and holds a default-made config pointer, so the screen gets
    // an answer without a config rather than no answer.
    return PinViewControllerConfigPtr{};
}

std::optional<PinViewControllerConfigPtr> ORVOEncryptionKeyManager::enterPinViewControllerDidRequestViewConfig(
    ORVOEnterPinViewController&) {
    auto host = delegate();
    if (host) {
        if (auto config = host->encryptionKeyManagerDidRequestViewConfigForEnterPin(*this)) return config;
    }
    WDXLogInfo("Failed to fetch view config for enter pin VC from delegate %@", host ? "host delegate" : "(null)");
    return PinViewControllerConfigPtr{};
}

bool ORVOEncryptionKeyManager::enterPinViewControllerDidForgetPin(ORVOEnterPinViewController&,
                                                                  std::function<void()> completion) {
    auto host = delegate();
    if (!host || !host->encryptionKeyManagerDidForgetPin(*this, std::move(completion))) {
        WDXLogInfo(
            "Either delegate is nil or it does not implement enterPinViewControllerDidForgetPin:completionBlock:");
    }
    return true;
}

void ORVOEncryptionKeyManager::presentSetPinScreen(MigrationCompletion completion) {
    // Queued before anything can fail, because finishMigration answers only what is in this list;
    // the failure paths below rely on that to reach this caller too.
    migrationCompletionBlocks_.push_back(std::move(completion));
    if (setPinScreen_) return;  // a set-PIN screen is up already and will answer every waiting migration
    auto presenter = pinScreenPresenter();
    auto screen = presenter ? presenter->makeSetPinViewController(0, analyticsManager_) : nullptr;
    if (!screen) {
        WDXLogError("No PIN screen presenter is registered");
        finishMigration(errorWithCode(NoScreenPresenter));
        return;
    }
    auto self = shared_from_this();
    // The screen gets weak references because the manager holds the screen in setPinScreen_;
    // strong ones would keep both alive in a cycle.
    screen->setDelegate(std::weak_ptr<ORVOSetPinViewControllerDelegate>(self));
    screen->setDataSource(std::weak_ptr<ORVOSetPinViewControllerDataSource>(self));
    // Recorded before presenting, so that a further request finds the screen and joins the queue
    // instead of making a second one.
    setPinScreen_ = screen;
    // Replacing the root view controller is tried only when presenting from the top one fails; the
    // migration fails only if both do.
    if (!presenter->presentFromTopViewController(screen, true) && !presenter->setRootViewController(screen)) {
        WDXLogError("No view controller to present the set PIN screen from");
        finishMigration(errorWithCode(NoScreenPresenter));
    }
}

// Ends the current migration for every queued caller; a null error means success. The screen and
// the list are both cleared before the first completion runs, so a completion may call
// presentSetPinScreen again: it then opens a new screen and queues in the emptied member list,
// without disturbing the loop over the local one.
void ORVOEncryptionKeyManager::finishMigration(const ErrorPtr& error) {
    setPinScreen_.reset();
    std::vector<MigrationCompletion> waiting;
    waiting.swap(migrationCompletionBlocks_);
    for (auto& completion : waiting) {
        if (completion) completion(error);
    }
}

bool ORVOEncryptionKeyManager::setPinViewControllerDidEnterWrongPin(ORVOSetPinViewController&,
                                                                    std::function<void()> completion) {
    // The alert is queued on the main queue, so this method returns before it is shown; completion
    // runs as the alert's closing step.
    platform::Queue::main()->async([completion = std::move(completion)] {
        alertThen(ORVOLocalizedString("Incorrect Pin", ""), ORVOLocalizedString("Please try again.", ""), completion);
    });
    return true;
}

bool ORVOEncryptionKeyManager::setPinViewControllerDidCollectPin(ORVOSetPinViewController& screen,
                                                                 const std::string& pin) {
    std::weak_ptr<ORVOEncryptionKeyManager> weak = weak_from_this();
    // The PIN arrives by reference, while the dismissal may run its closing step after this call
    // has returned, so the closure needs its own copy.
    auto held = std::make_shared<const HeldPin>(pin);
    auto then = [weak, held] {
        if (auto self = weak.lock()) self->storePinWrapping(held->text);
    };
    auto presenter = pinScreenPresenter();
    std::shared_ptr<ORVOPinViewController> shown = setPinScreen_;
    // Only the screen this manager put up is dismissed. For another screen, or without a
    // presenter, there is nothing to wait for and the wrapping is stored at once.
    if (!shown || shown.get() != &screen || !presenter) {
        then();
    } else {
        presenter->dismiss(shown, true, then);
    }
    return true;
}

// Moves the master key from plain storage to a copy encrypted under a key derived from the PIN.
// Everything that can fail in memory is done first, then the records are written, and the plain
// key is removed last, so every failure return leaves the plain key stored. Each path ends in
// finishMigration, which releases the waiting callers.
void ORVOEncryptionKeyManager::storePinWrapping(const std::string& pin) {
    auto& credentials = *vantorUserCredentials_;
    std::optional<SecretBytes> plain = secret(masterKey(credentials));
    if (!plain || plain->size() != kMasterKeyLength) {
        WDXLogError("Refusing to set a PIN: no plain master key is stored");
        finishMigration(errorWithCode(KeyNotGenerated));
        return;
    }
    ErrorPtr error;
    auto salt = ORVOCryptoUtil::generateRandomDataOfLength(kSaltLength, &error);
    std::optional<SecretBytes> pinKey;
    // Each step runs only if the one before gave a result, so the single test of verifier below
    // catches a failed salt, key or verifier, and error comes from the step that failed.
    if (salt) pinKey = secret(ORVOCryptoFunctions::AES128KeyFromPassword(pin, *salt, &error));
    std::optional<std::string> verifier;
    if (pinKey) verifier = ORVOPinVerifier::makeVerifier(pin, &error);
    if (!verifier) {
        WDXLogError("Derived key generation failed with error, %@", error);
        PLATFORM_ASSERT_FAILURE("Derived key generation failed with error, %@", error);
        finishMigration(error);
        return;
    }
    // unwrapMasterKey accepts only a wrapped key of exactly kMasterKeyLength bytes, so a change of
    // cipher or padding that lengthens the output would make the stored key unusable there.
    auto wrapped = ORVOCryptoFunctions::AES128EncryptWithKey(pinKey->bytes(), std::nullopt, plain->bytes(), &error);
    plain.reset();
    pinKey.reset();
    if (!wrapped) {
        WDXLogError("Master key encryption failed with error, %@", error);
        PLATFORM_ASSERT_FAILURE("Master key encryption failed with error, %@", error);
        finishMigration(error);
        return;
    }
    // The order matters: the first failed write stops the chain, and the store type comes last, so
    // the type says Pin only once verifier, salt and wrapped key are all stored.
    if (!setPinHash(credentials, *verifier) || !setSaltForPKDF(credentials, *salt) ||
        !setEncryptedMasterKey(credentials, *wrapped) ||
        !setStoreType(credentials, static_cast<std::uint64_t>(StoreType::Pin))) {
        WDXLogError("Could not store the PIN wrapping; the master key stays in place");
        finishMigration(errorWithCode(KeyStorageFailed));
        return;
    }
    // Done only after all four writes succeeded; removed earlier, a failed write could leave no
    // usable copy of the master key.
    removeMasterKey(credentials);
    finishMigration(nullptr);
}

bool ORVOEncryptionKeyManager::enterPinViewControllerDidCollectPin(ORVOEnterPinViewController& screen,
                                                                   const std::string& pin) {
    std::weak_ptr<ORVOEncryptionKeyManager> weak = weak_from_this();
    std::weak_ptr<ORVOEnterPinViewController> weakScreen;
    // Stays empty when the PIN came from a screen other than the one the manager holds; the
    // wrong-PIN branch then resets nothing.
    if (enterPinScreen_ && enterPinScreen_.get() == &screen) weakScreen = enterPinScreen_;
    auto held = std::make_shared<const HeldPin>(pin);
    // The answer may come within this call or only after an alert has closed, so the closure holds
    // the manager and the screen weakly and keeps its own PIN for the unwrap.
    verifyPin(pin, [weak, weakScreen, held](bool verified, const ErrorPtr& error) {
        auto self = weak.lock();
        if (!self) return;
        if (error) {
            self->dismissEnterPinScreen([weak, error] {
                if (auto me = weak.lock()) me->answerWaitingRequests(error, nullptr);
            });
        } else if (verified) {
            self->dismissEnterPinScreen([weak, held] {
                if (auto me = weak.lock()) me->unwrapMasterKey(held->text);
            });
        } else {
            ErrorPtr counterError;
            // False without an error means either a wrong PIN or a limit that was already reached.
            // Reading the counter again tells them apart: below the limit the screen is cleared
            // for another try, at the limit the reset flow starts.
            switch (self->pinEntryState(&counterError)) {
                case PinEntry::Allowed:
                    if (auto screenNow = weakScreen.lock()) screenNow->reset();
                    break;
                case PinEntry::LimitReached:
                    self->handleMaxWrongPinTries();
                    break;
                case PinEntry::CounterUnavailable:
                    self->refuseUnreadableCounter(counterError);
                    break;
            }
        }
    });
    return true;
}

// Runs the closing step after the screen has gone, or at once when there is no screen or
// presenter, so waiting requests are still answered. The step must not be empty, since it is
// called here unchecked.
void ORVOEncryptionKeyManager::dismissEnterPinScreen(std::function<void()> then) {
    // The member is emptied before the dismissal starts, so the manager no longer counts this
    // screen as its own while it is going away.
    auto screen = std::move(enterPinScreen_);
    enterPinScreen_.reset();
    auto presenter = pinScreenPresenter();
    if (screen && presenter) {
        presenter->dismiss(screen, true, std::move(then));
    } else {
        then();
    }
}

// Expects a PIN that verifyPin has just accepted. It derives the PIN key again with the stored
// salt, decrypts the wrapped master key, and answers the waiting requests with either the key or
// an error on every path.
void ORVOEncryptionKeyManager::unwrapMasterKey(const std::string& pin) {
    auto& credentials = *vantorUserCredentials_;
    auto salt = saltForPKDF(credentials);
    auto wrapped = encryptedMasterKey(credentials);
    if (!salt || salt->empty() || !wrapped || wrapped->size() != kMasterKeyLength) {
        WDXLogError("PIN wrapping of the master key is missing");
        answerWaitingRequests(errorWithCode(PinVerifierMissing), nullptr);
        return;
    }
    ErrorPtr error;
    auto pinKey = secret(ORVOCryptoFunctions::AES128KeyFromPassword(pin, *salt, &error));
    if (!pinKey) {
        WDXLogError("Derived key generation failed with error, %@", error);
        PLATFORM_ASSERT_FAILURE("Derived key generation failed with error, %@", error);
        answerWaitingRequests(error, nullptr);
        return;
    }
    auto key = secret(ORVOCryptoFunctions::AES128DecryptWithKey(pinKey->bytes(), std::nullopt, *wrapped, &error));
    pinKey.reset();
    if (!key) {
        WDXLogError("Master key Decryption failed with error, %@", error);
        PLATFORM_ASSERT_FAILURE("Master key Decryption failed with error, %@", error);
        answerWaitingRequests(error, nullptr);
        return;
    }
    // The key is cached and the session reset before the answers go out, so code run by an answer
    // finds both done.
    setCachedKey(*key);
    resetSession();
    // The pointer refers to a local that ends with this method; a receiver that needs the key
    // longer must take a copy.
    answerWaitingRequests(nullptr, &*key);
}

// Completion gets true for a right PIN, false with an error when no check could be made, and false
// without an error for a wrong PIN or a reached limit. A wrong PIN that leaves tries is answered
// only once its alert has closed.
void ORVOEncryptionKeyManager::verifyPin(const std::string& pin, PinCheckCompletion completion) {
    auto& credentials = *vantorUserCredentials_;
    ErrorPtr counterError;
    switch (pinEntryState(&counterError)) {
        case PinEntry::Allowed:
            break;
        case PinEntry::LimitReached:
            // At the limit no PIN is checked any more, the right one included: guessing ends here.
            if (completion) completion(false, nullptr);
            return;
        case PinEntry::CounterUnavailable:
            // Without a counter the limit cannot hold: no PIN is checked.
            WDXLogError("Refusing the PIN check: the wrong-PIN counter cannot be read (%@)", counterError);
            if (completion) completion(false, errorWithCode(PinCounterUnavailable));
            return;
    }
    // Loaded before the try is counted, so a missing verifier does not use up a try.
    auto stored = pinHash(credentials);
    if (!stored) {
        WDXLogError("PIN verifier is missing or unreadable");
        if (completion) completion(false, errorWithCode(PinVerifierMissing));
        return;
    }
    // The try is counted before the PIN is compared, and a right PIN clears
    // the count again: a check that cannot be counted is refused whatever the
    // PIN, so a counter that cannot be written never lets guesses through.
    if (!incrementWrongPinTriesCount(credentials, &counterError)) {
        WDXLogError("Refusing the PIN check: the wrong-PIN counter cannot be stored (%@)", counterError);
        if (completion) completion(false, errorWithCode(PinCounterUnavailable));
        return;
    }
    bool legacy = false;
    auto result = ORVOPinVerifier::verify(pin, *stored, &legacy);
    // The try stays counted here, because only a match clears the counter.
    if (result == ORVOPinVerifier::Result::Unreadable) {
        WDXLogError("PIN verifier is missing or unreadable");
        if (completion) completion(false, errorWithCode(PinVerifierMissing));
        return;
    }
    if (result == ORVOPinVerifier::Result::Match) {
        if (!resetWrongPinTriesCount(credentials)) WDXLogError("Could not clear the wrong-PIN counter");
        // The upgrade has to happen here, where the PIN text is at hand and known to be right. Its
        // failure is only logged; the PIN is accepted either way.
        if (legacy) {
            // The earlier unsalted hash is replaced by the salted verifier on this right PIN.
            if (auto verifier = ORVOPinVerifier::makeVerifier(pin); verifier && setPinHash(credentials, *verifier)) {
                WDXLogInfo("PIN verifier upgraded to the salted form");
            } else {
                WDXLogError("Could not upgrade the PIN verifier");
            }
        }
        if (completion) completion(true, nullptr);
        return;
    }
    // This read includes the try counted above. Were the limit 5 and the stored count 2, it gives
    // 3 and the alert offers 2 tries; from 3 it gives 4 and the last-try warning; from 4 it gives
    // 5 and no tries remain.
    auto counted = wrongPinTries(credentials, &counterError);
    if (!counted) {
        WDXLogError("Refusing the PIN check: the wrong-PIN counter cannot be read (%@)", counterError);
        if (completion) completion(false, errorWithCode(PinCounterUnavailable));
        return;
    }
    // The cap keeps the unsigned subtraction from wrapping: with a limit of 5, a stored 7 leaves 0
    // tries, not a huge number.
    std::uint64_t tries = std::min<std::uint64_t>(*counted, kMaxWrongPinTries);
    std::uint64_t remaining = kMaxWrongPinTries - tries;
    std::weak_ptr<ORVOEncryptionKeyManager> weak = weak_from_this();
    auto answerNo = [weak, completion] {
        if (weak.lock() && completion) completion(false, nullptr);
    };
    if (remaining >= 2) {
        std::string message =
            platform::format(ORVOLocalizedString("You have %@ tries left !", ""), Value::unsignedInteger(remaining));
        alertThen(ORVOLocalizedString("Wrong PIN entered", ""), message, answerNo);
    } else if (remaining == 1) {
        alertThen(ORVOLocalizedString("Wrong PIN entered", ""),
                  ORVOLocalizedString("You have 1 last try left! App will be reset on wrong attempt.", ""), answerNo);
    } else {
        // No alert here: enterPinViewControllerDidCollectPin reads the counter on this answer and
        // calls handleMaxWrongPinTries, which shows its own.
        if (completion) completion(false, nullptr);
    }
}

ORVOEncryptionKeyManager::PinEntry ORVOEncryptionKeyManager::pinEntryState(ErrorPtr* error) const {
    auto tries = wrongPinTries(*vantorUserCredentials_, error);
    if (!tries) return PinEntry::CounterUnavailable;
    // A count equal to the limit is already refused, so the last permitted check starts at one
    // below it.
    return *tries < kMaxWrongPinTries ? PinEntry::Allowed : PinEntry::LimitReached;
}

// An unreadable counter gives false too; callers that must tell it from a reached limit need
// pinEntryState.
bool ORVOEncryptionKeyManager::shouldAllowPinEntry() const { return pinEntryState() == PinEntry::Allowed; }

void ORVOEncryptionKeyManager::refuseUnreadableCounter(const ErrorPtr& error) {
    WDXLogError("Refusing PIN entry: the wrong-PIN counter cannot be read (%@)", error);
    // Waiting requests get the fixed PinCounterUnavailable code; the underlying read error goes
    // only to the log.
    answerWaitingRequests(errorWithCode(PinCounterUnavailable), nullptr);
}

void ORVOEncryptionKeyManager::handleMaxWrongPinTries() {
    // Requests waiting for the PIN are told at once; they would otherwise wait for ever.
    answerWaitingRequests(errorWithCode(WrongPinLimitReached), nullptr);
    // The logout notification is posted as the alert's closing step, so the user sees the message
    // first; if the manager has gone by then, nothing is posted.
    std::weak_ptr<ORVOEncryptionKeyManager> weak = weak_from_this();
    alertThen(ORVOLocalizedString("You exceeded the pin trials limit", ""),
              ORVOLocalizedString("App will be reset !", ""), [weak] {
                  if (auto self = weak.lock()) self->center_->post(ORVOLogoutNotification, self.get());
              });
}
