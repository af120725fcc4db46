// The named value transformers of the security layer and their registration.
//
// The foundation registry fills only the foundation's names on first use;
// the security layer adds its own here, once per process:
//   "ORVOPublicKeyDataValueTransformerName"  base64 text <-> ORVOPublicKey
//   "ORVOJIDJSONTransformer"                 JID text    <-> ORVOJID
// Every security model that names one of these declares it through
// securityTransformer(), and the security managers register on creation, so
// no lookup of these names can run before the registration.
#pragma once

#include <functional>
#include <string>

#include "foundation/ValueTransformer.h"

// Registers the security layer's named transformers; runs once, any thread.
void orvo_registerSecurityValueTransformers();

// A lazy factory for ORVOPropertyDescriptor::transformer: registers the
// security transformers, then looks the name up.
std::function<ValueTransformerPtr()> securityTransformer(std::string name);

namespace security::detail {
// The transformers themselves, as registered.
ValueTransformerPtr makePublicKeyDataValueTransformer();
ValueTransformerPtr makeJIDJSONTransformer();
}  // namespace security::detail
