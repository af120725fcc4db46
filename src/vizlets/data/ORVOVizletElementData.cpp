/*
 * Maps the JSON of Vizlet element data, its SQL query and the query's sort descriptors onto their
 * models. Element data nests in two ways: directly, through list items, nested items, header and
 * footer, and through a child Vizlet, which validate() builds from the template ID and template
 * data once these have been read. The child is marked unmapped because it comes from those two
 * fields and has no JSON key of its own.
 */
#include "vizlets/data/ORVOVizletElementData.h"

#include "foundation/NamedValueTransformers.h"
#include "foundation/ORVOJSONAdapter.h"
#include "vizlets/data/ORVOVizletData.h"
#include "vizlets/data/detail/VizletMapping.h"

using D = ORVOVizletElementData;

// "DESC" is stored as 1 and "ASC" as 0, the same number as the closing default.
ORVO_MODEL_PROPERTIES(
    ORVOVizletSQLQuerySortDescriptor,
    property("key", &ORVOVizletSQLQuerySortDescriptor::key).transformer(ORVOStringValueTransformerName),
    vizlets::detail::enumProperty("order", &ORVOVizletSQLQuerySortDescriptor::order, {{"ASC", 0}, {"DESC", 1}}, 0))

ORVO_MODEL_PROPERTIES(ORVOVizletSQLQuery,
                      property("db", &ORVOVizletSQLQuery::db).transformer(ORVOStringValueTransformerName),
                      property("table", &ORVOVizletSQLQuery::table).transformer(ORVOStringValueTransformerName),
                      property("predicate", &ORVOVizletSQLQuery::predicate).transformer(ORVOStringValueTransformerName),
                      property("sortDescriptors", &ORVOVizletSQLQuery::sortDescriptors)
                          .transformer(orvo_arrayOfModels<ORVOVizletSQLQuerySortDescriptor>()),
                      property("limit", &ORVOVizletSQLQuery::limit).transformer(ORVONumberValueTransformerName))

ORVO_MODEL_PROPERTIES(
    ORVOVizletElementData, property("label", &D::label).transformer(ORVOStringValueTransformerName),
    property("URL", &D::URL).key("url").transformer(ORVOURLJSONTransformerName),
    property("placeholderURL", &D::placeholderURL).key("placeholderUrl").transformer(ORVOURLJSONTransformerName),
    property("lottieURL", &D::lottieURL).key("lottie").transformer(ORVOURLJSONTransformerName),
    property("actions", &D::actions).transformer(orvo_arrayOfModels<ORVOVizletAction>()),
    property("listItems", &D::listItems).transformer(orvo_arrayOfModels<ORVOVizletElementData>()),
    property("nestedItems", &D::nestedItems).transformer(orvo_arrayOfModels<ORVOVizletElementData>()),
    property("attrs", &D::attrs), property("header", &D::header).transformer(orvo_nestedModel<ORVOVizletElementData>()),
    property("footer", &D::footer).transformer(orvo_nestedModel<ORVOVizletElementData>()),
    property("selectedIcon", &D::selectedIcon).key("icon.selected").transformer(ORVOURLJSONTransformerName),
    property("deselectedIcon", &D::deselectedIcon).key("icon.deselected").transformer(ORVOURLJSONTransformerName),
    property("style", &D::style).transformer(orvo_nestedModel<ORVOVizletElementStyle>()),
    property("layout", &D::layout).transformer(orvo_nestedModel<ORVOVizletElementLayout>()),
    property("sql", &D::sql).transformer(orvo_nestedModel<ORVOVizletSQLQuery>()),
    property("templateID", &D::templateID), property("templateData", &D::templateData),
    property("childVizletData", &D::childVizletData).unmapped())

bool ORVOVizletElementData::validate(platform::ErrorPtr*) {
    // Both fields are needed; with only one of them childVizletData is left untouched. The child
    // takes the legacy form, so templateData is itself the element map: {"title": {...}} gives a
    // child with one element, "title". That map is parsed at once, and an element in it with its
    // own pair of fields gets a child in turn, so the depth follows the JSON.
    if (templateID && templateData)
        childVizletData = ORVOVizletData::initWithTemplateIDElementsData(templateID, platform::Value(*templateData));
    // The result does not depend on the child: an element whose child could not be built is still
    // accepted, and no error is set.
    return true;
}
