/*
 * Derives ECDH secrets through OpenSSL and flattens models, collections and JSON values into
 * signable lines. One walker serves one walk: model and collection walks hand each member to
 * entryLines, which writes a line for a value with text and otherwise recurses, putting its key
 * before every inner line. Lines leave the walker in walk order, so text meant for signing must
 * still pass through sortedJoined. A false result means a reported caller error and ends the whole
 * walk; true without text just means that the value has to be opened up.
 */
#include "security/ORVOSignatureUtil.h"

#include <openssl/evp.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "foundation/DateAdditions.h"
#include "foundation/ORVOModel.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/NumberText.h"
#include "security/ORVOSignableAmount.h"
#include "security/ORVOSignablePayload.h"
#include "security/detail/CryptoHelpers.h"
#include "security/detail/KeyHandles.h"
#include "security/detail/Report.h"

std::optional<platform::Bytes> ORVOSignatureUtil::sharedSecretFromUserPrivateKey(
    const ORVOErasablePrivateKey& userPrivateKey, const ORVOPublicKey& peerPublicKey) {
    auto privateKey = security::detail::evpKey(userPrivateKey);
    if (!privateKey) {
        // Only the size of the private key's bytes, never the bytes.
        ORVO_SECURITY_REPORT("userKey EVP_PKEY generation failed. privateKeyData: (%lu bytes)",
                             static_cast<unsigned long>(userPrivateKey.privateKeyData().size()));
        return std::nullopt;
    }
    auto peerKey = security::detail::evpKey(peerPublicKey);
    if (!peerKey) {
        ORVO_SECURITY_REPORT("userKey EVP_PKEY generation failed. publicKeyData: %@",
                             peerPublicKey.base64EncodedString().value_or("(null)"));
        return std::nullopt;
    }
    platform::EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(privateKey.get(), nullptr));
    // Deriving without a buffer below asks OpenSSL for the largest size the secret can have, which
    // sizes the allocation. The peer must be set before that call, and a size of zero counts as
    // failure.
    std::size_t length = 0;
    // Setting the peer validates its point and checks that both keys share the curve.
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer(context.get(), peerKey.get()) != 1 ||
        EVP_PKEY_derive(context.get(), nullptr, &length) != 1 || length == 0) {
        ORVO_SECURITY_REPORT("shared secret generation failed");
        return std::nullopt;
    }
    platform::Bytes secret(length);
    if (EVP_PKEY_derive(context.get(), secret.data(), &length) != 1) {
        // A failed derivation may have written part of the secret, so the buffer is zeroed before
        // its memory is given back.
        security::detail::cleanse(secret);
        ORVO_SECURITY_REPORT("shared secret generation failed");
        return std::nullopt;
    }
    // The second call updates length to the bytes really written; without the trim any surplus
    // would stay on as zero bytes and change the secret.
    secret.resize(length);
    WDXLogInfo("Successfully generated shared secret");
    return secret;
}

// ---- Signable strings ----

namespace {

using platform::Value;
using Lines = std::vector<std::string>;

std::string numberText(const Value& number) {
    switch (number.type()) {
        case Value::Type::Int:
            return std::to_string(*number.asInt64());
        case Value::Type::UInt:
            return std::to_string(*number.asUInt64());
        default: {
            // The longest result has a sign, 16 digits, a point and an exponent such as e-308, 23
            // characters in all, so the buffer does not truncate it.
            char buffer[40];
            platform::snprintfC(buffer, sizeof buffer, "%.16g", number.doubleValue());
            return buffer;
        }
    }
}

// Where char is signed, a byte such as 0xC3 is negative and would pass as below 0x80 without the
// cast.
bool isAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The platform's plain comparison: UTF-16 code units, case-sensitive, with
// canonically equivalent sequences equal (compared in their decomposed form).
void sortLines(Lines& lines) {
    // For ASCII, byte order equals UTF-16 order and nothing decomposes, so the plain sort gives
    // the same result without ICU.
    if (std::all_of(lines.begin(), lines.end(), isAscii)) {
        std::stable_sort(lines.begin(), lines.end());
        return;
    }
    // Byte order will not do here: U+1F600 starts with the unit D83D and sorts before U+FF5E,
    // while their UTF-8 bytes sort the other way round. The decomposed text serves as sort key
    // alone; the original line travels beside it, so the signed bytes stay as they were.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    std::vector<std::pair<icu::UnicodeString, std::string>> keyed;
    keyed.reserve(lines.size());
    for (auto& line : lines) {
        icu::UnicodeString text = icu::UnicodeString::fromUTF8(line);
        // Without a working normalizer the line is still sorted, by its text as it stands.
        if (U_SUCCESS(status) && nfd) {
            UErrorCode lineStatus = U_ZERO_ERROR;
            icu::UnicodeString decomposed = nfd->normalize(text, lineStatus);
            if (U_SUCCESS(lineStatus)) {
                text = std::move(decomposed);
            }
        }
        keyed.emplace_back(std::move(text), std::move(line));
    }
    // Stable, so lines whose keys are canonically equivalent, such as a precomposed é and e with a
    // combining accent, keep their walk order.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        lines[i] = std::move(keyed[i].second);
    }
}

// Line feeds go between lines, with none at the end. No lines at all give an empty string, which
// differs from the empty optional of a failed walk.
std::string joinLines(const Lines& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) {
            out += '\n';
        }
        out += lines[i];
    }
    return out;
}

// One walk over an object. Every operation answers false after it has
// reported a caller error; the walk then stops and yields no string.
class SignableWalker {
public:
    // The value's text; `text` stays nil when it has none.
    bool primitiveText(const Value& value, std::optional<std::string>& text) {
        // A working copy: dates and amounts are replaced by an integer here and then fall through
        // to the number rule. An amount whose smallest-unit count is 1250 ends as "1250".
        Value v = value;
        // A field or member without a value still gets a line, such as note=null, so its key is
        // part of what is signed.
        if (!v.hasValue()) {
            text = "null";
            return true;
        }
        if (const auto* url = v.asUrl()) {
            text = url->text;
            return true;
        }
        if (auto date = v.asDate()) {
            v = Value::integer(orvo_timeIntervalSince1970InMs(*date));
        } else if (const auto* object = v.asObject()) {
            if (auto* amount = dynamic_cast<const ORVOSignableAmount*>(object->get())) {
                v = Value::integer(amount->fractionalCurrencyValue());
            }
        }
        // Answered ahead of the number rule, so that a flag is written as a word and not as a
        // digit.
        if (auto flag = v.asBool()) {
            text = *flag ? "true" : "false";
            return true;
        }
        if (const auto* string = v.asString()) {
            text = *string;
            return true;
        }
        if (v.isNumber()) {
            text = numberText(v);
            return true;
        }
        if (auto payload = v.objectAs<ORVOSignablePayload>()) {
            // An inner payload stands for itself by its signature alone.
            if (!payload->headers) {
                // Named by class and address: its full description would show
                // the values it carries and never ends for a payload that holds itself.
                char address[32];
                std::snprintf(address, sizeof address, "%p", static_cast<const void*>(payload.get()));
                PLATFORM_ASSERT_FAILURE("Headers must be present if there is an inner signable payload %@",
                                        "<" + payload->className() + ": " + address + ">");
                return false;
            }
            const Value* signature = payload->headers->find(ORVORequestPayloadHeaderSignatureKey);
            if (signature && signature->isString()) {
                text = signature->stringRef();
            }
            return true;
        }
        // Success without text sends entryLines on to innerLines. Collections and plain models are
        // walked there; a value such as raw bytes, which has no lines either, is reported there.
        return true;
    }

    // enter and leave bracket a completed walk. An error returns without leave, so a walker that
    // has answered false has a stale depth and must not be used again.
    bool modelLines(const ORVOModel& model, bool outermost, Lines& out) {
        if (!enter()) {
            return false;
        }
        platform::Dictionary keyMap;
        if (outermost) {
            auto* payload = dynamic_cast<const ORVOSignablePayload*>(&model);
            keyMap = payload ? payload->propertyNameToSigningKeyMapping()
                             : ORVOSignablePayload::JSONKeyPathsByPropertyKey(model.modelSchema());
            // The signature sits in the headers and cannot cover itself. Leaving them out keeps
            // the text the same before and after the payload is signed.
            keyMap.remove(ORVORequestPayloadHeaderKey);
        } else {
            // A signing map overridden by a subclass has no effect below the outermost level.
            keyMap = ORVOSignablePayload::JSONKeyPathsByPropertyKey(model.modelSchema());
        }
        const ORVOModelSchema& schema = model.modelSchema();
        for (const auto& [name, keyPathValue] : keyMap) {
            const auto* property = schema.property(name);
            // A mapped name that the schema does not know is written as key=null rather than
            // dropped.
            Value value = property ? property->get(model) : Value();
            // The key path is used whole: a field mapped to "card.id" with value 7 gives
            // card.id=7, the same line as a dictionary "card" holding "id". This lets a model and
            // its JSON form agree.
            std::string keyPath = keyPathValue.isString() ? keyPathValue.stringRef() : keyPathValue.description();
            if (!entryLines(value, keyPath, out)) {
                return false;
            }
        }
        leave();
        return true;
    }

    // Expects a value for which primitiveText found no text; a string or number passed here is
    // reported as a caller error.
    bool innerLines(const Value& value, Lines& out) {
        if (value.isCollection()) {
            return collectionLines(value, out);
        }
        if (auto model = value.objectAs<ORVOModel>()) {
            return modelLines(*model, false, out);
        }
        PLATFORM_ASSERT_FAILURE("Received an object which doesn't cant be converted to signable representation");
        return false;
    }

    bool collectionLines(const Value& value, Lines& out) {
        if (!value.isCollection()) {
            PLATFORM_ASSERT_FAILURE("Received a non-collection object");
            return false;
        }
        // An empty array or dictionary takes up a level but adds no line, so its key does not
        // appear in the text.
        if (!enter()) {
            return false;
        }
        if (const auto* array = value.asArray()) {
            for (std::size_t i = 0; i < array->size(); ++i) {
                // The position becomes the key, so the order of elements is signed: "items"
                // holding "a" and "b" gives items.0=a and items.1=b.
                if (!entryLines((*array)[i], std::to_string(i), out)) {
                    return false;
                }
            }
        } else {
            for (const auto& [key, member] : value.dictionaryRef()) {
                if (!entryLines(member, key, out)) {
                    return false;
                }
            }
        }
        leave();
        return true;
    }

private:
    // key=text when the value has a text, else key.line for each inner line.
    bool entryLines(const Value& value, const std::string& key, Lines& out) {
        std::optional<std::string> text;
        if (!primitiveText(value, text)) {
            return false;
        }
        if (text) {
            out.push_back(key + "=" + *text);
            return true;
        }
        Lines inner;
        if (!innerLines(value, inner)) {
            return false;
        }
        // Prefixes build up as the recursion returns: c=1 becomes b.c=1 one level up and a.b.c=1
        // above that.
        for (auto& line : inner) {
            out.push_back(key + "." + line);
        }
        return true;
    }

    bool enter() {
        // Levels 1 to 256 are admitted and the 257th is refused before the count rises. Leaves do
        // not count, as they never call enter.
        if (depth_ >= ORVOSignatureUtil::kMaxSignableDepth) {
            // Also what a model that holds itself ends in.
            PLATFORM_ASSERT_FAILURE("Received an object nested deeper than %lu levels",
                                    static_cast<unsigned long>(ORVOSignatureUtil::kMaxSignableDepth));
            return false;
        }
        ++depth_;
        return true;
    }
    void leave() { --depth_; }

    // Models and collections open at this point of the walk.
    std::size_t depth_ = 0;
};

// Passes a failed walk through as an empty optional, so no partial set of lines is ever joined.
std::optional<std::string> sortedJoined(std::optional<Lines> lines) {
    if (!lines) {
        return std::nullopt;
    }
    sortLines(*lines);
    return joinLines(*lines);
}

}  // namespace

std::optional<std::string> ORVOSignatureUtil::signableStringForPayload(const ORVOSignablePayload& payload) {
    return sortedJoined(signableStringsForModelObject(payload, true));
}

std::optional<std::string> ORVOSignatureUtil::signableStringForPayload(const platform::Value& payload) {
    auto signable = payload.objectAs<ORVOSignablePayload>();
    if (!signable) {
        std::string className = payload.isObject() ? (*payload.asObject())->className() : payload.typeName();
        PLATFORM_ASSERT_FAILURE("Passed object must be ORVOSignablePayload. Passed class, %@", className);
        return std::nullopt;
    }
    return signableStringForPayload(*signable);
}

std::optional<std::string> ORVOSignatureUtil::signableStringForJSONObject(const platform::Value& object) {
    // A top-level array is refused too, although the walker itself could write its lines.
    if (!object.isDictionary()) {
        std::string className = object.isObject() ? (*object.asObject())->className() : object.typeName();
        PLATFORM_ASSERT_FAILURE("Passed object must be NSDictionary. Passed class, %@", className);
        return std::nullopt;
    }
    return sortedJoined(signableStringsForCollectionsObject(object));
}

std::optional<std::vector<std::string>> ORVOSignatureUtil::signableStringsForModelObject(const ORVOModel& model,
                                                                                         bool isOuterMostObject) {
    Lines lines;
    SignableWalker walker;
    if (!walker.modelLines(model, isOuterMostObject, lines)) {
        return std::nullopt;
    }
    return lines;
}

std::optional<std::vector<std::string>> ORVOSignatureUtil::signableStringsForInnerObject(
    const platform::Value& object) {
    Lines lines;
    SignableWalker walker;
    if (!walker.innerLines(object, lines)) {
        return std::nullopt;
    }
    // The order is that of the text, not of the index: in an array of eleven simple values 10=
    // comes before 1=, because "0" sorts before "=".
    sortLines(lines);
    return lines;
}

std::optional<std::vector<std::string>> ORVOSignatureUtil::signableStringsForCollectionsObject(
    const platform::Value& object) {
    Lines lines;
    SignableWalker walker;
    if (!walker.collectionLines(object, lines)) {
        return std::nullopt;
    }
    return lines;
}

std::optional<std::string> ORVOSignatureUtil::signableStringForPrimitiveObject(const platform::Value& object) {
    std::optional<std::string> text;
    SignableWalker walker;
    // A value without text also comes back empty, through the return below; the difference is that
    // only the error has been reported.
    if (!walker.primitiveText(object, text)) {
        return std::nullopt;
    }
    return text;
}

std::optional<std::string> ORVOSignatureUtil::signableStringForPrimitiveObject(const platform::Value& object,
                                                                               const ORVOModel&, std::string_view) {
    // The mapper reads a field declared bool back as a boolean, which the
    // plain rules already write as "true" or "false".
    return signableStringForPrimitiveObject(object);
}
