// ORVOECDSAVerifier: checks ECDSA signatures with SHA-256 against an EC
// public key, in the DER form that signed payloads carry and in the raw
// R‖S form. Pure class operations; any thread.
#pragma once

#include "CardServicesExport.h"
#include "platform/core/Value.h"
#include "security/ORVOPublicKey.h"

CARDSERVICES_API_BEGIN

class ORVOECDSAVerifier {
public:
    // True only for a strict DER ECDSA-Sig-Value that verifies over the
    // message's SHA-256 under the key.
    static bool verifyDERSignature(const ORVOPublicKey& publicKey, const platform::Bytes& message,
                                   const platform::Bytes& signature);
    // The same for R‖S, each half as long as the curve's order (64 bytes for P-256).
    static bool verifyRawSignature(const ORVOPublicKey& publicKey, const platform::Bytes& message,
                                   const platform::Bytes& signature);
};

CARDSERVICES_API_END
