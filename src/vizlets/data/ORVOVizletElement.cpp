/*
 * Maps the JSON of one template element onto ORVOVizletElement, with layout and style read as
 * nested models of their own.
 */
#include "vizlets/data/ORVOVizletElement.h"

#include "foundation/ORVOJSONAdapter.h"
#include "vizlets/data/detail/VizletMapping.h"

// The numbers repeat the values of ORVOVizletElementType by hand, so a new kind needs the same
// number in both places: "lottie" is stored as 13, ORVOVizletElementTypeLottie. The closing 0
// equals ORVOVizletElementTypeUnknown.
ORVO_MODEL_PROPERTIES(
    ORVOVizletElement,
    vizlets::detail::enumProperty("type", &ORVOVizletElement::type,
                                  {{"text", 1},
                                   {"image", 2},
                                   {"button", 3},
                                   {"line", 4},
                                   {"youtubeVideo", 5},
                                   {"composite", 6},
                                   {"list", 7},
                                   {"tour", 8},
                                   {"gif", 9},
                                   {"attributedText", 10},
                                   {"segment", 11},
                                   {"swipe", 12},
                                   {"lottie", 13}},
                                  0),
    property("itemID", &ORVOVizletElement::itemID).key("id"),
    property("layout", &ORVOVizletElement::layout).transformer(orvo_nestedModel<ORVOVizletElementLayout>()),
    property("style", &ORVOVizletElement::style).transformer(orvo_nestedModel<ORVOVizletElementStyle>()),
    property("templateID", &ORVOVizletElement::templateID))
