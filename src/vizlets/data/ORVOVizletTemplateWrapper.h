// A stored Vizlet template (the item data of a template collection item):
// its ID, its presentation (as a dictionary, read as ORVOVizletTemplate on
// every call), its data template, and the mappings and field ordering with
// which the resolver picks a template variant.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "foundation/ORVOModel.h"
#include "vizlets/data/ORVOVizletElement.h"

CARDSERVICES_API_BEGIN

// A template's presentation: the root element and the others in order.
class ORVOVizletTemplate : public ORVOModel {
public:
    ORVO_MODEL(ORVOVizletTemplate)
    ORVOVizletElementPtr container;
    std::optional<std::vector<ORVOVizletElementPtr>> elements;
};

using ORVOVizletTemplatePtr = std::shared_ptr<ORVOVizletTemplate>;

class ORVOVizletTemplateWrapper : public ORVOModel {
public:
    ORVO_MODEL(ORVOVizletTemplateWrapper)
    std::optional<std::string> templateID;
    // "presentation": JSON text of the presentation object, kept parsed.
    std::optional<platform::Dictionary> presentationDict;
    std::optional<std::string> dataTemplate;
    std::optional<platform::Dictionary> mappings;
    std::optional<std::vector<std::string>> fieldOrdering;

    // presentationDict read as a template anew (nil when it does not read).
    ORVOVizletTemplatePtr presentation() const;
};

using ORVOVizletTemplateWrapperPtr = std::shared_ptr<ORVOVizletTemplateWrapper>;

CARDSERVICES_API_END
