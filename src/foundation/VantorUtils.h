// VantorUtils: class-level helpers of the product layer: the application's
// version text and a comparator that ranks objects by their class.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

class VantorUtils {
public:
    // "%@ (%@)" of the main bundle's "CFBundleShortVersionString" and
    // "CFBundleVersion", for example "2.4.0 (118)".
    static std::string appVersionNumberString();

    // Posts "ORVOAnalyticsNotification" with no sender and the event's name
    // and parameters as its user info, for components that hold no relay.
    static void postNotificationForAnalyticsEventWithName(const std::string& name, const platform::Value& parameters);

    // A comparator of two objects by the position of each one's exact dynamic
    // class in the list (subclasses do not count as their parents; a class
    // not in the list, or a null pointer, ranks after every listed one):
    // -1 (ascending) when a ranks first, 1 (descending) when b does, and 0
    // (same) for equal ranks, so it is a strict weak order that sorting may
    // rely on. T is a polymorphic type, or a (smart) pointer to one.
    template <class T>
    static std::function<int(const T&, const T&)> comparatorForSortingUsingClassesInOrder(
        std::vector<std::type_index> classes) {
        return [classes = std::move(classes)](const T& a, const T& b) {
            const std::size_t i = rank(classes, a), j = rank(classes, b);
            return i < j ? -1 : i > j ? 1 : 0;
        };
    }

private:
    template <class T>
    static std::size_t rank(const std::vector<std::type_index>& classes, const T& object) {
        const std::type_info* type = nullptr;
        if constexpr (std::is_pointer_v<T> || requires {
                          object.get();
                          *object;
                      }) {
            if (object) type = &typeid(*object);
        } else {
            type = &typeid(object);
        }
        if (!type) return classes.size();
        auto it = std::find(classes.begin(), classes.end(), std::type_index(*type));
        return static_cast<std::size_t>(it - classes.begin());
    }
};

CARDSERVICES_API_END
