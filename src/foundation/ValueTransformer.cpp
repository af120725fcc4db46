/*
 * Builds value transformers out of closures and keeps a process-wide map from names to
 * transformers that fills itself on demand. Storing or looking up a name first goes through
 * ensureBuiltins, which registers the foundation's transformers once and then runs the registrars
 * queued by other subsystems; only after that is the map's lock taken. A per-thread flag lets a
 * registrar use the same entry points without starting this again. A failure travels as a cleared
 * success flag, an error and a nil value, and the multiple-path wrappers hand the caller's flag
 * and error slot to the transformer they wrap.
 */
#include "foundation/ValueTransformer.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "foundation/CollectionHelpers.h"
#include "foundation/WDXLog.h"
#include "platform/core/ThreadAnnotations.h"

const char* const ORVOValueTransformerErrorDomain = "ORVOValueTransformerErrorDomain";
const char* const ORVOValueTransformerInputValueKey = "value";

using platform::ErrorPtr;
using platform::Value;

namespace {

// The forward closure must not be empty, because calling an empty std::function throws
// std::bad_function_call; an empty reverse closure makes the transformer one-way.
class BlockTransformer : public ValueTransformer {
public:
    BlockTransformer(Block forward, Block reverse) : forward_(std::move(forward)), reverse_(std::move(reverse)) {}
    Value transformedValue(const Value& v, bool* success, ErrorPtr* error) const override {
        return forward_(v, success, error);
    }
    bool allowsReverseTransformation() const override { return static_cast<bool>(reverse_); }
    Value reverseTransformedValue(const Value& v, bool* success, ErrorPtr* error) const override {
        // The qualified call bypasses virtual dispatch, which would lead straight back here, and
        // reports the base class's failure.
        if (!reverse_) return ValueTransformer::reverseTransformedValue(v, success, error);
        return reverse_(v, success, error);
    }

private:
    Block forward_, reverse_;
};

struct Registry {
    platform::SharedMutex mutex;
    std::unordered_map<std::string, ValueTransformerPtr> byName CS_GUARDED_BY(mutex);
};

Registry& storage() {
    static Registry* r = new Registry;  // lives for the process, like the platform's registry
    return *r;
}

// True while this thread is running registrations. Its nested registry calls then return early
// from ensureBuiltins instead of re-entering call_once or locking runMutex twice, which could
// deadlock. Other threads keep their own false value and so still wait.
thread_local bool registeringBuiltins = false;

// The registrars of the subsystems above the foundation, in the order they
// were added, and how many of them have run.
struct Registrars {
    platform::Mutex listMutex;
    // One run of the registrars at a time (runPending requires it), held
    // while they run, so a lookup waits for them.
    platform::Mutex runMutex CS_ACQUIRED_BEFORE(listMutex);
    std::vector<orvo::detail::ValueTransformerRegistrar> all CS_GUARDED_BY(listMutex);
    // Follows all.size(), so a lookup can compare it with ran without taking a lock.
    std::atomic<std::size_t> added{0};
    std::atomic<std::size_t> ran{0};  // counted up under runMutex only

    // Runs the registrars added since the last run, in order.
    void runPending() CS_REQUIRES(runMutex) {
        for (;;) {
            orvo::detail::ValueTransformerRegistrar next = nullptr;
            {
                // Held only to read one entry, so a registrar may itself add another: if the
                // second of 2 adds a third, the loop carries on with index 2 in the same run.
                platform::MutexLock list(listMutex);
                const std::size_t index = ran.load(std::memory_order_relaxed);
                if (index == all.size()) break;
                next = all[index];
            }
            next();
            // Counted after the call returns, because a thread that sees ran equal to added skips
            // the locks and must find the names already stored.
            ran.fetch_add(1, std::memory_order_release);
        }
    }
};

// Created on the first call, so registrars can be added during static initialisation in any order;
// never deleted, so it stays usable during exit.
Registrars& registrars() {
    static Registrars* r = new Registrars;
    return *r;
}

void runPendingRegistrars() {
    Registrars& r = registrars();
    if (r.ran.load(std::memory_order_acquire) == r.added.load(std::memory_order_acquire)) return;
    if (registeringBuiltins) return;  // a registrar registering its names
    platform::MutexLock run(r.runMutex);
    registeringBuiltins = true;
    r.runPending();
    registeringBuiltins = false;
}

// The built-in transformers are registered on the registry's first use, not
// by static initialisers (which a static link may drop); so are those of
// every registrar added before that use, and a registrar added later runs
// before the next lookup.
void ensureBuiltins() {
    static std::once_flag once;
    if (registeringBuiltins) return;
    std::call_once(once, [] {
        registeringBuiltins = true;
        orvo::detail::registerFoundationValueTransformers();
        registeringBuiltins = false;
    });
    runPendingRegistrars();
}

}  // namespace

void orvo::detail::addValueTransformerRegistrar(ValueTransformerRegistrar registrar) {
    if (!registrar) return;
    Registrars& r = registrars();
    platform::MutexLock list(r.listMutex);
    for (auto known : r.all) {
        if (known == registrar) return;
    }
    r.all.push_back(registrar);
    r.added.fetch_add(1, std::memory_order_release);
}

Value ValueTransformer::reverseTransformedValue(const Value&, bool* success, ErrorPtr* error) const {
    if (success) *success = false;
    platform::setError(error,
                       platform::Error::withDescription(ORVOValueTransformerErrorDomain, 0,
                                                        "The transformer does not allow reverse transformation"));
    return Value();
}

// The flag is local and dropped, so the caller cannot tell a failure from a valid nil result.
Value ValueTransformer::transformedValue(const Value& value) const {
    bool ok = true;
    return transformedValue(value, &ok, nullptr);
}

Value ValueTransformer::reverseTransformedValue(const Value& value) const {
    bool ok = true;
    return reverseTransformedValue(value, &ok, nullptr);
}

std::shared_ptr<ValueTransformer> ValueTransformer::make(Block forward, Block reverse) {
    return std::make_shared<BlockTransformer>(std::move(forward), std::move(reverse));
}

// Each direction gets its own copy of the closure, so state captured by value is not shared
// between them.
std::shared_ptr<ValueTransformer> ValueTransformer::makeReversible(Block both) {
    return std::make_shared<BlockTransformer>(both, both);
}

void ValueTransformer::setValueTransformer(std::shared_ptr<ValueTransformer> transformer, std::string_view name) {
    // Must come before the lock, which registrars need for their own names. It also puts the
    // built-ins in first, so they cannot later overwrite a caller's replacement.
    ensureBuiltins();
    auto& r = storage();
    platform::BasicLock<platform::SharedMutex> lock(r.mutex);
    // An existing name is replaced; a null transformer removes the name.
    if (transformer) {
        r.byName.insert_or_assign(std::string(name), std::move(transformer));
    } else {
        r.byName.erase(std::string(name));
    }
}

std::shared_ptr<ValueTransformer> ValueTransformer::valueTransformerForName(std::string_view name) {
    ensureBuiltins();
    auto& r = storage();
    platform::ReaderLock lock(r.mutex);
    auto it = r.byName.find(std::string(name));
    // The returned shared pointer keeps the transformer alive even if the name is replaced or
    // removed afterwards.
    return it == r.byName.end() ? nullptr : it->second;
}

platform::ErrorPtr ValueTransformer::orvo_invalidInputErrorForValue(const Value& value) {
    platform::Dictionary info;
    // A nil input leaves the key out of the user info.
    if (!value.isNil()) info.set(ORVOValueTransformerInputValueKey, value);
    return platform::Error::make(ORVOValueTransformerErrorDomain, ORVOValueTransformerErrorInvalidInput,
                                 Value(std::move(info)));
}

Value ValueTransformer::orvo_handleInvalidValue(const Value& value, bool* success, ErrorPtr* error) {
    auto err = orvo_invalidInputErrorForValue(value);
    platform::setError(error, err);
    // Kinds only: the value may be a payload that carries tokens.
    WDXLogError("Got invalid input while transforming value: %@ error %@", wdx::detail::shapeOf(value, 4),
                platform::format("Error Domain=%s Code=%ld", err->domain(), err->code()));
    if (success) *success = false;
    return Value();
}

Value ValueTransformer::preferredValueFromDictionary(const Value& dictionary,
                                                     const std::vector<std::string>& pathPriorityOrder) {
    const auto* d = dictionary.asDictionary();
    if (!d) return Value();
    for (const auto& key : pathPriorityOrder) {
        // Presence decides, not content: with the order a, b, the dictionary {"a": null, "b": 1}
        // gives the null.
        if (const Value* v = d->find(key)) return *v;
    }
    return Value();
}

std::shared_ptr<ValueTransformer> ValueTransformer::orvo_multiplePathsTransformerWithTransformer(
    std::shared_ptr<ValueTransformer> transformer, std::vector<std::string> pathPriorityOrder) {
    return make([transformer = std::move(transformer), order = std::move(pathPriorityOrder)](
                    const Value& v, bool* success, ErrorPtr* error) -> Value {
        // Gives nil without touching the flag, so this does not count as a failure.
        if (!transformer) return Value();
        return transformer->transformedValue(preferredValueFromDictionary(v, order), success, error);
    });
}

std::shared_ptr<ValueTransformer> ValueTransformer::orvo_multiplePathsTransformerWithTransformerName(
    std::string_view name, std::vector<std::string> pathPriorityOrder) {
    // The name is resolved once, here; registering it again later does not change the wrapper, and
    // an unknown name yields one that returns nil.
    return orvo_multiplePathsTransformerWithTransformer(valueTransformerForName(name), std::move(pathPriorityOrder));
}
