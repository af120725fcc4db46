/*
 * Keeps one process-wide factory behind a mutex, for views that make nested Vizlets.
 */
#include "vizlets/render/ORVONestedVizlet.h"

#include <mutex>

#include "foundation/WDXLog.h"
#include "platform/core/ThreadAnnotations.h"

namespace {
struct SharedFactory {
    platform::Mutex mutex;
    ORVONestedVizletFactory::Factory factory CS_GUARDED_BY(mutex);
    // Built on first use, so it is ready even for a call made during static initialisation.
    static SharedFactory& get() {
        static SharedFactory shared;
        return shared;
    }
};
}  // namespace

void ORVONestedVizletFactory::setShared(Factory factory) {
    auto& shared = SharedFactory::get();
    platform::MutexLock lock(shared.mutex);
    shared.factory = std::move(factory);
}

ORVONestedVizletPtr ORVONestedVizletFactory::make(const ORVONestedVizletArguments& arguments) {
    Factory factory;
    {
        auto& shared = SharedFactory::get();
        platform::MutexLock lock(shared.mutex);
        // Copied so that it runs outside the lock: a factory whose Vizlet makes further nested
        // Vizlets can re-enter make.
        factory = shared.factory;
    }
    if (!factory) {
        WDXLogError("No nested vizlet factory is set; templateID: %@", arguments.templateID.value_or(""));
        return nullptr;
    }
    return factory(arguments);
}
