// ORVOVizletUtil: helpers of the Vizlet components. Here: the ordered-strings
// comparator with which template collections are put in lookup order.
#pragma once

#include <functional>
#include <string>
#include <vector>
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

class ORVOVizletUtil {
public:
    // Compares two strings by their positions in `order`: -1 (ascending) when
    // a comes first, else 1 (descending); never 0. A string missing from the
    // list counts as after every listed one.
    static std::function<int(const std::string& a, const std::string& b)>
    comparatorForSortingTemplateCollectionIDsUsingStringsInOrder(std::vector<std::string> order);
};

CARDSERVICES_API_END
