// Shared pieces of the alert, popup and screen tests: a phone-sized key
// window on the virtual clock over the object store fixture, the alert
// templates stored as the alert service names them, and taps on a Vizlet's
// elements.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/Bitmap.h"
#include "platform/ui/EventInjector.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "support/CollectionSyncFixture.h"
#include "ui_toolkit/support/UITestFixture.h"
#include "vizlets/live/ORVOVizlet.h"

namespace screenstest {

// The alert templates: a white card 150 points tall, "title" and "message"
// texts, and one button "b<i>" per injected button whose tap action is
// "orvo://internalVizletAction?id=<buttonID>"; button 0 green (#00B898) at
// the bottom left, button 1 red (#DB4436) at the bottom right.
// A template "<id>" whose container is `height` points tall and whose
// "title" text shows the injected "name".
void storeScreenTemplate(synctest::SyncFixture& f, const std::string& templateID, double height);
// A template "<id>" written for a Vizlet screen: as storeScreenTemplate's,
// but its container has no height of its own, so the screen stretches it
// between the margins of the safe area.
void storeStretchingScreenTemplate(synctest::SyncFixture& f, const std::string& templateID);
// The "More" template "<id>" of a white Vizlet: a black wrapping text
// "body" pinned to the top, a blue button "more" under it and an orange
// line "rule" 6 points tall under that, pinned to the bottom; the text sets
// the Vizlet's height. The state "default" shows the data's "short" text
// and the button "More", whose tap moves inline to the state "more"; that
// state shows "long" and the button "Less", whose tap moves back. The
// Vizlet follows the app-data key "short".
void storeMoreScreenTemplate(synctest::SyncFixture& f, const std::string& templateID);
// The words "word1" to "word<count>", one space apart.
std::string words(int count);
// Stores the alert templates of the simple, image and single-message kinds
// for `buttons` buttons.
void storeAlertTemplates(synctest::SyncFixture& f, int buttons);

// The window tests' screen: 375 × 667 points at scale 1, no safe-area
// insets, and the test bundle of the Vizlet tests.
void usePhoneScreenAndTestBundle();
// A pixel as 0xRRGGBB.
inline std::uint32_t rgbOf(const platform::ui::Pixel& p) { return (p.r << 16) | (p.g << 8) | p.b; }

class ScreensTest : public UITest {
protected:
    void SetUp() override;
    void TearDown() override;
    // The popup appears on the next turn, then animates in.
    void settle() {
        pump();
        advance(1);
    }
    // Taps the middle of the element `itemID` of the Vizlet's view.
    void tapElement(const ORVOVizlet& vizlet, const std::string& itemID);
    void storeAlertTemplates(int buttons) { screenstest::storeAlertTemplates(*f, buttons); }

    std::unique_ptr<synctest::SyncFixture> f;
    std::shared_ptr<platform::ui::Window> window;
    std::shared_ptr<platform::ui::ViewController> root;
    std::unique_ptr<platform::ui::EventInjector> inject;
};

}  // namespace screenstest
