// ORVOVizletElementData: the data of one element of a Vizlet: texts, URLs,
// actions, nested rows, data-level style and layout, the stored-message query
// of a list, and the child template of a composite element (with its data
// built as legacy Vizlet data when the record is read).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "foundation/ORVOModel.h"
#include "vizlets/data/ORVOVizletAction.h"
#include "vizlets/data/ORVOVizletElementLayout.h"
#include "vizlets/data/ORVOVizletElementStyle.h"

CARDSERVICES_API_BEGIN

class ORVOVizletData;

class ORVOVizletSQLQuerySortDescriptor : public ORVOModel {
public:
    ORVO_MODEL(ORVOVizletSQLQuerySortDescriptor)
    std::optional<std::string> key;
    std::uint64_t order = 0;  // "ASC" 0, "DESC" 1; ascending when 0
};

class ORVOVizletSQLQuery : public ORVOModel {
public:
    ORVO_MODEL(ORVOVizletSQLQuery)
    std::optional<std::string> db;
    std::optional<std::string> table;
    std::optional<std::string> predicate;
    std::optional<std::vector<std::shared_ptr<ORVOVizletSQLQuerySortDescriptor>>> sortDescriptors;
    std::uint64_t limit = 0;
};

class ORVOVizletElementData : public ORVOModel {
public:
    ORVO_MODEL(ORVOVizletElementData)

    std::optional<std::string> label;
    std::optional<platform::Url> URL;             // "url"
    std::optional<platform::Url> placeholderURL;  // "placeholderUrl"
    std::optional<platform::Url> lottieURL;       // "lottie"
    std::optional<std::vector<ORVOVizletActionPtr>> actions;
    std::optional<std::vector<std::shared_ptr<ORVOVizletElementData>>> listItems;
    std::optional<std::vector<std::shared_ptr<ORVOVizletElementData>>> nestedItems;
    std::optional<platform::Dictionary> attrs;
    std::shared_ptr<ORVOVizletElementData> header;
    std::shared_ptr<ORVOVizletElementData> footer;
    std::optional<platform::Url> selectedIcon;    // "icon.selected"
    std::optional<platform::Url> deselectedIcon;  // "icon.deselected"
    ORVOVizletElementStylePtr style;
    ORVOVizletElementLayoutPtr layout;
    std::shared_ptr<ORVOVizletSQLQuery> sql;
    std::optional<std::string> templateID;
    std::optional<platform::Dictionary> templateData;
    // Legacy data of the child template, when both templateID and
    // templateData were read; no JSON key.
    std::shared_ptr<ORVOVizletData> childVizletData;

    // Builds childVizletData once the fields are read.
    bool validate(platform::ErrorPtr* error) override;
};

using ORVOVizletElementDataPtr = std::shared_ptr<ORVOVizletElementData>;

CARDSERVICES_API_END
