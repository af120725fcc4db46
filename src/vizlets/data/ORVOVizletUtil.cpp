#include "vizlets/data/ORVOVizletUtil.h"

#include <algorithm>

std::function<int(const std::string&, const std::string&)>
ORVOVizletUtil::comparatorForSortingTemplateCollectionIDsUsingStringsInOrder(std::vector<std::string> order) {
    return [order = std::move(order)](const std::string& a, const std::string& b) {
        const auto position = [&](const std::string& s) {
            return static_cast<std::size_t>(std::find(order.begin(), order.end(), s) - order.begin());
        };
        return position(a) < position(b) ? -1 : 1;
    };
}
