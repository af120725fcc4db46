// ORVOSignatureUtil: the ECDH shared secret between a local private key and
// a peer's public key. Pure class operations; any thread.
#pragma once

#include <optional>

#include "platform/Value.h"
#include "security/ORVOErasablePrivateKey.h"
#include "security/ORVOPublicKey.h"

class ORVOSignatureUtil {
public:
    // The raw X coordinate of the shared point, left-padded to the field size
    // (32 bytes for P-256), never hashed. Nil after a report when a key does
    // not parse, the peer key is invalid or on another curve, or the
    // derivation fails; each caller derives its own keys and handles nil.
    static std::optional<platform::Bytes> sharedSecretFromUserPrivateKey(const ORVOErasablePrivateKey& userPrivateKey,
                                                                         const ORVOPublicKey& peerPublicKey);
};
