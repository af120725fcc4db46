/*
 * Maps mini-app JSON onto the record types through property tables. A table pairs members with
 * their JSON keys and the transformers that convert the values; nested records and arrays of
 * records use the table of the inner type, so a mini-app is read from ORVOShophookMetaData down
 * through its attributes to the common and ios blocks. Text lists go through the local transformer
 * below. The rest copies a record and gathers the registry's records into one template model.
 */
#include "webapps/registry/ORVOShophookMetaData.h"

#include "foundation/NamedValueTransformers.h"
#include "foundation/ORVOJSONAdapter.h"
#include "webapps/registry/ORVOShophooksManager.h"

namespace {
// Text lists: each element through the string transformer.
std::function<ValueTransformerPtr()> stringArrayTransformer() {
    // The result is a maker, not a transformer: the outer lambda builds a new transformer whenever
    // it is called. The inner one writes the success flag only to report failure, so its caller
    // has to start the flag at true, as the loop below does with ok.
    return [] {
        return ValueTransformer::make([](const platform::Value& value, bool* success, platform::ErrorPtr* error) {
            // An absent list is no failure: it gives an empty Value and leaves the flag alone.
            if (!value.hasValue()) return platform::Value();
            // Only an array passes; a lone string such as "Camera" fails instead of becoming a
            // list of one.
            if (!value.isArray()) {
                *success = false;
                return platform::Value();
            }
            // Looked up when a list is converted, not when the property table is built, so the
            // named transformer need not exist before then.
            auto strings = ValueTransformer::valueTransformerForName(ORVOStringValueTransformerName);
            platform::Array out;
            for (const auto& element : value.arrayRef()) {
                // One bad element fails the whole list: if the second of three is refused, the
                // first text, already in out, is dropped and the third is not tried. A partial
                // list can therefore not pass for a complete one.
                bool ok = true;
                platform::Value text = strings->transformedValue(element, &ok, error);
                if (!ok) {
                    *success = false;
                    return platform::Value();
                }
                out.push_back(std::move(text));
            }
            return platform::Value(std::move(out));
        });
    };
}
}  // namespace

ORVO_MODEL_PROPERTIES(
    ORVOShophookLoaderConfig,
    property("templateID", &ORVOShophookLoaderConfig::templateID).transformer(ORVOStringValueTransformerName),
    property("templateData", &ORVOShophookLoaderConfig::templateData))

ORVO_MODEL_PROPERTIES(
    ORVOShophookCommonAttributes,
    property("addUserIdentificationToken", &ORVOShophookCommonAttributes::addUserIdentificationToken)
        .transformer(ORVOBooleanValueTransformerName),
    property("addSessionAuthToken", &ORVOShophookCommonAttributes::addSessionAuthToken)
        .transformer(ORVOBooleanValueTransformerName),
    property("addUserID", &ORVOShophookCommonAttributes::addUserID).transformer(ORVOBooleanValueTransformerName),
    property("requiredPlugins", &ORVOShophookCommonAttributes::requiredPlugins).transformer(stringArrayTransformer()),
    property("useBasicPlugins", &ORVOShophookCommonAttributes::useBasicPlugins)
        .transformer(ORVOBooleanValueTransformerName),
    property("removeNavigationBar", &ORVOShophookCommonAttributes::removeNavigationBar)
        .transformer(ORVOBooleanValueTransformerName),
    property("enableBackNavigationGesture", &ORVOShophookCommonAttributes::enableBackNavigationGesture)
        .transformer(ORVOBooleanValueTransformerName),
    property("loadInBackground", &ORVOShophookCommonAttributes::loadInBackground)
        .transformer(ORVOBooleanValueTransformerName),
    property("removeBlockingLoader", &ORVOShophookCommonAttributes::removeBlockingLoader)
        .transformer(ORVOBooleanValueTransformerName),
    property("startLoader", &ORVOShophookCommonAttributes::startLoader)
        .transformer(orvo_nestedModel<ORVOShophookLoaderConfig>()),
    property("category", &ORVOShophookCommonAttributes::category).transformer(ORVOStringValueTransformerName),
    property("ifiList", &ORVOShophookCommonAttributes::ifiList).transformer(stringArrayTransformer()),
    property("corpIDList", &ORVOShophookCommonAttributes::corpIDList).transformer(stringArrayTransformer()))

ORVO_MODEL_PROPERTIES(
    ORVOShophookIOSAttributes,
    property("minSupportedVersion", &ORVOShophookIOSAttributes::minSupportedVersion)
        .transformer(ORVOStringValueTransformerName),
    property("maxSupportedVersion", &ORVOShophookIOSAttributes::maxSupportedVersion)
        .transformer(ORVOStringValueTransformerName),
    property("isDisabled", &ORVOShophookIOSAttributes::isDisabled).transformer(ORVOBooleanValueTransformerName),
    property("disableWebViewBounce", &ORVOShophookIOSAttributes::disableWebViewBounce)
        .transformer(ORVOBooleanValueTransformerName))

ORVO_MODEL_PROPERTIES(
    ORVOShophookAttributes,
    property("common", &ORVOShophookAttributes::common).transformer(orvo_nestedModel<ORVOShophookCommonAttributes>()),
    property("ios", &ORVOShophookAttributes::ios).transformer(orvo_nestedModel<ORVOShophookIOSAttributes>()))

ORVO_MODEL_PROPERTIES(
    ORVOShophookMetaData,
    property("shophookID", &ORVOShophookMetaData::shophookID)
        .key("shopHookId")
        .transformer(ORVOStringValueTransformerName),
    property("displayName", &ORVOShophookMetaData::displayName),
    property("launchURL", &ORVOShophookMetaData::launchURL).key("launchUrl").transformer(ORVOURLJSONTransformerName),
    property("iconURL", &ORVOShophookMetaData::iconURL).key("iconUrl").transformer(ORVOURLJSONTransformerName),
    property("scriptBundleURL", &ORVOShophookMetaData::scriptBundleURL)
        .key("scriptBundleUrl")
        .transformer(ORVOURLJSONTransformerName),
    property("sortOrder", &ORVOShophookMetaData::sortOrder).transformer(ORVONumberValueTransformerName),
    property("attributes", &ORVOShophookMetaData::attributes).transformer(orvo_nestedModel<ORVOShophookAttributes>()))

ORVO_MODEL_PROPERTIES(
    ORVOShophookCategory,
    property("category", &ORVOShophookCategory::category).transformer(ORVOStringValueTransformerName),
    property("displayName", &ORVOShophookCategory::displayName),
    property("sortOrder", &ORVOShophookCategory::sortOrder).transformer(ORVONumberValueTransformerName))

ORVO_MODEL_PROPERTIES(
    ORVOShophooksVizletModel,
    property("shophooks", &ORVOShophooksVizletModel::shophooks).transformer(orvo_arrayOfModels<ORVOShophookMetaData>()),
    property("shophooksCategory", &ORVOShophooksVizletModel::shophooksCategory)
        .transformer(orvo_arrayOfModels<ORVOShophookCategory>()))

std::shared_ptr<ORVOShophookMetaData> ORVOShophookMetaData::copy() const {
    // The copy constructor duplicates launchURL but shares the attributes pointer. Replacing
    // launchURL on the copy, as the registry does when it adds tokens, leaves the source record
    // alone; writing through attributes would change both.
    return std::make_shared<ORVOShophookMetaData>(*this);
}

// The model takes the registry's own record pointers, not copies, so a change made to a record
// through the model reaches the registry too. The two maps are fetched one after the other, so
// they may reflect slightly different moments.
std::shared_ptr<ORVOShophooksVizletModel> ORVOShophooksVizletModel::initWithShophooksManager(
    const ORVOShophooksManager& manager) {
    auto model = std::make_shared<ORVOShophooksVizletModel>();
    for (const auto& [id, record] : *manager.shophooks()) model->shophooks.push_back(record);
    for (const auto& [id, record] : *manager.shophooksCategory()) model->shophooksCategory.push_back(record);
    return model;
}
