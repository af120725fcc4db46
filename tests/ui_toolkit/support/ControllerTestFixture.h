// A fixture for view controller tests: errors recorded, a shared event log
// for RecordingControllers and a phone-sized window, not yet shown.
#pragma once

#include <memory>

#include "platform/ui/Window.h"
#include "support/RecordingController.h"
#include "support/UITestFixture.h"

class ControllerTest : public ErrorRecordingUITest {
protected:
    void SetUp() override {
        ErrorRecordingUITest::SetUp();
        log = makeLog();
        window = platform::ui::Window::make(platform::ui::Rect(0, 0, 390, 844));
    }

    EventLog log;
    std::shared_ptr<platform::ui::Window> window;
};
