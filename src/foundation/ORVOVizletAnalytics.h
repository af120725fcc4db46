// The analytics events that Vizlet data carries: one event, and the events
// for showing, dismissing and tapping a Vizlet.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "foundation/ORVOModel.h"

CARDSERVICES_API_BEGIN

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

CARDSERVICES_API_END
