// Value transformers of the JSON model mapper and the process-wide registry
// of named transformers.
//
// A transformer turns a JSON value into a model value (forward) and, when it
// allows it, back (reverse). Each operation takes a success flag that the
// caller has set to true and an error slot; a failing operation sets the flag
// to false, may fill the slot and returns nil.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

// Error domain of the mapper's transformers; code 1 is "invalid input", and
// the offending value sits in the user info under kValueTransformerInputValueKey.
extern const char* const ORVOValueTransformerErrorDomain;
inline constexpr long ORVOValueTransformerErrorInvalidInput = 1;
extern const char* const ORVOValueTransformerInputValueKey;  // "value"

class ValueTransformer {
public:
    virtual ~ValueTransformer() = default;

    virtual platform::Value transformedValue(const platform::Value& value, bool* success,
                                             platform::ErrorPtr* error) const = 0;
    virtual bool allowsReverseTransformation() const { return false; }
    // Only meaningful when allowsReverseTransformation(); the default fails.
    virtual platform::Value reverseTransformedValue(const platform::Value& value, bool* success,
                                                    platform::ErrorPtr* error) const;

    // Plain forms: no flag, no error.
    platform::Value transformedValue(const platform::Value& value) const;
    platform::Value reverseTransformedValue(const platform::Value& value) const;

    using Block = std::function<platform::Value(const platform::Value&, bool* success, platform::ErrorPtr* error)>;
    // A transformer made from closures; without a reverse closure it is one-way.
    static std::shared_ptr<ValueTransformer> make(Block forward, Block reverse = nullptr);
    // One closure serving both directions.
    static std::shared_ptr<ValueTransformer> makeReversible(Block both);

    // The registry. Lookups of a name nothing registered give null. The
    // built-in transformers are registered on the registry's first use.
    static void setValueTransformer(std::shared_ptr<ValueTransformer> transformer, std::string_view name);
    static std::shared_ptr<ValueTransformer> valueTransformerForName(std::string_view name);

    // The common failure path of named transformers: fills the error slot with
    // the invalid-input error, logs "Got invalid input while transforming
    // value", clears the flag and returns nil.
    static platform::Value orvo_handleInvalidValue(const platform::Value& value, bool* success,
                                                   platform::ErrorPtr* error);
    static platform::ErrorPtr orvo_invalidInputErrorForValue(const platform::Value& value);

    // A one-way transformer for a property mapped to several JSON keys: it
    // hands the value of the first present key (JSON null counts) to the
    // wrapped transformer's forward operation.
    static std::shared_ptr<ValueTransformer> orvo_multiplePathsTransformerWithTransformer(
        std::shared_ptr<ValueTransformer> transformer, std::vector<std::string> pathPriorityOrder);
    static std::shared_ptr<ValueTransformer> orvo_multiplePathsTransformerWithTransformerName(
        std::string_view name, std::vector<std::string> pathPriorityOrder);
    static platform::Value preferredValueFromDictionary(const platform::Value& dictionary,
                                                        const std::vector<std::string>& pathPriorityOrder);
};

using ValueTransformerPtr = std::shared_ptr<ValueTransformer>;

CARDSERVICES_DETAIL_BEGIN
namespace orvo::detail {
// Registers the named transformers of the foundation layer; run once by the
// registry on its first use.
void registerFoundationValueTransformers();

// A subsystem's registration of its named transformers.
using ValueTransformerRegistrar = void (*)();
// Adds a registrar to the registry's list (once per function). The registry
// runs every listed registrar once: those added before its first use, on
// that use; one added later, before the next lookup. The framework's shared
// library adds the registrar of every subsystem when it is loaded, so a
// lookup by name finds every subsystem's names from the start.
void addValueTransformerRegistrar(ValueTransformerRegistrar registrar);
}  // namespace orvo::detail
CARDSERVICES_DETAIL_END

CARDSERVICES_API_END
