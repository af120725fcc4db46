// libcrypto keys parsed from the key records, and the DER forms of a
// libcrypto key. Private to the subsystems that sign, verify and agree keys:
// the public key records carry bytes only, so a host needs no OpenSSL headers.
#pragma once

#include <optional>

#include "platform/core/Error.h"
#include "platform/core/OpenSSLHandles.h"
#include "platform/core/Value.h"

class ORVOPublicKey;
class ORVOErasablePrivateKey;

namespace security::detail {

// A new libcrypto key parsed from the record's bytes (the whole input must be
// one SubjectPublicKeyInfo naming its curve); null when they do not parse.
platform::EvpPkeyPtr evpKey(const ORVOPublicKey& publicKey);
// The libcrypto key of the private key's bytes (SEC1 first, PKCS#8 second),
// parsed on the record's first use and shared by every later call until its
// bytes change: the handle holds one reference of its own, and callers use
// the key for reading only (signing, agreement, export), never change it.
// Null when the bytes do not parse.
platform::EvpPkeyPtr evpKey(const ORVOErasablePrivateKey& privateKey);

// DER SubjectPublicKeyInfo of a libcrypto key; nil with an error on failure.
std::optional<platform::Bytes> publicKeyDER(const evp_pkey_st* key, platform::ErrorPtr* error = nullptr);
// DER private key (SEC1 ECPrivateKey for EC keys); libcrypto's own buffer is
// zeroed before it is freed. Nil with an error on failure.
std::optional<platform::Bytes> privateKeyDER(const evp_pkey_st* key, platform::ErrorPtr* error = nullptr);

// Whether the key is an EC key on the P-256 curve (prime256v1).
bool isP256Key(const evp_pkey_st* key);
// ECDH of two P-256 keys: the 32-byte raw X coordinate of the shared point;
// nil when the agreement fails. Logs nothing: callers say which key failed.
std::optional<platform::Bytes> p256SharedSecret(evp_pkey_st* privateKey, evp_pkey_st* peerKey);

}  // namespace security::detail
