// The analytics events that Vizlet data carries: one event, and the events
// for showing, dismissing and tapping a Vizlet.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "foundation/ORVOModel.h"

class ORVOVizletEvent : public ORVOModel {
public:
    ORVO_MODEL(ORVOVizletEvent)
    std::optional<std::string> eventName;
    platform::Value eventAttributes;  // a dictionary
};

class ORVOVizletAnalytics : public ORVOModel {
public:
    ORVO_MODEL(ORVOVizletAnalytics)
    std::shared_ptr<ORVOVizletEvent> display;
    std::shared_ptr<ORVOVizletEvent> dismiss;
    std::shared_ptr<ORVOVizletEvent> click;
};
