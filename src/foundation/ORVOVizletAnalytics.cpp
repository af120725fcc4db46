/*
 * Registers two JSON models, the second holding up to three of the first, one each for display,
 * dismiss and click, converted by the nested-model transformer.
 */
#include "foundation/ORVOVizletAnalytics.h"

#include "foundation/NamedValueTransformers.h"
#include "foundation/ORVOJSONAdapter.h"

// The attributes name no transformer here, unlike the event name.
ORVO_MODEL_PROPERTIES(ORVOVizletEvent,
                      property("eventName", &ORVOVizletEvent::eventName).transformer(ORVOStringValueTransformerName),
                      property("eventAttributes", &ORVOVizletEvent::eventAttributes))

ORVO_MODEL_PROPERTIES(
    ORVOVizletAnalytics,
    property("display", &ORVOVizletAnalytics::display).transformer(orvo_nestedModel<ORVOVizletEvent>()),
    property("dismiss", &ORVOVizletAnalytics::dismiss).transformer(orvo_nestedModel<ORVOVizletEvent>()),
    property("click", &ORVOVizletAnalytics::click).transformer(orvo_nestedModel<ORVOVizletEvent>()))
