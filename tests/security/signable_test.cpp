// Signable strings of payloads and JSON objects: the examples the system's
// contract prints, line for line; ordering by UTF-16 code unit; the value
// rules (null, dates, amounts, booleans, numbers, inner signed payloads);
// caller errors; and an ECDSA signature over a certificate's signable string
// checked by the openssl command-line tool against the expected text.
#include <gtest/gtest.h>

#include <functional>

#include <openssl/evp.h>

#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"
#include "security/ORVODummySignablePayload.h"
#include "security/ORVOECDSAVerifier.h"
#include "security/ORVOECKeyPair.h"
#include "security/ORVOPublicKeyCertificate.h"
#include "security/ORVOSignableAmount.h"
#include "security/ORVOSignatureUtil.h"
#include "security/detail/CryptoHelpers.h"
#include "security/detail/KeyHandles.h"
#include "security/support/CryptoTestSupport.h"
#include "support/DecimalCommaLocale.h"
#include "support/Skip.h"
#include "support/TempDir.h"

namespace signable_test {

using platform::Bytes;
using platform::Date;
using platform::Dictionary;
using platform::Value;

namespace {

// A money amount as the currency type will hand it over.
class TestAmount : public platform::Object, public ORVOSignableAmount {
public:
    explicit TestAmount(std::int64_t amount = 0) : amount_(amount) {}
    // The signable text of an amount is this integer with no scaling or currency sign: the date
    // and amount example passes -1234 and expects amount=-1234.
    std::int64_t fractionalCurrencyValue() const override { return amount_; }
    std::string className() const override { return "ORVOCurrency"; }

private:
    std::int64_t amount_;
};

// A nil field still yields a line, so an empty Memo signs as amount=null, at=null, text=null. The
// fields are declared in a different order from the expected lines, which shows that the lines are
// sorted and don't follow declaration.
struct Memo : ORVOSignablePayload {
    ORVO_MODEL(Memo)
    std::optional<std::string> text;
    std::optional<Date> at;
    std::shared_ptr<TestAmount> amount;
};
// The names given here become the left side of the signable lines. A field left out of this list
// would have no name to be signed under, so a new member has to be added in both places.
ORVO_MODEL_PROPERTIES_DERIVED(Memo, ORVOSignablePayload, property("text", &Memo::text), property("at", &Memo::at),
                              property("amount", &Memo::amount))

struct Flags : ORVOSignablePayload {
    ORVO_MODEL(Flags)
    bool isOn = false;
    // Both fields hold a dynamic Value, so the choice between true and 1 must come from what is
    // stored at run time. Value(true) has to give boxed=true, while Value(1) has to stay plain=1.
    Value boxed;
    Value plain;
};
ORVO_MODEL_PROPERTIES_DERIVED(Flags, ORVOSignablePayload, property("isOn", &Flags::isOn),
                              property("boxed", &Flags::boxed), property("plain", &Flags::plain))

struct Envelope : ORVOSignablePayload {
    ORVO_MODEL(Envelope)
    std::shared_ptr<ORVODummySignablePayload> inner;
    std::optional<std::string> note;
};
// The key replaces the member name in the signable text, so note is written as memo.note=x.
// Sorting uses that key too, which puts it after inner.
ORVO_MODEL_PROPERTIES_DERIVED(Envelope, ORVOSignablePayload, property("inner", &Envelope::inner),
                              property("note", &Envelope::note).key("memo.note"))

struct Loop : ORVOModel {
    // Loop is a plain model and not a signable payload, so its test calls the model step directly
    // instead of signableStringForPayload.
    ORVO_MODEL(Loop)
    std::shared_ptr<Loop> next;
};
ORVO_MODEL_PROPERTIES(Loop, property("next", &Loop::next))

Value J(const char* text) {
    // Bad JSON is recorded as a test failure with its source text, but the nil value is still
    // returned. The check is an EXPECT because gtest's ASSERT macros can't be used in a function
    // that returns a value.
    platform::ErrorPtr error;
    Value v = platform::json::parse(text, {}, &error);
    EXPECT_FALSE(v.isNil()) << text;
    return v;
}

// Line feeds go between lines and not after the last one, so {"a", "b"} gives "a\nb" and an empty
// list gives an empty string. The lines are not sorted here, so each expected list must already be
// in signing order.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

// Dates are held in seconds but signed in milliseconds, so this value appears in the expected
// lines as 1577836800000.
constexpr double k2020 = 1577836800;  // 2020-01-01 00:00:00 UTC
constexpr double k2021 = 1609459200;  // 2021-01-01 00:00:00 UTC

// The certificate of the credential store's example, with key bytes whose base64 text is K.
std::shared_ptr<ORVOPublicKeyCertificate> exampleCertificate(const Bytes& keyBytes) {
    // Nested dictionaries are flattened into a dotted path. This one yields the single line
    // purposeWithAttributes.transact.limit=100.
    Dictionary purpose{{"transact", Value(Dictionary{{"limit", Value(100)}})}};
    return std::make_shared<ORVOPublicKeyCertificate>("c1", "PUBLIC_KEY", "i1", "s1", Date{k2020}, Date{k2021}, false,
                                                      keyBytes, purpose, Dictionary{});
}

// The order is by code unit, upper case first: isRevoked comes before issuedOn because 'R' is 0x52
// and 's' is 0x73, and issuedOn comes before issuerJID because 'd' is less than 'r'.
std::vector<std::string> exampleCertificateLines(const std::string& K) {
    return {"base64EncodedPublicKey=" + K,
            "certID=c1",
            "isRevoked=false",
            "issuedOn=1577836800000",
            "issuerJID=i1",
            "purposeWithAttributes.transact.limit=100",
            "subjectJID=s1",
            "type=PUBLIC_KEY",
            "validTill=1609459200000"};
}

struct Example {
    const char* name;
    // The call is deferred so that it runs inside the loop below, after that example's assertion
    // recorder exists.
    std::function<std::optional<std::string>()> signable;
    std::vector<std::string> lines;
};

TEST(SignableStrings, ExamplesGiveExactlyTheirLines) {
    // The certificate's signable text needs nothing but the base64 form of its key bytes, so bytes
    // that are no key at all serve here. The last example captures them by reference, and they
    // outlive the loop that calls it.
    const Bytes keyBytes = cryptotest::bytesOf("not a key, just bytes");
    const std::string K = security::detail::base64Encode(keyBytes);
    const std::vector<Example> examples = {
        {"new dummy payload",
         [] { return ORVOSignatureUtil::signableStringForPayload(ORVODummySignablePayload()); },
         {"dummyProperty=dummy property"}},
        {"JSON members",
         [] {
             // Array positions become path parts, as in tags.0=a. A null member gives a line,
             // at=null, but an empty array gives none, so "empty" is absent from the expected
             // text.
             return ORVOSignatureUtil::signableStringForJSONObject(
                 J(R"({"amount": 250, "note": "Lunch", "paid": true, "tags": ["a", "b"],
                       "meta": {"id": "x1", "at": null}, "empty": []})"));
         },
         {"amount=250", "meta.at=null", "meta.id=x1", "note=Lunch", "paid=true", "tags.0=a", "tags.1=b"}},
        {"whole lines: '.' before letters",
         [] { return ORVOSignatureUtil::signableStringForJSONObject(J(R"({"ab": 1, "a": {"b": 2}})")); },
         {"a.b=2", "ab=1"}},
        {"upper case before lower case",
         [] { return ORVOSignatureUtil::signableStringForJSONObject(J(R"({"a": 2, "B": 1})")); },
         {"B=1", "a=2"}},
        {"null inside an array",
         [] { return ORVOSignatureUtil::signableStringForJSONObject(J(R"({"list": [null, 3]})")); },
         {"list.0=null", "list.1=3"}},
        {"nil fields of a model",
         [] { return ORVOSignatureUtil::signableStringForPayload(Memo()); },
         {"amount=null", "at=null", "text=null"}},
        {"date, negative amount and a value with a line feed and '='",
         [] {
             // The line feed is written unescaped, so this one member covers the last two expected
             // lines. Sorting works on whole entries, which is why b=c stays behind text=a instead
             // of moving up between at and text.
             Memo memo;
             memo.text = "a\nb=c";
             memo.at = Date{k2020};
             memo.amount = std::make_shared<TestAmount>(-1234);
             return ORVOSignatureUtil::signableStringForPayload(memo);
         },
         {"amount=-1234", "at=1577836800000", "text=a", "b=c"}},
        {"C boolean field, boxed boolean, plain integer 1",
         [] {
             // A native bool, a boxed bool and an integer 1 are put side by side, since a
             // conversion that went through numbers would write all three as 1.
             Flags flags;
             flags.isOn = true;
             flags.boxed = Value(true);
             flags.plain = Value(1);
             return ORVOSignatureUtil::signableStringForPayload(flags);
         },
         {"boxed=true", "isOn=true", "plain=1"}},
        {"numbers as the platform writes them",
         [] {
             // The value of u is 2^64 - 1, which fits neither a signed 64-bit integer nor a double
             // exactly, so it must stay unsigned from parsing to output. The exponent gains a plus
             // sign: 1e300 is written 1e+300.
             return ORVOSignatureUtil::signableStringForJSONObject(
                 J(R"({"d": 0.1, "e": 1e300, "t": 0.3333333333333333, "n": -7, "u": 18446744073709551615})"));
         },
         {"d=0.1", "e=1e+300", "n=-7", "t=0.3333333333333333", "u=18446744073709551615"}},
        {"no signable lines", [] { return ORVOSignatureUtil::signableStringForJSONObject(J("{}")); }, {}},
        {"a JSON object's own headers are signed",
         [] {
             // In a JSON object "headers" is an ordinary member and is walked like the rest. This
             // differs from the headers of an outermost payload, which stay out of its text.
             return ORVOSignatureUtil::signableStringForJSONObject(
                 J(R"({"headers": {"signature": "c2ln", "signatoryJID": "u@d/r"}, "v": 1})"));
         },
         {"headers.signatoryJID=u@d/r", "headers.signature=c2ln", "v=1"}},
        {"UTF-16 code units: a surrogate pair sorts before U+FF21",
         [] {
             // The second key is U+1F600, in UTF-16 the pair D83D DE00. D83D is less than FF21, so
             // it sorts first, whereas comparing the UTF-8 bytes would put EF before F0 and
             // reverse the two lines.
             return ORVOSignatureUtil::signableStringForJSONObject(J("{\"\xEF\xBC\xA1\": 1, \"\xF0\x9F\x98\x80\": 2}"));
         },
         {"\xF0\x9F\x98\x80=2", "\xEF\xBC\xA1=1"}},
        {"canonical equivalence: a precomposed e-acute sorts as e plus its accent",
         [] { return ORVOSignatureUtil::signableStringForJSONObject(J("{\"f\": 1, \"\xC3\xA9\": 2}")); },
         {"\xC3\xA9=2", "f=1"}},
        {"certificate as the outermost payload",
         [&] { return ORVOSignatureUtil::signableStringForPayload(*exampleCertificate(keyBytes)); },
         exampleCertificateLines(K)},
    };
    for (const auto& example : examples) {
        // A new recorder for each example starts the count at zero, so a report is charged to the
        // example that raised it.
        platform::ScopedAssertionRecorder assertions;
        auto text = example.signable();
        // An object without lines must give an empty string and not an absent one: the "{}"
        // example passes this check and then compares equal to "". The ASSERT also guards the
        // dereference that follows.
        ASSERT_TRUE(text) << example.name;
        EXPECT_EQ(*text, joined(example.lines)) << example.name;
        EXPECT_EQ(assertions.count(), 0u) << example.name;
    }
}

// A process whose locale has a decimal comma (a host or GTK calling
// setlocale(LC_ALL, "")) signs the same text the server checks.
TEST(SignableStrings, NumbersKeepTheirDecimalPointUnderADecimalCommaLocale) {
    // The object must stay in scope until the checks are done, so that parsing and formatting both
    // run under the comma locale. Where the locale isn't installed, the test is skipped, as it
    // would prove nothing.
    cstest::DecimalCommaLocale locale;
    if (!locale.active()) CS_SKIP_MISSING("the de_DE.UTF-8 locale is not installed");
    auto signable = ORVOSignatureUtil::signableStringForJSONObject(J(R"({"amount": 12.5, "rate": 0.9})"));
    ASSERT_TRUE(signable);
    EXPECT_NE(signable->find("amount=12.5"), std::string::npos) << *signable;
    EXPECT_NE(signable->find("rate=0.9"), std::string::npos) << *signable;
}

TEST(SignableStrings, PayloadHeadersAreNeverSigned) {
    ORVODummySignablePayload payload;
    // The headers are filled with exactly the members that signing writes. If they entered the
    // text, adding a signature would change the very string that was signed.
    payload.headers = Dictionary{{"signature", Value("c2ln")}, {"signatoryJID", Value("u@d/r")}};
    EXPECT_EQ(ORVOSignatureUtil::signableStringForPayload(payload), "dummyProperty=dummy property");
    EXPECT_EQ(payload.signature(), "c2ln");
    EXPECT_EQ(payload.signatoryJID(), "u@d/r");
    // A payload without headers reports an absent signature rather than an empty string.
    EXPECT_EQ(ORVODummySignablePayload().signature(), std::nullopt);
}

TEST(SignableStrings, AnInnerSignedPayloadStandsForItselfByItsSignature) {
    Envelope envelope;
    envelope.note = "x";
    envelope.inner = std::make_shared<ORVODummySignablePayload>();
    // With a signature present, the inner payload shrinks to one line whose value is the signature
    // text itself. Neither dummyProperty nor signatoryJID of the inner payload shows up in the
    // outer text.
    envelope.inner->headers = Dictionary{{"signature", Value("c2ln")}, {"signatoryJID", Value("j")}};
    const std::string expected = "inner=c2ln\nmemo.note=x";
    EXPECT_EQ(ORVOSignatureUtil::signableStringForPayload(envelope), expected);
    // Changing the inner payload without signing it again changes nothing outside.
    envelope.inner->dummyProperty = "changed";
    EXPECT_EQ(ORVOSignatureUtil::signableStringForPayload(envelope), expected);

    // Headers without a signature: the inner payload is walked, its headers included.
    envelope.inner->headers = Dictionary{{"signatoryJID", Value("j")}};
    EXPECT_EQ(ORVOSignatureUtil::signableStringForPayload(envelope),
              "inner.dummyProperty=changed\ninner.headers.signatoryJID=j\nmemo.note=x");
}

TEST(SignableStrings, CallerErrorsAreReportedAndGiveNoString) {
    struct Case {
        const char* name;
        // Returns true when the call under test gave an empty optional, which is the form a caller
        // error takes here.
        std::function<bool()> yieldsNothing;
        // An empty report marks the one case whose message ends in an object address. Its text
        // differs from run to run, so it is matched by a fixed prefix instead.
        std::string report;
    };
    // Here the inner payload has no headers at all, which is an error. That is different from
    // headers lacking a signature, which the previous test shows being walked.
    auto envelopeWithUnsignedInner = [] {
        Envelope envelope;
        envelope.inner = std::make_shared<ORVODummySignablePayload>();
        return !ORVOSignatureUtil::signableStringForPayload(envelope);
    };
    const std::vector<Case> cases = {
        {"payload of another kind", [] { return !ORVOSignatureUtil::signableStringForPayload(Value("text")); },
         "Passed object must be ORVOSignablePayload. Passed class, string"},
        {"JSON object that is an array", [] { return !ORVOSignatureUtil::signableStringForJSONObject(J("[1]")); },
         "Passed object must be NSDictionary. Passed class, array"},
        {"value without a signable form",
         [] {
             // Raw bytes have no text form. The failure sits one level down, yet the whole result
             // must be empty rather than a string that lacks the raw line.
             return !ORVOSignatureUtil::signableStringForJSONObject(Value(Dictionary{{"raw", Value(Bytes{1, 2})}}));
         },
         "Received an object which doesn't cant be converted to signable representation"},
        {"collection step given a number",
         [] { return !ORVOSignatureUtil::signableStringsForCollectionsObject(Value(1)); },
         "Received a non-collection object"},
        {"inner signable payload without headers", envelopeWithUnsignedInner, ""},
    };
    for (const auto& c : cases) {
        platform::ScopedAssertionRecorder assertions;
        EXPECT_TRUE(c.yieldsNothing()) << c.name;
        // Exactly one report is required, so an outer level that receives a failure from an inner
        // one must not report it again.
        ASSERT_EQ(assertions.count(), 1u) << c.name;
        if (!c.report.empty()) {
            EXPECT_EQ(assertions.descriptions()[0], c.report) << c.name;
        } else {
            const std::string prefix =
                "Headers must be present if there is an inner signable payload <ORVODummySignablePayload: 0x";
            // Calling rfind with position 0 can match only at the start, so this tests for a
            // prefix without scanning the rest of the text.
            EXPECT_EQ(assertions.descriptions()[0].rfind(prefix, 0), 0u) << assertions.descriptions()[0];
        }
    }
}

TEST(SignableStrings, AModelThatHoldsItselfEndsInAReportNotAStackOverflow) {
    auto loop = std::make_shared<Loop>();
    // The model now owns itself through a shared pointer, so walking it has no natural end. The
    // walk has to stop at its depth limit of 256 and report that once.
    loop->next = loop;
    platform::ScopedAssertionRecorder assertions;
    EXPECT_FALSE(ORVOSignatureUtil::signableStringsForModelObject(*loop, true));
    ASSERT_EQ(assertions.count(), 1u);
    EXPECT_EQ(assertions.descriptions()[0], "Received an object nested deeper than 256 levels");
    // Breaks the ownership cycle; otherwise the reference count would not reach zero and the
    // object would leak.
    loop->next.reset();
}

TEST(SignableStrings, PrimitiveTexts) {
    // A default Value and an explicit null count as the same thing and give the same text.
    EXPECT_EQ(ORVOSignatureUtil::signableStringForPrimitiveObject(Value()), "null");
    EXPECT_EQ(ORVOSignatureUtil::signableStringForPrimitiveObject(Value::null()), "null");
    EXPECT_EQ(ORVOSignatureUtil::signableStringForPrimitiveObject(Value(platform::Url{"https://h.example/a?b=1"})),
              "https://h.example/a?b=1");
    // Milliseconds are truncated toward zero, also before 1970.
    EXPECT_EQ(ORVOSignatureUtil::signableStringForPrimitiveObject(Value(Date{1.0019})), "1001");
    // The product is -1001.9 milliseconds, and truncation gives -1001. Rounding down or to the
    // nearest would give -1002 and so a different signed text.
    EXPECT_EQ(ORVOSignatureUtil::signableStringForPrimitiveObject(Value(Date{-1.0019})), "-1001");
    // Out of range: saturated, never undefined.
    EXPECT_EQ(ORVOSignatureUtil::signableStringForPrimitiveObject(Value(Date{1e300})), "9223372036854775807");
    // Bytes and, on the next line, a dictionary are not primitives with a text. At this level the
    // answer is simply an empty optional.
    EXPECT_EQ(ORVOSignatureUtil::signableStringForPrimitiveObject(Value(Bytes{1})), std::nullopt);
    EXPECT_EQ(ORVOSignatureUtil::signableStringForPrimitiveObject(J(R"({"a": 1})")), std::nullopt);
}

// Signs like the signing authority does (ECDSA over SHA-256 of the string's
// UTF-8 bytes), with our key; openssl verifies it over the expected text.
TEST(SignableStrings, CertificateSignatureVerifiesWithOpenSSLOverTheExpectedText) {
    cstest::TempDir dir;
    auto pair = ORVOECKeyPair::generateKeyPair();
    ASSERT_TRUE(pair);
    // These bytes serve twice: inside the certificate, and as the DER public key file that openssl
    // reads below.
    const Bytes& spki = pair->publicKey()->publicKeyData();
    auto certificate = exampleCertificate(spki);
    auto text = ORVOSignatureUtil::signableStringForPayload(*certificate);
    ASSERT_TRUE(text);

    auto key = security::detail::evpKey(*pair->privateKey());
    ASSERT_TRUE(key);
    platform::EvpMdCtxPtr context(EVP_MD_CTX_new());
    ASSERT_EQ(EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()), 1);
    // Signing takes two calls. With a null buffer the first gives the maximum length; the second
    // writes the signature and sets length to the size used. The DER form of an ECDSA signature
    // varies in size, so the buffer is then cut to that length, as leftover bytes would spoil the
    // file.
    std::size_t length = 0;
    const auto* message = reinterpret_cast<const unsigned char*>(text->data());
    ASSERT_EQ(EVP_DigestSign(context.get(), nullptr, &length, message, text->size()), 1);
    Bytes signature(length);
    ASSERT_EQ(EVP_DigestSign(context.get(), signature.data(), &length, message, text->size()), 1);
    signature.resize(length);

    // The message file holds the expected lines, not our output.
    const std::string expected = joined(exampleCertificateLines(*pair->publicKey()->base64EncodedString()));
    cryptotest::writeFile(dir / "message.txt", expected);
    cryptotest::writeFile(dir / "signature.der", signature);
    cryptotest::writeFile(dir / "public.der", spki);
    // Starting from -1 means that a status which was not set can't be mistaken for success.
    int status = -1;
    // The key is first converted to PEM, which the verify command below reads. Error output is
    // merged into the captured text so that a failed assertion can show it.
    std::string out = cryptotest::run("openssl pkey -pubin -inform DER -in " + cryptotest::quote(dir / "public.der") +
                                          " -out " + cryptotest::quote(dir / "public.pem") + " 2>&1",
                                      &status);
    ASSERT_EQ(status, 0) << out;
    out = cryptotest::run("openssl dgst -sha256 -verify " + cryptotest::quote(dir / "public.pem") + " -signature " +
                              cryptotest::quote(dir / "signature.der") + " " + cryptotest::quote(dir / "message.txt") +
                              " 2>&1",
                          &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;

    // And the other way: openssl signs the expected text, we verify over our string.
    cryptotest::writeFile(dir / "private.der", pair->privateKey()->privateKeyData());
    out = cryptotest::run("openssl dgst -sha256 -keyform DER -sign " + cryptotest::quote(dir / "private.der") +
                              " -out " + cryptotest::quote(dir / "openssl.sig") + " " +
                              cryptotest::quote(dir / "message.txt") + " 2>&1",
                          &status);
    ASSERT_EQ(status, 0) << out;
    // The signature covers the expected lines from the file, while the check runs over the text
    // from the code. It can succeed only if the two agree byte for byte.
    EXPECT_TRUE(ORVOECDSAVerifier::verifyDERSignature(*pair->publicKey(), cryptotest::bytesOf(*text),
                                                      cryptotest::readFile(dir / "openssl.sig")));
}

}  // namespace

}  // namespace signable_test
