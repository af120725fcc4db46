// bindWeak: a callback bound to an object through a weak reference. When
// the object is gone the callback does nothing; while it runs, the object is
// kept alive. The function receives the object first, then the callback's
// own arguments:
//
//     queue->async(platform::bindWeak(weak_from_this(), [](Door& self) { self.ping(); }));
#pragma once

#include <memory>
#include <utility>
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

namespace platform {

template <class T, class F>
auto bindWeak(std::weak_ptr<T> weak, F f) {
    return [weak = std::move(weak), f = std::move(f)](auto&&... args) {
        if (auto self = weak.lock()) f(*self, std::forward<decltype(args)>(args)...);
    };
}

template <class T, class F>
auto bindWeak(const std::shared_ptr<T>& object, F f) {
    return bindWeak(std::weak_ptr<T>(object), std::move(f));
}

}  // namespace platform

CARDSERVICES_API_END
