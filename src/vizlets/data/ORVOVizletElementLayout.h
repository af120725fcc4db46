// ORVOVizletElementLayout: the layout of one Vizlet element (size, relative
// placement, margins, padding, list and grid options), read from the
// template or from element data. Every property K is read from "ios:" + K
// when present, else from K; the two compression priorities have one key each.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "foundation/ORVOModel.h"

CARDSERVICES_API_BEGIN

struct ORVOEdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
    bool operator==(const ORVOEdgeInsets&) const = default;
};

class ORVOVizletElementLayout : public ORVOModel {
public:
    ORVO_MODEL(ORVOVizletElementLayout)

    enum Visibility : std::uint64_t { VisibilityUnset = 0, VisibilityVisible = 1, VisibilityGone = 2 };
    enum Orientation : std::uint64_t { OrientationVertical = 0, OrientationHorizontal = 1 };
    enum ListType : std::uint64_t { ListTypeList = 0, ListTypeGrid = 1 };
    enum AnimationType : std::uint64_t { AnimationTypeLottie = 0, AnimationTypeNone = 1 };

    std::optional<double> width, height;
    std::uint64_t visibility = VisibilityUnset;
    std::uint64_t orientation = OrientationVertical;
    std::uint64_t listType = ListTypeList;
    std::uint64_t animationType = AnimationTypeNone;
    std::optional<std::string> alignLeft, alignRight, alignTop, alignBottom;
    std::optional<std::string> alignHorizontalCenter, alignVerticalCenter;
    bool alignParentLeft = false, alignParentRight = false, alignParentTop = false, alignParentBottom = false;
    bool centerVertical = false, centerHorizontal = false;
    std::optional<double> marginLeft, marginRight, marginTop, marginBottom;
    std::optional<std::string> rightOf, leftOf, above, below;
    std::optional<double> compressionPriorityYAxis, compressionPriorityXAxis;
    std::optional<double> zIndex, aspectRatio;
    std::optional<double> paddingLeft, paddingRight, paddingTop, paddingBottom;
    std::optional<double> maxColumnCount, maxRowCount, minLineSpacing, minIteritemSpacing;
    std::optional<double> listSeparatorBottom;
    bool sectionEnabled = false;

    // Writes the other layout's values into this one and returns this one
    // (changed in place). Scalars always take the other's value; numbers and
    // strings only where the other has one. A null argument changes nothing.
    ORVOVizletElementLayout& layoutByMergingLayout(const std::shared_ptr<ORVOVizletElementLayout>& other);
    // (paddingTop, paddingLeft, paddingBottom, paddingRight), absent ones 0.
    ORVOEdgeInsets insetsFromPadding() const;
};

using ORVOVizletElementLayoutPtr = std::shared_ptr<ORVOVizletElementLayout>;

CARDSERVICES_API_END
