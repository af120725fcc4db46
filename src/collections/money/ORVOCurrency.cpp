/*
 * Holds a money amount as a signed count of the currency's smallest unit, together with a
 * configuration that may be looked up late. Main-unit input is multiplied by the configuration's
 * ratio and rounded down to a count, and output divides the count by the same ratio. Arithmetic
 * and comparison work on the counts alone, after sameCurrencyAs has matched the codes. The fields
 * are guarded by mutex_, which each accessor takes for itself, so no accessor may be called with
 * it held. Main-unit construction and arithmetic can return null, which callers must test for.
 */
#include "collections/money/ORVOCurrency.h"

#include <cctype>
#include <cmath>
#include <limits>

#include <unicode/unistr.h>
#include <unicode/unum.h>

#include "collections/money/ORVOCurrencyConfigManager.h"
#include "collections/money/ORVOCurrencyFormatter.h"
#include "collections/money/ORVOCurrencyUtils.h"
#include "collections/state/ORVOKVStoreHelper.h"
#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/Format.h"
#include "platform/core/ThreadAnnotations.h"

using platform::ErrorPtr;
using platform::Value;

const char* const ORVOCurrencyValueTransformerName = "ORVOCurrencyValueTransformerName";

namespace {

// The locale main-unit texts are read in when the configuration names none.
constexpr const char* kPlainNumberLocale = "en_US_POSIX";

ORVOCurrencyConfigPtr defaultConfig() {
    auto manager = ORVOCurrencyConfigManager::sharedManager();
    return manager ? manager->configForDefaultCurrency() : nullptr;
}

ORVOCurrencyConfigPtr configWithDefaultFallback(const std::optional<std::string>& code) {
    auto manager = ORVOCurrencyConfigManager::sharedManager();
    return manager ? manager->currencyConfigWithDefaultFallbackForCurrencyCode(code) : nullptr;
}

// Never 0, so mainCurrencyValue can divide by it. With no configuration, or one with 0 divisions,
// the main unit and the smallest unit are the same.
std::uint64_t ratioOf(const ORVOCurrencyConfigPtr& config) {
    return config && config->divisionsInUnit != 0 ? config->divisionsInUnit : 1;
}

// The text read as a number in the locale, strictly: the whole text (less
// blanks around it) must be one number as the locale writes it. The answer
// is the number's plain decimal text, with every digit it was given.
std::optional<std::string> decimalTextFromLocalizedText(std::string_view text, const std::string& localeIdentifier) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // The limit counts UTF-8 bytes after trimming, not characters.
    if (text.empty() || text.size() > ORVODecimal::kMaxTextLength) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    UNumberFormat* format = unum_open(UNUM_DECIMAL, nullptr, 0, localeIdentifier.c_str(), nullptr, &status);
    if (U_FAILURE(status) || !format) return std::nullopt;
    unum_setAttribute(format, UNUM_LENIENT_PARSE, 0);
    // With exponents off, "1E3" is not read as 1000: parsing stops after the 1, and the position
    // test below then refuses the text.
    unum_setAttribute(format, UNUM_PARSE_NO_EXPONENT, 1);
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    int32_t position = 0;
    char digits[ORVODecimal::kMaxTextLength + 64];
    const int32_t length =
        unum_parseDecimal(format, unicode.getBuffer(), unicode.length(), &position, digits, sizeof digits, &status);
    // Closed before the outcome is tested, so that the failure return below does not leak the
    // format.
    unum_close(format);
    // Success alone is not enough, because ICU also succeeds on a number followed by other text.
    // For "12abc" the position is 2 and the length 5, so the text is refused. A result that fills
    // or exceeds the buffer is refused as well.
    if (U_FAILURE(status) || position != unicode.length() || length <= 0 ||
        length >= static_cast<int32_t>(sizeof digits)) {
        return std::nullopt;
    }
    return std::string(digits, static_cast<std::size_t>(length));
}

// Label "EUR" and number "5" give "EUR 5" with the label first and "5 EUR" otherwise. Without a
// label the number stands alone, with no stray blank.
std::string joined(const std::optional<std::string>& label, const std::string& number, bool labelFirst) {
    if (!label || label->empty()) return number;
    return labelFirst ? platform::format("%@ %@", *label, number) : platform::format("%@ %@", number, *label);
}

}  // namespace

ORVOCurrency::ORVOCurrency(std::int64_t fractionalCurrencyValue, ORVOCurrencyConfigPtr currencyConfig)
    : fractionalCurrencyValue_(fractionalCurrencyValue), currencyConfig_(std::move(currencyConfig)) {}

// ---- construction ----

ORVOCurrencyPtr ORVOCurrency::initWithFractionalCurrencyValue(std::int64_t fractionalCurrencyValue,
                                                              ORVOCurrencyConfigPtr currencyConfig) {
    return std::make_shared<ORVOCurrency>(fractionalCurrencyValue, std::move(currencyConfig));
}

ORVOCurrencyPtr ORVOCurrency::initWithFractionalCurrencyValue(std::int64_t fractionalCurrencyValue,
                                                              const std::optional<std::string>& currencyCode) {
    return initWithFractionalCurrencyValue(fractionalCurrencyValue, configWithDefaultFallback(currencyCode));
}

ORVOCurrencyPtr ORVOCurrency::initWithMainCurrencyValue(const ORVODecimal& mainCurrencyValue,
                                                        ORVOCurrencyConfigPtr currencyConfig) {
    // A null configuration borrows the default one's ratio for this calculation only. The new
    // amount is still built with null and looks up the default itself on first need.
    const std::uint64_t ratio = ratioOf(currencyConfig ? currencyConfig : defaultConfig());
    // With 100 divisions, 12.345 is multiplied to 1234.5 and rounded down to a count of 1234.
    const auto count =
        ORVOCurrencyUtils::roundDownMainCurrencyValue(mainCurrencyValue.multiply(ORVODecimal::fromUInt64(ratio)));
    if (!count) {
        WDXLogError("Main currency value %s gives no smallest-unit count in a signed 64-bit integer",
                    mainCurrencyValue.isNaN() ? "that is not a number" : "out of range");
        return nullptr;
    }
    return initWithFractionalCurrencyValue(*count, std::move(currencyConfig));
}

ORVOCurrencyPtr ORVOCurrency::initWithMainCurrencyValue(const ORVODecimal& mainCurrencyValue,
                                                        const std::optional<std::string>& currencyCode) {
    return initWithMainCurrencyValue(mainCurrencyValue, configWithDefaultFallback(currencyCode));
}

ORVOCurrencyPtr ORVOCurrency::initWithMainCurrencyString(std::string_view mainCurrencyString,
                                                         const std::optional<std::string>& currencyCode) {
    auto config = configWithDefaultFallback(currencyCode);
    std::string locale = kPlainNumberLocale;
    // The text is read as the currency's own locale writes numbers, so the same characters can
    // mean different amounts in different currencies. A locale that is missing, empty or not
    // acceptable gives way to the plain one.
    if (config && config->locale && !config->locale->empty() &&
        ORVOCurrencyFormatter::isAcceptableLocaleIdentifier(*config->locale)) {
        locale = *config->locale;
    }
    const auto text = decimalTextFromLocalizedText(mainCurrencyString, locale);
    // Both tests are needed: the text must be a number to ICU, and its decimal form must be one
    // that ORVODecimal takes as well.
    if (!text || !ORVODecimal::fromString(*text)) {
        // The log line carries the length of the text and not the text itself.
        WDXLogWarn("Main currency text of length %lu is not a number in locale %@",
                   static_cast<unsigned long>(mainCurrencyString.size()), locale);
        return nullptr;
    }
    // Rounded down from the text itself: a decimal of kMaxDigits digits
    // would first round 0.99…9 with more digits up to 1.
    const auto count = ORVODecimal::floorOfProduct(*text, ratioOf(config ? config : defaultConfig()));
    if (!count) {
        WDXLogError("Main currency value %s gives no smallest-unit count in a signed 64-bit integer", "out of range");
        return nullptr;
    }
    return initWithFractionalCurrencyValue(*count, std::move(config));
}

ORVOCurrencyPtr ORVOCurrency::zeroForCurrencyConfig(ORVOCurrencyConfigPtr currencyConfig) {
    return initWithFractionalCurrencyValue(0, std::move(currencyConfig));
}

ORVOCurrencyPtr ORVOCurrency::zeroForCurrencyCode(const std::optional<std::string>& currencyCode) {
    auto manager = ORVOCurrencyConfigManager::sharedManager();
    // This uses configForCurrency, not the lookup with default fallback that the other
    // constructors taking a code use. If it finds nothing, the zero amount holds no configuration
    // and takes the default currency when first asked.
    return zeroForCurrencyConfig(manager ? manager->configForCurrency(currencyCode) : nullptr);
}

// ---- fields ----

std::int64_t ORVOCurrency::fractionalCurrencyValue() const {
    platform::MutexLock lock(mutex_);
    return fractionalCurrencyValue_;
}

void ORVOCurrency::setFractionalCurrencyValue(std::int64_t fractionalCurrencyValue) {
    platform::MutexLock lock(mutex_);
    fractionalCurrencyValue_ = fractionalCurrencyValue;
}

// Settles the configuration on first need: the one held, else the one for an archived code, else
// the default. What is found is kept, so this const method can change the object, and a later
// change of the default currency no longer affects an amount that has been asked once.
ORVOCurrencyConfigPtr ORVOCurrency::currencyConfig() const {
    std::optional<std::string> archivedCode;
    {
        platform::MutexLock lock(mutex_);
        if (currencyConfig_) return currencyConfig_;
        archivedCode = archivedCurrencyCode_;
    }
    // Looked up outside the lock: the manager may log, and log hooks are the host's.
    ORVOCurrencyConfigPtr found;
    if (archivedCode) {
        // An archived amount keeps its own currency; it never takes the default one.
        auto manager = ORVOCurrencyConfigManager::sharedManager();
        found = manager ? manager->configForCurrency(archivedCode) : nullptr;
    } else {
        found = defaultConfig();
    }
    platform::MutexLock lock(mutex_);
    // The lock was free during the lookup, so another thread may have called setCurrencyConfig or
    // initWithCoder. The result is kept only if no configuration has arrived and the archived code
    // is still the one looked up. A configuration that did arrive wins over the one found here.
    if (!currencyConfig_ && found && archivedCurrencyCode_ == archivedCode) currencyConfig_ = found;
    return currencyConfig_ ? currencyConfig_ : found;
}

void ORVOCurrency::setCurrencyConfig(ORVOCurrencyConfigPtr currencyConfig) {
    platform::MutexLock lock(mutex_);
    currencyConfig_ = std::move(currencyConfig);
    // The archived code must go too. Otherwise an amount given a null configuration would return
    // to its archived currency instead of taking the default.
    archivedCurrencyCode_.reset();
}

std::optional<std::string> ORVOCurrency::currencyCode() const {
    // Called before the lock is taken, since currencyConfig() locks mutex_ itself. When an
    // archived code has no configuration, the code is still reported, so such amounts can be
    // compared with others of their currency.
    if (auto config = currencyConfig()) return config->currencyCode;
    platform::MutexLock lock(mutex_);
    return archivedCurrencyCode_;
}

// ---- values and text ----

std::uint64_t ORVOCurrency::mainToFractionCurrencyRatio() const { return ratioOf(currencyConfig()); }

// A count of 1234 with 100 divisions gives 12.34.
ORVODecimal ORVOCurrency::mainCurrencyValue() const {
    return ORVODecimal(fractionalCurrencyValue()).divide(ORVODecimal::fromUInt64(mainToFractionCurrencyRatio()));
}

// Only this amount's ratio is used; its own count plays no part. The result is empty when the
// product has no signed 64-bit count.
std::optional<std::int64_t> ORVOCurrency::getFractionalValueFromMainCurrency(
    const ORVODecimal& mainCurrencyValue) const {
    return ORVOCurrencyUtils::roundDownMainCurrencyValue(
        mainCurrencyValue.multiply(ORVODecimal::fromUInt64(mainToFractionCurrencyRatio())));
}

std::string ORVOCurrency::getMainCurrencyValueString() const {
    const auto config = currencyConfig();
    const ORVODecimal value = mainCurrencyValue();
    std::optional<std::string> text;
    // Without an acceptable locale the formatter's overload that takes none is used.
    if (config && config->locale && ORVOCurrencyFormatter::isAcceptableLocaleIdentifier(*config->locale)) {
        text = ORVOCurrencyFormatter::formattedCurrencyStringWithoutCurrencySymbolForValue(value, *config->locale);
    } else {
        text = ORVOCurrencyFormatter::formattedCurrencyStringWithoutCurrencySymbolForValue(value);
    }
    // If the formatter yields nothing, the plain decimal text is returned, so callers get the
    // number in either case.
    return text ? *text : value.stringValue();
}

std::string ORVOCurrency::getAmountWithSymbol() const {
    const auto config = currencyConfig();
    std::optional<std::string> symbol = config ? config->displaySymbol : std::nullopt;
    // The currency code stands in for a missing symbol. If there is no code either, joined returns
    // the bare number.
    if (!symbol || symbol->empty()) symbol = currencyCode();
    const bool prefix = !config || config->displaySymbolPosition == ORVOCurrencyDisplayPosition::Prefix;
    return joined(symbol, getMainCurrencyValueString(), prefix);
}

std::string ORVOCurrency::getAmountWithName() const {
    const auto config = currencyConfig();
    std::optional<std::string> name = config ? config->displayName : std::nullopt;
    if (!name || name->empty()) name = currencyCode();
    const bool prefix = !config || config->displayNamePosition == ORVOCurrencyDisplayPosition::Prefix;
    // The number here is the decimal's own text, not the locale's form that getAmountWithSymbol
    // shows, so the two can differ in separators and digits for the same amount.
    return joined(name, mainCurrencyValue().stringValue(), prefix);
}

std::string ORVOCurrency::description() const {
    const auto config = currencyConfig();
    return platform::format("[ORVOCurrency - fractionalCurrencyValue = %lld currencyConfig = %@]",
                            static_cast<long long>(fractionalCurrencyValue()), config ? Value(config) : Value());
}

// ---- arithmetic and comparison ----

bool ORVOCurrency::sameCurrencyAs(const ORVOCurrency& other, const char* operation) const {
    const auto mine = currencyCode();
    const auto theirs = other.currencyCode();
    // Two amounts that both lack a code count as the same currency.
    if (mine == theirs) return true;
    PLATFORM_ASSERT_FAILURE("%s of amounts in different currencies: %@ and %@", operation,
                            mine ? Value(*mine) : Value(), theirs ? Value(*theirs) : Value());
    // Reached when the assertion failure returns, so callers must treat false as a normal outcome
    // and not rely on the assertion to stop them.
    return false;
}

ORVOCurrencyPtr ORVOCurrency::add(const ORVOCurrency& other) const {
    if (!sameCurrencyAs(other, "Adding")) return nullptr;
    std::int64_t sum = 0;
    // Signed overflow is undefined in C++, so the sum is made by the checked builtin. The largest
    // 64-bit count plus 1 ends here and gives null.
    if (__builtin_add_overflow(fractionalCurrencyValue(), other.fractionalCurrencyValue(), &sum)) {
        PLATFORM_ASSERT_FAILURE("The sum of two amounts leaves the range of the smallest-unit count");
        return nullptr;
    }
    return initWithFractionalCurrencyValue(sum, currencyConfig());
}

ORVOCurrencyPtr ORVOCurrency::subtract(const ORVOCurrency& other) const {
    if (!sameCurrencyAs(other, "Subtracting")) return nullptr;
    std::int64_t difference = 0;
    // Subtraction has its own check and is not written as adding the negated count, because
    // negating the smallest 64-bit value would itself overflow.
    if (__builtin_sub_overflow(fractionalCurrencyValue(), other.fractionalCurrencyValue(), &difference)) {
        PLATFORM_ASSERT_FAILURE("The difference of two amounts leaves the range of the smallest-unit count");
        return nullptr;
    }
    return initWithFractionalCurrencyValue(difference, currencyConfig());
}

// Across currencies this and the four comparisons below report an assertion failure and answer
// false. A false "less than" therefore does not imply "greater than or equal", and code that sorts
// must keep to one currency.
bool ORVOCurrency::orvo_isLessThan(const ORVOCurrency& other) const {
    return sameCurrencyAs(other, "Comparing") && fractionalCurrencyValue() < other.fractionalCurrencyValue();
}

bool ORVOCurrency::orvo_isEqualTo(const ORVOCurrency& other) const {
    return sameCurrencyAs(other, "Comparing") && fractionalCurrencyValue() == other.fractionalCurrencyValue();
}

bool ORVOCurrency::orvo_isGreaterThan(const ORVOCurrency& other) const {
    return sameCurrencyAs(other, "Comparing") && fractionalCurrencyValue() > other.fractionalCurrencyValue();
}

bool ORVOCurrency::orvo_isLessThanOrEqualTo(const ORVOCurrency& other) const {
    return sameCurrencyAs(other, "Comparing") && fractionalCurrencyValue() <= other.fractionalCurrencyValue();
}

bool ORVOCurrency::orvo_isGreaterThanOrEqualTo(const ORVOCurrency& other) const {
    return sameCurrencyAs(other, "Comparing") && fractionalCurrencyValue() >= other.fractionalCurrencyValue();
}

// Unlike orvo_isEqualTo, this treats amounts in different currencies as simply unequal, with no
// assertion failure, so mixed amounts can share a collection.
bool ORVOCurrency::isEqual(const platform::Object& other) const {
    if (this == &other) return true;
    const auto* amount = dynamic_cast<const ORVOCurrency*>(&other);
    return amount && fractionalCurrencyValue() == amount->fractionalCurrencyValue() &&
           currencyCode() == amount->currencyCode();
}

// Equal amounts have equal counts, which keeps this in step with isEqual. The same count in two
// currencies gives the same hash, and isEqual tells them apart. Because setFractionalCurrencyValue
// changes the hash, an amount must not be changed while it is a key in a hashed collection.
std::size_t ORVOCurrency::hash() const { return static_cast<std::size_t>(fractionalCurrencyValue()); }

// ---- keyed coding ----

void ORVOCurrency::encodeWithCoder(platform::KeyedArchiver& coder) const {
    std::int64_t count = 0;
    std::optional<std::string> code;
    {
        // The code of a configuration actually held (or archived); an amount
        // that would take the default currency is written without one, so it
        // takes the default again when read.
        platform::MutexLock lock(mutex_);
        count = fractionalCurrencyValue_;
        // Reads the fields directly, because currencyConfig() would look up the default and keep
        // it. An amount whose default was already looked up does hold it, and is written with that
        // code.
        code = currencyConfig_ ? currencyConfig_->currencyCode : archivedCurrencyCode_;
    }
    coder.encodeInt64(count, kFractionalCurrencyValueKey);
    if (code) coder.encodeObject(Value(*code), kCurrencyCodeKey);
}

bool ORVOCurrency::initWithCoder(platform::KeyedUnarchiver& coder) {
    const std::int64_t count = coder.decodeInt64(kFractionalCurrencyValueKey);
    auto code = coder.decodeString(kCurrencyCodeKey);
    // Both values are decoded before anything is assigned, so a failed read leaves the amount as
    // it was.
    if (coder.error()) return false;
    platform::MutexLock lock(mutex_);
    fractionalCurrencyValue_ = count;
    // A configuration left in place would hide the code just read, since currencyConfig() prefers
    // the one held. The new one is looked up on first need, not here.
    currencyConfig_.reset();
    archivedCurrencyCode_ = std::move(code);
    return true;
}

// ---- the named transformer ----

namespace {

// A count from the transformer's input: a number cut toward zero, or a text's
// leading integer (blanks, a sign, digits); nothing for a value outside the
// 64-bit range, a text with no leading integer, or anything else.
std::optional<std::int64_t> countOf(const Value& value) {
    // For " -42.9 EUR" the blank is skipped, the sign is noted and the digits stop at the point,
    // which gives -42. What follows the digits is ignored.
    if (const auto* text = value.asString()) {
        std::size_t i = 0;
        while (i < text->size() && std::isspace(static_cast<unsigned char>((*text)[i]))) ++i;
        bool negative = false;
        // The sign is consumed here whether it is plus or minus, and only a minus is carried into
        // the digits.
        if (i < text->size() && ((*text)[i] == '+' || (*text)[i] == '-')) negative = (*text)[i++] == '-';
        const std::size_t start = i;
        std::string digits = negative ? "-" : "";
        while (i < text->size() && std::isdigit(static_cast<unsigned char>((*text)[i]))) digits.push_back((*text)[i++]);
        // A text such as "abc", "-" or "- 5" has no digit where one must stand.
        if (i == start) return std::nullopt;
        // The digits go through a decimal and are not summed up in an integer, so a very long run
        // cannot wrap round to a wrong count.
        auto decimal = ORVODecimal::fromString(digits);
        return decimal ? decimal->floorToInt64() : std::nullopt;
    }
    if (!value.isNumber()) return std::nullopt;
    if (value.isDouble()) {
        const double d = *value.asNumber();
        if (!std::isfinite(d)) return std::nullopt;
        // Cut toward zero, not down: 2.9 gives 2 and -2.9 gives -2.
        const double cut = std::trunc(d);
        // Doubles from -2^63 up to (not including) 2^63 fit.
        if (cut < -9223372036854775808.0 || cut >= 9223372036854775808.0) return std::nullopt;
        // The cast is defined only for values that fit, so the finite and range tests must come
        // before it.
        return static_cast<std::int64_t>(cut);
    }
    if (auto b = value.asBool()) return *b ? 1 : 0;
    return value.asInt64();
}

}  // namespace

// The first function turns plain values into amounts, the second turns an amount into display
// text. They are not inverses: input numbers are smallest-unit counts, while the text is in main
// units with a label. With 100 divisions, a count of 1234 might become "$ 12.34", which the first
// function refuses because it does not start with an integer.
ValueTransformerPtr collections::detail::makeCurrencyValueTransformer() {
    return ValueTransformer::make(
        [](const Value& value, bool* success, ErrorPtr* error) -> Value {
            // An absent value gives an absent result and is not reported as invalid.
            if (!value.hasValue()) return Value();
            if (const auto* dictionary = value.asDictionary()) {
                const Value* code = dictionary->find("currency");
                const Value* amount = dictionary->find("amount");
                // Both keys are needed and other keys are ignored. For example, currency "EUR"
                // with amount "250" gives a count of 250 smallest units, not 250 main units.
                if (code && amount && code->isString() && (amount->isString() || amount->isNumber())) {
                    if (auto count = countOf(*amount)) {
                        return Value(ORVOCurrency::initWithFractionalCurrencyValue(*count, code->stringRef()));
                    }
                }
                // Also reached when the types are right but countOf finds no count, for instance
                // with the amount "abc".
                return ValueTransformer::orvo_handleInvalidValue(value, success, error);
            }
            // A bare number or text names no currency, so the default currency's code is used.
            if (value.isNumber() || value.isString()) {
                if (auto count = countOf(value)) {
                    auto config = defaultConfig();
                    return Value(ORVOCurrency::initWithFractionalCurrencyValue(
                        *count, config ? config->currencyCode : std::nullopt));
                }
            }
            return ValueTransformer::orvo_handleInvalidValue(value, success, error);
        },
        [](const Value& value, bool* success, ErrorPtr* error) -> Value {
            if (!value.hasValue()) return Value();
            if (auto amount = value.objectAs<ORVOCurrency>()) return Value(amount->getAmountWithSymbol());
            return ValueTransformer::orvo_handleInvalidValue(value, success, error);
        });
}

void collections::detail::registerMoneyValueTransformers() {
    ValueTransformer::setValueTransformer(makeCurrencyValueTransformer(), ORVOCurrencyValueTransformerName);
}

std::function<ValueTransformerPtr()> currencyValueTransformer() {
    // Nothing is registered or looked up until the returned function is called. Each call then
    // registers before it looks the name up.
    return [] {
        orvo_registerCollectionsValueTransformers();
        return ValueTransformer::valueTransformerForName(ORVOCurrencyValueTransformerName);
    };
}
