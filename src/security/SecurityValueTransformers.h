// The named value transformers of the security layer and their registration.
//
// The security layer's registrar adds its names to the foundation registry:
//   "ORVOPublicKeyDataValueTransformerName"  base64 text <-> ORVOPublicKey
//   "ORVOJIDJSONTransformer"                 JID text    <-> ORVOJID
// The framework's shared library lists the registrar when it is loaded, so
// the registry runs it on its first use, before any lookup by name. Programs
// that link the subsystem libraries themselves get it listed by the security
// models and managers (securityTransformer(), the credential store) or by
// calling orvo_registerSecurityValueTransformers().
#pragma once

#include <functional>
#include <string>

#include "CardServicesExport.h"
#include "foundation/ValueTransformer.h"

CARDSERVICES_API_BEGIN

// Lists the security layer's registrar and runs it; the names are
// registered once per process, whoever asks first. Any thread.
void orvo_registerSecurityValueTransformers();

// A lazy factory for ORVOPropertyDescriptor::transformer: registers the
// security transformers, then looks the name up.
std::function<ValueTransformerPtr()> securityTransformer(std::string name);

CARDSERVICES_DETAIL_BEGIN
namespace security::detail {
// The registrar: registers both names (run by the registry, once).
void registerValueTransformers();
// The transformers themselves, as registered.
ValueTransformerPtr makePublicKeyDataValueTransformer();
ValueTransformerPtr makeJIDJSONTransformer();
}  // namespace security::detail
CARDSERVICES_DETAIL_END

CARDSERVICES_API_END
