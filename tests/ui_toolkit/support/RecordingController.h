// A view controller for tests that writes each life callback it hears into
// a shared log as "<name>.<event>".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ViewController.h"

using EventLog = std::shared_ptr<std::vector<std::string>>;

// Controllers given the same log append to one vector, so a test can check the order of events
// across controllers.
inline EventLog makeLog() { return std::make_shared<std::vector<std::string>>(); }

// The overridden life callbacks note their event and do nothing else; they do not call the base
// class's versions.
class RecordingController : public platform::ui::ViewController {
public:
    RecordingController(std::string name, EventLog log, std::string layoutName = {})
        : ViewController(std::move(layoutName)), name_(std::move(name)), log_(std::move(log)) {}
    const std::string& name() const { return name_; }
    void viewDidLoad() override { note("load"); }
    // A trailing star marks an animated change: a controller named "root" logs "root.willAppear*"
    // when animated, "root.willAppear" when not.
    void viewWillAppear(bool animated) override { note(animated ? "willAppear*" : "willAppear"); }
    void viewDidAppear(bool animated) override { note(animated ? "didAppear*" : "didAppear"); }
    void viewWillDisappear(bool animated) override { note(animated ? "willDisappear*" : "willDisappear"); }
    void viewDidDisappear(bool animated) override { note(animated ? "didDisappear*" : "didDisappear"); }
    void viewWillLayoutSubviews() override { note("willLayout"); }
    void viewDidLayoutSubviews() override { note("didLayout"); }
    void willMoveToParentViewController(platform::ui::ViewController* parent) override {
        // A null parent means the controller is being taken out of its parent.
        note(parent ? "willMoveTo" : "willMoveToNone");
    }
    void didMoveToParentViewController(platform::ui::ViewController* parent) override {
        note(parent ? "didMoveTo" : "didMoveToNone");
    }
    std::string typeName() const override { return name_; }
    void note(const std::string& event) {
        // A null log is allowed; the event is then dropped.
        if (log_) log_->push_back(name_ + "." + event);
    }

private:
    std::string name_;
    EventLog log_;
};

// The entries of `log` that are not layout passes.
inline std::vector<std::string> withoutLayout(const std::vector<std::string>& log) {
    std::vector<std::string> out;
    for (auto& e : log) {
        // Matches the capital L of "willLayout" and "didLayout". The whole entry is searched, so a
        // controller with "Layout" in its name would lose all its entries.
        if (e.find("Layout") == std::string::npos) out.push_back(e);
    }
    return out;
}
