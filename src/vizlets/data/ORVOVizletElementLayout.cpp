/*
 * Ties each layout field to its JSON key and value transformer, then offers two helpers on the
 * filled record. The property table drives the reading of the JSON; a merge lays a second layout
 * over this one in place, so the order of merges decides which value wins. Padding is turned into
 * plain insets only on request, and the optional fields stay as read.
 */
#include "vizlets/data/ORVOVizletElementLayout.h"

#include "foundation/NamedValueTransformers.h"
#include "vizlets/data/detail/VizletMapping.h"

using vizlets::detail::prefixedEnumProperty;
using vizlets::detail::prefixedProperty;
using L = ORVOVizletElementLayout;

// The member name doubles as the JSON key, so renaming a field changes what is read:
// ORVO_LAYOUT_NUMBER(width) becomes prefixedProperty("width", &L::width,
// ORVONumberValueTransformerName).
#define ORVO_LAYOUT_NUMBER(name) prefixedProperty(#name, &L::name, ORVONumberValueTransformerName)
#define ORVO_LAYOUT_STRING(name) prefixedProperty(#name, &L::name, ORVOStringValueTransformerName)
#define ORVO_LAYOUT_FLAG(name) prefixedProperty(#name, &L::name, ORVOBooleanValueTransformerName)

// The fields are plain integers, so the numbers here must stay equal to the enum values in the
// class. The last argument of each enum entry matches the field's initial value, such as 1 (none)
// for animationType.
ORVO_MODEL_PROPERTIES(
    ORVOVizletElementLayout, ORVO_LAYOUT_NUMBER(width), ORVO_LAYOUT_NUMBER(height),
    prefixedEnumProperty("visibility", &L::visibility, {{"visible", 1}, {"gone", 2}}, 0),
    prefixedEnumProperty("orientation", &L::orientation, {{"vertical", 0}, {"horizontal", 1}}, 0),
    prefixedEnumProperty("listType", &L::listType, {{"list", 0}, {"grid", 1}}, 0),
    prefixedEnumProperty("animationType", &L::animationType, {{"lottie", 0}, {"none", 1}}, 1),
    ORVO_LAYOUT_STRING(alignLeft), ORVO_LAYOUT_STRING(alignRight), ORVO_LAYOUT_STRING(alignTop),
    ORVO_LAYOUT_STRING(alignBottom), ORVO_LAYOUT_STRING(alignHorizontalCenter), ORVO_LAYOUT_STRING(alignVerticalCenter),
    ORVO_LAYOUT_FLAG(alignParentLeft), ORVO_LAYOUT_FLAG(alignParentRight), ORVO_LAYOUT_FLAG(alignParentTop),
    ORVO_LAYOUT_FLAG(alignParentBottom), ORVO_LAYOUT_FLAG(centerVertical), ORVO_LAYOUT_FLAG(centerHorizontal),
    ORVO_LAYOUT_NUMBER(marginLeft), ORVO_LAYOUT_NUMBER(marginRight), ORVO_LAYOUT_NUMBER(marginTop),
    ORVO_LAYOUT_NUMBER(marginBottom), ORVO_LAYOUT_STRING(rightOf), ORVO_LAYOUT_STRING(leftOf),
    ORVO_LAYOUT_STRING(above), ORVO_LAYOUT_STRING(below),
    property("compressionPriorityYAxis", &L::compressionPriorityYAxis)
        .key("ios:compressionPriority:YAxis")
        .transformer(ORVONumberValueTransformerName),
    property("compressionPriorityXAxis", &L::compressionPriorityXAxis)
        .key("ios:compressionPriority:XAxis")
        .transformer(ORVONumberValueTransformerName),
    ORVO_LAYOUT_NUMBER(zIndex), ORVO_LAYOUT_NUMBER(aspectRatio), ORVO_LAYOUT_NUMBER(paddingLeft),
    ORVO_LAYOUT_NUMBER(paddingRight), ORVO_LAYOUT_NUMBER(paddingTop), ORVO_LAYOUT_NUMBER(paddingBottom),
    ORVO_LAYOUT_NUMBER(maxColumnCount), ORVO_LAYOUT_NUMBER(maxRowCount), ORVO_LAYOUT_NUMBER(minLineSpacing),
    ORVO_LAYOUT_NUMBER(minIteritemSpacing), ORVO_LAYOUT_NUMBER(listSeparatorBottom), ORVO_LAYOUT_FLAG(sectionEnabled))

ORVOVizletElementLayout& ORVOVizletElementLayout::layoutByMergingLayout(
    const std::shared_ptr<ORVOVizletElementLayout>& other) {
    // The merge dereferences its argument, so null has to be stopped here.
    if (other) vizlets::detail::mergeInto(*this, *other);
    return *this;
}

ORVOEdgeInsets ORVOVizletElementLayout::insetsFromPadding() const {
    // The order is that of ORVOEdgeInsets: top, left, bottom, right. With only paddingLeft set to
    // 8 the result is {0, 8, 0, 0}.
    return {paddingTop.value_or(0), paddingLeft.value_or(0), paddingBottom.value_or(0), paddingRight.value_or(0)};
}
