/*
 * Writes the voucher record to a keyed archive and reads it back. Both coder methods use the same
 * four key constants, so a field added to one must be added to the other, and a new object class
 * also belongs in archiveClasses().
 */
#include "security/ORVOVoucherGenerationParams.h"

#include "security/detail/CryptoHelpers.h"

ORVOVoucherGenerationParams::~ORVOVoucherGenerationParams() {
    // Only this record's own buffer is wiped; a copy taken through mintingSecret() is its holder's
    // to clear.
    if (mintingSecret_) {
        security::detail::cleanse(*mintingSecret_);
    }
}

void ORVOVoucherGenerationParams::encodeWithCoder(platform::KeyedArchiver& coder) const {
    coder.encodeObject(platform::Value(privateKey_), kCoderKeyPrivateKey);
    coder.encodeObject(platform::Value(publicKey_), kCoderKeyPublicKey);
    // An absent secret goes to the coder as an empty Value, since dereferencing an empty optional
    // is undefined.
    coder.encodeObject(mintingSecret_ ? platform::Value(*mintingSecret_) : platform::Value(), kCoderKeyMintingSecret);
    coder.encodeObject(minterID_ ? platform::Value(*minterID_) : platform::Value(), kCoderKeyMinterID);
}

bool ORVOVoucherGenerationParams::initWithCoder(platform::KeyedUnarchiver& coder) {
    privateKey_ = coder.decodeObjectOfClass<ORVOErasablePrivateKey>(kCoderKeyPrivateKey);
    publicKey_ = coder.decodeObjectOfClass<ORVOPublicKey>(kCoderKeyPublicKey);
    mintingSecret_ = coder.decodeData(kCoderKeyMintingSecret);
    minterID_ = coder.decodeString(kCoderKeyMinterID);
    // The fields are assigned before this check, so after false the record may be partly filled.
    return !coder.error();
}

platform::KeyedClassList ORVOVoucherGenerationParams::archiveClasses() {
    return {platform::KeyedClass::of<ORVOVoucherGenerationParams>(), platform::KeyedClass::of<ORVOErasablePrivateKey>(),
            platform::KeyedClass::of<ORVOPublicKey>()};
}

std::string ORVOVoucherGenerationParams::description() const {
    return "<ORVOVoucherGenerationParams: minterID = " + minterID_.value_or("(null)") +
           ", publicKey = " + (publicKey_ ? publicKey_->description() : std::string("(null)")) + ">";
}
