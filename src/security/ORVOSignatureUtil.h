// ORVOSignatureUtil: the ECDH shared secret between a local private key and
// a peer's public key, and the canonical signable string of payloads and JSON
// objects: one line per leaf value, key path "=" value text, sorted and
// joined by line feeds. Whoever checks a signature rebuilds the same text
// from the same values. Pure class operations; any thread, as long as nobody
// changes the object being walked meanwhile.
//
// A caller error (an object of the wrong kind, a value without a signable
// form, an inner signed payload without headers, nesting deeper than
// kMaxSignableDepth) goes to the assertion handler and the operation yields
// an empty result: no signable string.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Value.h"
#include "security/ORVOErasablePrivateKey.h"
#include "security/ORVOPublicKey.h"

CARDSERVICES_API_BEGIN

class ORVOModel;
class ORVOSignablePayload;

class ORVOSignatureUtil {
public:
    // The raw X coordinate of the shared point, left-padded to the field size
    // (32 bytes for P-256), never hashed. Nil after a report when a key does
    // not parse, the peer key is invalid or on another curve, or the
    // derivation fails; each caller derives its own keys and handles an empty result.
    static std::optional<platform::Bytes> sharedSecretFromUserPrivateKey(const ORVOErasablePrivateKey& userPrivateKey,
                                                                         const ORVOPublicKey& peerPublicKey);

    // Deepest nesting of models and collections a signable string walks.
    static constexpr std::size_t kMaxSignableDepth = 256;

    // The payload's lines (its own headers left out), sorted by UTF-16 code
    // unit like the platform's plain comparison, joined by "\n".
    static std::optional<std::string> signableStringForPayload(const ORVOSignablePayload& payload);
    // The same for a dynamic value, which must hold an ORVOSignablePayload.
    static std::optional<std::string> signableStringForPayload(const platform::Value& payload);
    // The lines of a dictionary ("headers" included), sorted and joined.
    static std::optional<std::string> signableStringForJSONObject(const platform::Value& object);

    // Unsorted lines of a model: the outermost one uses its signing key map
    // without "headers", a model met inside another its JSON key map.
    static std::optional<std::vector<std::string>> signableStringsForModelObject(const ORVOModel& model,
                                                                                 bool isOuterMostObject);
    // Sorted lines of an array, dictionary or model.
    static std::optional<std::vector<std::string>> signableStringsForInnerObject(const platform::Value& object);
    // Unsorted lines of an array (keys "0", "1", ...) or dictionary.
    static std::optional<std::vector<std::string>> signableStringsForCollectionsObject(const platform::Value& object);
    // The value's text, or empty when it has none (collections, models, bytes,
    // keys) or after a caller error.
    static std::optional<std::string> signableStringForPrimitiveObject(const platform::Value& object);
    // The same for a value read from a model's field. A field declared bool
    // reads back as a boolean, so it gives "true" or "false" here too.
    static std::optional<std::string> signableStringForPrimitiveObject(const platform::Value& object,
                                                                       const ORVOModel& model,
                                                                       std::string_view propertyName);
};

CARDSERVICES_API_END
