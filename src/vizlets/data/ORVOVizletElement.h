// ORVOVizletElement: one element of a Vizlet template's presentation: its
// kind, element ID, template-side layout and style, and the child template
// of a composite element.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "foundation/ORVOModel.h"
#include "vizlets/data/ORVOVizletElementLayout.h"
#include "vizlets/data/ORVOVizletElementStyle.h"

CARDSERVICES_API_BEGIN

enum ORVOVizletElementType : std::uint64_t {
    ORVOVizletElementTypeUnknown = 0,
    ORVOVizletElementTypeText = 1,
    ORVOVizletElementTypeImage = 2,
    ORVOVizletElementTypeButton = 3,
    ORVOVizletElementTypeLine = 4,
    ORVOVizletElementTypeYoutubeVideo = 5,
    ORVOVizletElementTypeComposite = 6,
    ORVOVizletElementTypeList = 7,
    ORVOVizletElementTypeTour = 8,
    ORVOVizletElementTypeGif = 9,
    ORVOVizletElementTypeAttributedText = 10,
    ORVOVizletElementTypeSegment = 11,
    ORVOVizletElementTypeSwipe = 12,
    ORVOVizletElementTypeLottie = 13,
};

class ORVOVizletElement : public ORVOModel {
public:
    ORVO_MODEL(ORVOVizletElement)

    std::uint64_t type = ORVOVizletElementTypeUnknown;  // "type", matched exactly
    std::optional<std::string> itemID;                  // "id"
    ORVOVizletElementLayoutPtr layout;                  // nil when absent
    ORVOVizletElementStylePtr style;                    // nil when absent
    std::optional<std::string> templateID;              // child template of a composite element

    void setType(std::uint64_t newType) { type = newType; }
};

using ORVOVizletElementPtr = std::shared_ptr<ORVOVizletElement>;

CARDSERVICES_API_END
