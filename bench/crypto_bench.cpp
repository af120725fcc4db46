// The card decryption path (ECDH with the server's key, SHA-256 of the
// secret, AES-128-CTR of a 256-byte value) through ORVOCryptoFunctions
// against the same steps written as bare libcrypto calls. Both sides parse
// the two DER keys anew on every run, as the framework does.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "security/ORVOCryptoFunctions.h"
#include "security/ORVOCryptoUtil.h"
#include "security/ORVOECKeyPair.h"

namespace {

// Times one decryption two ways on the same inputs: through the framework's call, and as a chain
// of libcrypto calls. Both benchmarks take their keys, IV and ciphertext from one fixture, built
// on first use and then only read. The ciphertext is plain random bytes: CTR mode has neither
// padding nor a tag, so any input decrypts without error and only the time matters.
struct Fixture {
    ORVOECKeyPairPtr device = ORVOECKeyPair::generateKeyPair();
    ORVOECKeyPairPtr server = ORVOECKeyPair::generateKeyPair();
    platform::Bytes iv = *ORVOCryptoUtil::generateRandomDataOfLength(16);
    platform::Bytes cipher = *ORVOCryptoUtil::generateRandomDataOfLength(256);
};

const Fixture& fixture() {
    // Built by the first caller, ahead of its timed loop, so key generation is never measured.
    static const Fixture f;
    return f;
}

void BM_CardDecryption_ORVOCryptoFunctions(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        auto plain = ORVOCryptoFunctions::decryptData(f.cipher, *f.device->privateKey(), *f.server->publicKey(), f.iv);
        if (!plain) {
            state.SkipWithError("decryption failed");
            break;
        }
        benchmark::DoNotOptimize(plain->data());
    }
}
BENCHMARK(BM_CardDecryption_ORVOCryptoFunctions);

void BM_CardDecryption_BareOpenSSL(benchmark::State& state) {
    const Fixture& f = fixture();
    const platform::Bytes& privateDER = f.device->privateKey()->privateKeyData();
    const platform::Bytes& publicDER = f.server->publicKey()->publicKeyData();
    unsigned char secret[32], digest[32], plain[256];
    for (auto _ : state) {
        // The d2i functions move the pointer they are given past the parsed bytes, so each run
        // starts from a fresh copy.
        const unsigned char* p = privateDER.data();
        EVP_PKEY* own = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, static_cast<long>(privateDER.size()));
        const unsigned char* q = publicDER.data();
        EVP_PKEY* peer = d2i_PUBKEY(nullptr, &q, static_cast<long>(publicDER.size()));
        EVP_PKEY_CTX* derive = EVP_PKEY_CTX_new(own, nullptr);
        // Goes in as the buffer's capacity and comes back as the number of bytes written, which is
        // what gets hashed.
        std::size_t secretLength = sizeof secret;
        bool ok = derive && EVP_PKEY_derive_init(derive) == 1 && EVP_PKEY_derive_set_peer(derive, peer) == 1 &&
                  EVP_PKEY_derive(derive, secret, &secretLength) == 1;
        unsigned int digestLength = 0;
        ok = ok && EVP_Digest(secret, secretLength, digest, &digestLength, EVP_sha256(), nullptr) == 1;
        EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
        int written = 0;
        // The digest has 32 bytes, but AES-128 reads only the first 16 as its key.
        ok = ok && EVP_DecryptInit_ex(cipher, EVP_aes_128_ctr(), nullptr, digest, f.iv.data()) == 1 &&
             EVP_DecryptUpdate(cipher, plain, &written, f.cipher.data(), static_cast<int>(f.cipher.size())) == 1;
        // Released before the result is looked at, so that a failed run frees its objects too; the
        // free functions accept null.
        EVP_CIPHER_CTX_free(cipher);
        EVP_PKEY_CTX_free(derive);
        EVP_PKEY_free(peer);
        EVP_PKEY_free(own);
        if (!ok) {
            state.SkipWithError("decryption failed");
            break;
        }
        benchmark::DoNotOptimize(plain);
    }
}
BENCHMARK(BM_CardDecryption_BareOpenSSL);

}  // namespace

BENCHMARK_MAIN();
