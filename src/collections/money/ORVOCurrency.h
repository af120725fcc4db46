// ORVOCurrency: a money amount, a signed whole count of a currency's
// smallest unit together with that currency's configuration. It converts
// between the smallest and the main unit in exact decimal arithmetic, renders
// itself with its symbol or name, adds, subtracts and compares.
//
// The currency of an amount is its configuration's code. Amounts of
// different currencies are never combined or ordered: add, subtract and the
// comparisons report such a call to the assertion handler and give no
// amount / NO. Equal amounts have equal counts and the same currency. A
// count that would leave the 64-bit range is never wrapped: the operation
// gives no amount.
//
// An amount made without a configuration takes the default currency's (from
// the shared ORVOCurrencyConfigManager) when its configuration is first read;
// without a shared manager or a default currency it has none, and main and
// smallest units coincide.
//
// Keyed coding: "FractionalCurrencyValue" (signed 64-bit) and, when the
// amount has a currency, its code under "CurrencyCode". An archive holding
// only the count reads back without a configuration (the default currency's
// when first asked); one with a code takes that code's configuration when
// first asked.
//
// An amount is used by one thread at a time, as the platform's are; its
// fields are nonetheless guarded, so that a shared amount never tears.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "CardServicesExport.h"
#include "collections/money/ORVOCurrencyConfig.h"
#include "collections/money/ORVODecimal.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"
#include "platform/storage/KeyedArchiver.h"
#include "security/ORVOSignableAmount.h"

CARDSERVICES_API_BEGIN

class ORVOCurrency;
using ORVOCurrencyPtr = std::shared_ptr<ORVOCurrency>;

class ORVOCurrency : public platform::Object, public platform::KeyedCoding, public ORVOSignableAmount {
public:
    static constexpr const char* kFractionalCurrencyValueKey = "FractionalCurrencyValue";
    static constexpr const char* kCurrencyCodeKey = "CurrencyCode";

    // Zero with no configuration (what a keyed archive is read into).
    ORVOCurrency() = default;
    ORVOCurrency(std::int64_t fractionalCurrencyValue, ORVOCurrencyConfigPtr currencyConfig);

    // ---- construction ----

    // Stores both.
    static ORVOCurrencyPtr initWithFractionalCurrencyValue(std::int64_t fractionalCurrencyValue,
                                                           ORVOCurrencyConfigPtr currencyConfig);
    // The configuration of the code, else the default currency's.
    static ORVOCurrencyPtr initWithFractionalCurrencyValue(std::int64_t fractionalCurrencyValue,
                                                           const std::optional<std::string>& currencyCode);
    // The main-unit value times the ratio of the configuration the amount
    // gets (the given one, else the default currency's), rounded toward
    // negative infinity; the given configuration is stored. Nothing when the
    // value is not a number or the count leaves the 64-bit range.
    static ORVOCurrencyPtr initWithMainCurrencyValue(const ORVODecimal& mainCurrencyValue,
                                                     ORVOCurrencyConfigPtr currencyConfig);
    static ORVOCurrencyPtr initWithMainCurrencyValue(const ORVODecimal& mainCurrencyValue,
                                                     const std::optional<std::string>& currencyCode);
    // The text read as a decimal number in the configuration's locale (the
    // C locale's plain decimal point when it names none): the locale's
    // decimal separator and, where the locale puts them, its grouping
    // separators; blanks around the number are ignored. Nothing for a text
    // that is not wholly such a number; never zero in its place.
    static ORVOCurrencyPtr initWithMainCurrencyString(std::string_view mainCurrencyString,
                                                      const std::optional<std::string>& currencyCode);
    static ORVOCurrencyPtr zeroForCurrencyConfig(ORVOCurrencyConfigPtr currencyConfig);
    // The code's configuration without default fallback: a code without one
    // leaves the configuration unset.
    static ORVOCurrencyPtr zeroForCurrencyCode(const std::optional<std::string>& currencyCode);

    // ---- fields ----

    std::int64_t fractionalCurrencyValue() const override;
    void setFractionalCurrencyValue(std::int64_t fractionalCurrencyValue);
    // The configuration; while unset, reading it sets it to the default
    // currency's (or, for an amount read from an archive with a code, to that
    // code's) when there is one.
    ORVOCurrencyConfigPtr currencyConfig() const;
    void setCurrencyConfig(ORVOCurrencyConfigPtr currencyConfig);
    // The currency's code: the configuration's, else the code an archive
    // gave; nothing when neither is known.
    std::optional<std::string> currencyCode() const;

    // ---- values and text ----

    // divisionsInUnit of the configuration; 1 when that is 0 or there is none.
    std::uint64_t mainToFractionCurrencyRatio() const;
    // The count divided exactly by the ratio.
    ORVODecimal mainCurrencyValue() const;
    // The value times this amount's ratio, rounded toward negative infinity;
    // nothing outside the 64-bit range.
    std::optional<std::int64_t> getFractionalValueFromMainCurrency(const ORVODecimal& mainCurrencyValue) const;
    // The main value formatted without symbol in the configuration's locale
    // (the current locale when it names none or names no valid identifier).
    std::string getMainCurrencyValueString() const;
    // "<symbol> <number>" or "<number> <symbol>" by displaySymbolPosition;
    // without a display symbol the currency code stands in its place, and
    // without either the number stands alone.
    std::string getAmountWithSymbol() const;
    // "<name> <value>" or "<value> <name>" by displayNamePosition, the value
    // as the decimal's own text; the code stands in for a missing name.
    std::string getAmountWithName() const;
    std::string description() const override;

    // ---- arithmetic and comparison ----

    // A new amount with the receiver's configuration; nothing (and a report to
    // the assertion handler) for an amount of another currency or a count
    // that leaves the 64-bit range.
    ORVOCurrencyPtr add(const ORVOCurrency& other) const;
    ORVOCurrencyPtr subtract(const ORVOCurrency& other) const;
    // The counts compared; NO (and a report to the assertion handler) for an
    // amount of another currency.
    bool orvo_isLessThan(const ORVOCurrency& other) const;
    bool orvo_isEqualTo(const ORVOCurrency& other) const;
    bool orvo_isGreaterThan(const ORVOCurrency& other) const;
    bool orvo_isLessThanOrEqualTo(const ORVOCurrency& other) const;
    bool orvo_isGreaterThanOrEqualTo(const ORVOCurrency& other) const;

    // The same object, or an amount with an equal count in the same currency.
    bool isEqual(const platform::Object& other) const override;
    // The count.
    std::size_t hash() const override;
    std::string className() const override { return "ORVOCurrency"; }

    // ---- keyed coding ----

    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;

private:
    // Whether the two amounts are of one currency; reports the call otherwise.
    bool sameCurrencyAs(const ORVOCurrency& other, const char* operation) const;

    mutable platform::Mutex mutex_;
    std::int64_t fractionalCurrencyValue_ CS_GUARDED_BY(mutex_) = 0;
    mutable ORVOCurrencyConfigPtr currencyConfig_ CS_GUARDED_BY(mutex_);  // set once read, when unset
    // The code an archive gave, until the configuration is set.
    std::optional<std::string> archivedCurrencyCode_ CS_GUARDED_BY(mutex_);
};

// The name of the amount's named transformer.
extern const char* const ORVOCurrencyValueTransformerName;  // "ORVOCurrencyValueTransformerName"

// A lazy factory for ORVOPropertyDescriptor::transformer: registers the
// collections layer's transformers, then looks up the currency transformer.
std::function<ValueTransformerPtr()> currencyValueTransformer();

CARDSERVICES_DETAIL_BEGIN
namespace collections::detail {
// The transformer registered as ORVOCurrencyValueTransformerName:
//   forward: nil → nil; {"currency": text, "amount": text or number} → an
//   amount of that count (a text's leading integer, a number cut toward
//   zero) in that currency; a number or text alone → an amount in the
//   default currency; anything else, a count that leaves the 64-bit range
//   or a text without a leading integer → the invalid-value path.
//   reverse: nil → nil; an amount → its getAmountWithSymbol text; anything
//   else → the invalid-value path.
// (The collections layer's registrar registers it.)
ValueTransformerPtr makeCurrencyValueTransformer();
}  // namespace collections::detail
CARDSERVICES_DETAIL_END

CARDSERVICES_API_END
