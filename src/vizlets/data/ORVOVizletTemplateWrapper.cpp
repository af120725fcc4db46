/*
 * Declares how JSON maps to the template and its wrapper, and builds the template from the wrapper
 * on demand. Parsing a wrapper keeps the presentation as a dictionary; the container and elements
 * become models when presentation() is called.
 */
#include "vizlets/data/ORVOVizletTemplateWrapper.h"

#include "foundation/NamedValueTransformers.h"
#include "foundation/ORVOJSONAdapter.h"
#include "vizlets/data/detail/VizletMapping.h"

ORVO_MODEL_PROPERTIES(
    ORVOVizletTemplate,
    property("container", &ORVOVizletTemplate::container).transformer(orvo_nestedModel<ORVOVizletElement>()),
    property("elements", &ORVOVizletTemplate::elements).transformer(orvo_arrayOfModels<ORVOVizletElement>()))

ORVO_MODEL_PROPERTIES(
    ORVOVizletTemplateWrapper,
    property("templateID", &ORVOVizletTemplateWrapper::templateID).transformer(ORVOStringValueTransformerName),
    property("presentationDict", &ORVOVizletTemplateWrapper::presentationDict)
        .key("presentation")
        .transformer(ORVOEscapedJSONStringTransfomerName),
    property("dataTemplate", &ORVOVizletTemplateWrapper::dataTemplate),
    property("mappings", &ORVOVizletTemplateWrapper::mappings).transformer(ORVODictionaryValueTransformerName),
    property("fieldOrdering", &ORVOVizletTemplateWrapper::fieldOrdering)
        .transformer(vizlets::detail::stringArrayTransformer()))

ORVOVizletTemplatePtr ORVOVizletTemplateWrapper::presentation() const {
    // A wrapper without a presentation gives null, which callers must expect.
    if (!presentationDict) return nullptr;
    // The result is not stored, so every call parses the dictionary again.
    return ::orvo_modelFromJSONDictionary<ORVOVizletTemplate>(platform::Value(*presentationDict));
}
