#include "vizlets/data/ORVOVizletTemplateWrapper.h"

#include "foundation/NamedValueTransformers.h"
#include "foundation/ORVOJSONAdapter.h"

namespace {
// An array whose entries go through the string transformer.
ValueTransformerPtr stringArrayTransformer() {
    return ValueTransformer::make([](const platform::Value& v, bool* success, platform::ErrorPtr* error) {
        const platform::Array* a = v.asArray();
        if (!a) return ValueTransformer::orvo_handleInvalidValue(v, success, error);
        auto strings = ValueTransformer::valueTransformerForName(ORVOStringValueTransformerName);
        platform::Array out;
        for (const auto& e : *a) {
            platform::Value s = strings ? strings->transformedValue(e, success, error) : e;
            if (success && !*success) return platform::Value();
            out.push_back(std::move(s));
        }
        return platform::Value(std::move(out));
    });
}
}  // namespace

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
    property("fieldOrdering", &ORVOVizletTemplateWrapper::fieldOrdering).transformer(stringArrayTransformer()))

ORVOVizletTemplatePtr ORVOVizletTemplateWrapper::presentation() const {
    if (!presentationDict) return nullptr;
    return ::orvo_modelFromJSONDictionary<ORVOVizletTemplate>(platform::Value(*presentationDict));
}
