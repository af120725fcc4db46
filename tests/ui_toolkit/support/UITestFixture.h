// A fixture for view toolkit tests: a manual shared clock, a fresh
// application environment, and helpers to let time pass with the main
// queue drained.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/core/ErrorReporter.h"

#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/ui/Application.h"
#include "platform/ui/Event.h"
#include "platform/ui/Geometry.h"

namespace platform::ui {
inline void PrintTo(const Rect& r, std::ostream* os) { *os << toString(r); }
inline void PrintTo(const Point& p, std::ostream* os) { *os << toString(p); }
inline void PrintTo(const Size& s, std::ostream* os) { *os << toString(s); }
inline void PrintTo(const EdgeInsets& e, std::ostream* os) { *os << toString(e); }

// A key press with every field given.
inline KeyPress keyPress(Key key, std::string text = {}, bool shift = false, bool control = false) {
    KeyPress press;
    press.key = key;
    press.text = std::move(text);
    press.shift = shift;
    press.control = control;
    return press;
}
}  // namespace platform::ui

class UITest : public ::testing::Test {
protected:
    void SetUp() override {
        clock_ = std::make_shared<platform::ManualClock>();
        previous_ = platform::Clock::setShared(clock_);
        platform::ui::Application::shared().reset();
        pump();
    }
    void TearDown() override {
        pump();
        platform::Clock::setShared(previous_);
        platform::ui::Application::shared().reset();
    }
    void pump() { platform::MainLoop::main()->runUntilIdle(); }
    void advance(double seconds) {
        clock_->advance(seconds);
        pump();
    }

    std::shared_ptr<platform::ManualClock> clock_;
    std::shared_ptr<platform::Clock> previous_;
};

// The lines given to the error reporter while an ErrorRecordingUITest runs.
inline std::vector<std::string>& reportedErrors() {
    static std::vector<std::string> lines;
    return lines;
}

// A view toolkit test that collects what is reported as an error in
// reportedErrors() instead of printing it.
class ErrorRecordingUITest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        reportedErrors().clear();
        previousReporter_ = platform::setErrorReporter(
            [](const char*, int, const std::string& message) { reportedErrors().push_back(message); });
    }
    void TearDown() override {
        platform::setErrorReporter(previousReporter_);
        UITest::TearDown();
    }

    platform::ErrorReporterFunction previousReporter_ = nullptr;
};
