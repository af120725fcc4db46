// Small operations on files, queues and the process: the application's
// folders, unique temporary files, forced moves, array queues, serial
// operation queues and the test-runner check.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "CardServicesExport.h"
#include "foundation/CollectionHelpers.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/Error.h"
#include "platform/dispatch/OperationQueue.h"

CARDSERVICES_API_BEGIN

// The user-domain folders of the platform's search paths.
enum class WDXSearchPathDirectory { Library, Caches, Documents, ApplicationSupport, Preferences, Temporary };

// The folder's path (its file URL's path) under the application root; the
// folder is not created.
std::filesystem::path wdx_userURLForDirectory(WDXSearchPathDirectory directory);

// Creates a new empty file "<prefix>-XXXXX.<suffix>" (five random letters
// and digits; without a suffix, no "." either) in the application's
// temporary folder, opened exclusively with mode 0600 and closed at once,
// and returns its path. A prefix or suffix that could leave the folder ("/",
// NUL) or a failed creation is the caller error "Could not create temporary
// file" reported to the assertion handler; nullopt then.
std::optional<std::filesystem::path> wdx_fileURLToTemporaryFileWithNamePrefix(
    std::string_view prefix, const std::optional<std::string_view>& suffix);

// Removes whatever is at the destination (ignoring a failure), then moves the
// source there; false with the move's error on failure.
bool wdx_forceMoveItemAtPath(const std::filesystem::path& source, const std::filesystem::path& destination,
                             platform::ErrorPtr* error = nullptr);

// Appends the object; a nil object is the caller error "Invalid parameter not
// satisfying: object" and nothing is added.
template <class L, class U>
requires wdx::detail::kIsList<L>
void wdx_enqueueObject(L& queue, U&& object) {
    if (wdx::detail::isNilResult(object)) {
        PLATFORM_ASSERT_FAILURE("Invalid parameter not satisfying: %s", "object");
        return;
    }
    queue.push_back(wdx::detail::unwrapResult(std::forward<U>(object)));
}

// Removes and returns the first object; on an empty queue the caller error
// "Invalid parameter not satisfying: [self wdx_isNonEmpty]" and nil.
template <class L, class T = typename L::value_type>
requires wdx::detail::kIsList<L> wdx::detail::NilOrT<T> wdx_dequeueObject(L& queue) {
    if (queue.empty()) {
        PLATFORM_ASSERT_FAILURE("Invalid parameter not satisfying: %s", "[self wdx_isNonEmpty]");
        return {};
    }
    T first = std::move(queue.front());
    queue.erase(queue.begin());
    return first;
}

// A new operation queue that runs at most one operation at a time.
std::shared_ptr<platform::OperationQueue> wdx_serialOperationQueue();
// True when the queue's maximum of concurrent operations is exactly 1.
bool wdx_isSerial(const platform::OperationQueue& queue);

// True when the process runs under the test runner: GoogleTest's runner is
// linked into the program (its entry point is visible to the dynamic
// linker) or the environment variable CS_RUNNING_TESTS is set to a non-empty
// value other than "0".
bool wdx_isRunningTests();

CARDSERVICES_API_END
