// Helpers of the PIN screen tests: an owner that records what the screens
// report, an analytics sink and an alert presenter that record, and pad
// taps through the toolkit's event injector.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/device/AnalyticsSink.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/EventInjector.h"
#include "security/AlertPresenting.h"
#include "security/PinScreens.h"
#include "widgets/pin/ORVONumberPadView.h"

namespace pintest {

// Owner of both screens; each answer can be switched off ("not implemented").
class RecordingOwner : public ORVOSetPinViewControllerDelegate,
                       public ORVOSetPinViewControllerDataSource,
                       public ORVOEnterPinViewControllerDelegate {
public:
    std::string setPinTitleForSetPinViewController(ORVOSetPinViewController&) override { return "Set a PIN"; }
    std::string confirmPinTitleForSetPinViewController(ORVOSetPinViewController&) override { return "Confirm it"; }
    std::optional<PinViewControllerConfigPtr> setPinViewControllerDidRequestViewConfig(
        ORVOSetPinViewController&) override {
        return config;
    }
    bool setPinViewControllerDidEnterWrongPin(ORVOSetPinViewController&, std::function<void()> completion) override {
        ++wrongPins;
        resetBlock = std::move(completion);
        return true;
    }
    bool setPinViewControllerDidCollectPin(ORVOSetPinViewController&, const std::string& pin) override {
        collected.push_back(pin);
        return true;
    }
    std::optional<PinViewControllerConfigPtr> enterPinViewControllerDidRequestViewConfig(
        ORVOEnterPinViewController&) override {
        return config;
    }
    bool enterPinViewControllerDidForgetPin(ORVOEnterPinViewController&, std::function<void()> completion) override {
        forgotBlock = std::move(completion);
        return true;
    }
    bool enterPinViewControllerDidCollectPin(ORVOEnterPinViewController&, const std::string& pin) override {
        collected.push_back(pin);
        return true;
    }

    std::optional<PinViewControllerConfigPtr> config;  // nullopt: not answered
    std::vector<std::string> collected;
    int wrongPins = 0;
    std::function<void()> resetBlock, forgotBlock;
};

class RecordingSink : public platform::AnalyticsSink {
public:
    void configure(const platform::Dictionary&) override {}
    void logEvent(const std::string& name, const platform::Dictionary&) override { events.push_back(name); }
    void setUserProperty(const std::optional<std::string>&, const std::string&) override {}
    std::vector<std::string> events;
};

// Records alerts; the user closes each one on the next turn of the main loop.
class ClosingAlerts : public ORVOAlertPresenting {
public:
    void showAlertViewWithTitle(const std::string& title, const std::string&,
                                std::function<void()> completion) override {
        titles.push_back(title);
        if (completion) platform::Queue::main()->async(std::move(completion));
    }
    std::vector<std::string> titles;
};

// The window point at the middle of the pad's key for `key` ("0" to "9", "next", "backspace").
platform::ui::Point keyCentre(const ORVONumberPadView& pad, const std::string& key);
// Taps each character of `digits` on the pad.
void tapDigits(platform::ui::EventInjector& inject, const ORVONumberPadView& pad, const std::string& digits);

}  // namespace pintest
