// The currency configuration manager on a real collection manager (over a
// scripted collections service and an object store in a temporary folder):
// set-up from the dump of "currencies", look-ups and the default currency,
// later collection changes; and, with configurations in place, the amounts
// that depend on it: the default currency of amounts without one, archived
// amounts, main-unit texts read in each configuration's locale, the named
// transformer and the wire pair.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "collections/money/ORVOCurrency.h"
#include "collections/money/ORVOCurrencyConfigManager.h"
#include "collections/money/ORVOCurrencyPayload.h"
#include "collections/state/ORVOAppConfig.h"
#include "foundation/ORVOJSONAdapter.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"
#include "platform/storage/KeyedArchiver.h"
#include "support/CollectionSyncFixture.h"
#include "support/FactoryOnly.h"
#include "support/LogCapture.h"
#include "support/MoneyReference.h"

namespace money_config_manager_test {

// Only the shared-instance setup makes one: `{}` cannot stand for its key.
static_assert(cstest::FactoryOnly<ORVOCurrencyConfigManager, ORVOGenericCollectionManagerPtr,
                                  platform::ManagedObjectContextPtr, std::shared_ptr<ORVOVantorUserStore>>);

using platform::Value;

namespace {

Value json(const std::string& text) {
    platform::ErrorPtr error;
    platform::json::ParseOptions options;
    options.fragmentsAllowed = true;
    Value v = platform::json::parse(text, options, &error);
    EXPECT_FALSE(error) << text;
    return v;
}

// One dump entry: the item ID and its data object as JSON text.
std::string dumpItem(const std::string& itemID, const std::string& data) {
    platform::json::WriteOptions options;
    options.fragmentsAllowed = true;
    const std::string escaped = platform::json::write(Value(data), options).value_or("\"\"");
    return R"({"itemID": ")" + itemID + R"(", "createdAt": "20230101000000_000000", "updatedAt": )" +
           R"("20230101000000_000000", "isDeleted": false, "data": )" + escaped + "}";
}

const char* const kUSD =
    R"({"currencyCode": "USD", "displayName": "Dollar", "displaySymbol": "$", "divisionsInUnit": 100,
        "locale": "en_US"})";
const char* const kINR =
    R"({"currencyCode": "INR", "displayName": "Rupee", "displaySymbol": "\u20b9", "divisionsInUnit": 100,
        "digitGrouping": "LAKH", "locale": "en_IN"})";
const char* const kEUR =
    R"({"currencyCode": "EUR", "displayName": "Euro", "displaySymbol": "\u20ac", "displaySymbolPosition": "POSTFIX",
        "divisionsInUnit": 100, "locale": "de_DE"})";
const char* const kKWD = R"({"currencyCode": "KWD", "displaySymbol": "KD", "divisionsInUnit": 1000})";
// Data that does not read as a configuration (a negative ratio).
const char* const kBad = R"({"currencyCode": "BAD", "divisionsInUnit": -100})";

std::string currenciesDump(const std::string& version) {
    return R"({"dumpVersion": "1", "collectionID": "currencies", "collectionVersion": ")" + version +
           R"(", "changes": [)" + dumpItem("USD", kUSD) + "," + dumpItem("INR", kINR) + "," + dumpItem("EUR", kEUR) +
           "," + dumpItem("KWD", kKWD) + "," + dumpItem("BAD", kBad) + "]}";
}

std::shared_ptr<ORVOAppConfig> appConfig(std::optional<std::string> defaultCurrency,
                                         std::optional<std::string> currenciesVersion = std::nullopt) {
    auto config = std::make_shared<ORVOAppConfig>();
    config->defaultCurrency = std::move(defaultCurrency);
    if (currenciesVersion)
        config->currentVersionPerCollectionIDs = platform::Dictionary{{"currencies", Value(*currenciesVersion)}};
    return config;
}

std::vector<std::string> cachedCodes(const ORVOCurrencyConfigManager& manager) {
    std::vector<std::string> codes;
    for (const auto& [itemID, config] : *manager.currencyConfigsPerItemID()) codes.push_back(itemID);
    return codes;
}

// A collection manager and a currency manager set up as the shared one, the
// dump of "currencies" in place and INR the default currency.
class CurrencyManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The server's history of "currencies" begins with what the dump holds.
        history->collectionID = "currencies";
        history->add("USD", kUSD);
        fixture.service->serve(history);
        fixture.service->setDump("currencies", currenciesDump(synctest::version(1)));
        fixture.userStore->setAppConfig(appConfig("INR"));
        collections = fixture.makeManager();
        manager = ORVOCurrencyConfigManager::setupSharedInstanceWithCollectionsManager(
            collections, fixture.backgroundMOC, fixture.userStore);
        ASSERT_TRUE(manager);
        fixture.drain(collections);
    }
    void TearDown() override { fixture.drain(collections); }

    synctest::SyncFixture fixture;
    std::shared_ptr<synctest::History> history = std::make_shared<synctest::History>();
    std::shared_ptr<ORVOGenericCollectionManager> collections;
    ORVOCurrencyConfigManagerPtr manager;
};

}  // namespace

TEST(CurrencyConfigManagerSharedInstance, BeforeSetUpThereIsNone) {
    cstest::LogCapture log;
    auto shared = ORVOCurrencyConfigManager::sharedManager();
    if (shared) GTEST_SKIP() << "another test of this process set a manager up";
    EXPECT_TRUE(log.hasMessage("INFO", "Attempt to access shared manager before using it."));
    // Amounts then have no configuration: main and smallest units coincide.
    auto amount = ORVOCurrency::initWithFractionalCurrencyValue(1250, std::optional<std::string>("USD"));
    EXPECT_EQ(amount->currencyConfig(), nullptr);
    EXPECT_EQ(amount->mainCurrencyValue().stringValue(), "1250");
    EXPECT_EQ(amount->getAmountWithSymbol(), amount->getMainCurrencyValueString());
}

TEST(CurrencyConfigManagerSharedInstance, MissingPartsAreRefused) {
    synctest::SyncFixture fixture;
    auto collections = fixture.makeManager();
    platform::ScopedAssertionRecorder assertions;
    EXPECT_FALSE(
        ORVOCurrencyConfigManager::initWithCollectionsManager(nullptr, fixture.backgroundMOC, fixture.userStore));
    EXPECT_FALSE(ORVOCurrencyConfigManager::initWithCollectionsManager(collections, nullptr, fixture.userStore));
    EXPECT_FALSE(ORVOCurrencyConfigManager::setupSharedInstanceWithCollectionsManager(collections,
                                                                                      fixture.backgroundMOC, nullptr));
    EXPECT_EQ(assertions.count(), 3u);
    fixture.drain(collections);
}

TEST_F(CurrencyManagerTest, SetUpFillsTheCacheFromTheDump) {
    EXPECT_EQ(ORVOCurrencyConfigManager::sharedManager(), manager);
    EXPECT_EQ(manager->collectionsManager(), collections);
    EXPECT_EQ(manager->backgroundReadingMOC(), fixture.backgroundMOC);
    EXPECT_EQ(manager->vantorUserStore(), fixture.userStore);
    // Every readable configuration, by item ID; "BAD" was skipped.
    EXPECT_EQ(cachedCodes(*manager), (std::vector<std::string>{"EUR", "INR", "KWD", "USD"}));
    // Stored too: the items are in the object store.
    EXPECT_NE(fixture.rows("currencies").find("KWD|"), std::string::npos);
    // The collection is registered, not subscribed.
    const auto registrations = collections->arrayOfCollectionIDInfo();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0]->collectionID(), "currencies");
    EXPECT_FALSE(registrations[0]->shouldSubscribe());
    EXPECT_TRUE(registrations[0]->shouldSaveToMOC());
    EXPECT_EQ(registrations[0]->itemClass(), nullptr);
}

TEST_F(CurrencyManagerTest, LookUpsAndTheDefaultCurrency) {
    cstest::LogCapture log;
    EXPECT_EQ(manager->configForCurrency(std::nullopt), nullptr);
    EXPECT_EQ(manager->configForCurrency(""), nullptr);
    EXPECT_EQ(manager->configForCurrency("usd"), nullptr);
    ASSERT_TRUE(manager->configForCurrency("EUR"));
    EXPECT_EQ(manager->configForCurrency("EUR")->locale, "de_DE");
    EXPECT_EQ(manager->symbolForCurrencyCode("INR"), "\u20b9");
    EXPECT_EQ(manager->symbolForCurrencyCode("GBP"), std::nullopt);
    EXPECT_EQ(manager->configForDefaultCurrency(), manager->configForCurrency("INR"));
    EXPECT_EQ(manager->currencyConfigWithDefaultFallbackForCurrencyCode("USD"), manager->configForCurrency("USD"));
    EXPECT_EQ(manager->currencyConfigWithDefaultFallbackForCurrencyCode("GBP"), manager->configForCurrency("INR"));
    EXPECT_EQ(manager->currencyConfigWithDefaultFallbackForCurrencyCode(std::nullopt),
              manager->configForCurrency("INR"));
    // The default follows the app configuration; one without a cached
    // configuration (or none at all) gives nothing.
    fixture.userStore->setAppConfig(appConfig("KWD"));
    EXPECT_EQ(manager->configForDefaultCurrency(), manager->configForCurrency("KWD"));
    fixture.userStore->setAppConfig(appConfig("GBP"));
    EXPECT_EQ(manager->configForDefaultCurrency(), nullptr);
    EXPECT_EQ(manager->currencyConfigWithDefaultFallbackForCurrencyCode("GBP"), nullptr);
    fixture.userStore->setAppConfig(nullptr);
    EXPECT_EQ(manager->configForDefaultCurrency(), nullptr);
}

TEST_F(CurrencyManagerTest, CollectionChangesReplaceTheCacheAsAWhole) {
    history->add("GBP", R"({"currencyCode": "GBP", "displaySymbol": "\u00a3", "divisionsInUnit": 100})");
    history->add("EUR", std::nullopt, true);
    history->add("INR", R"({"currencyCode": "INR", "displaySymbol": "Rs", "divisionsInUnit": 100})");
    history->add("USD", kBad);  // unreadable: the old configuration stays
    const auto before = manager->currencyConfigsPerItemID();
    const auto oldUSD = manager->configForCurrency("USD");
    {
        cstest::LogCapture log;
        fixture.userStore->setAppConfig(appConfig("INR", history->versionAt(history->diffs.size())));
        fixture.drain(collections);
    }
    EXPECT_EQ(cachedCodes(*manager), (std::vector<std::string>{"GBP", "INR", "KWD", "USD"}));
    EXPECT_EQ(manager->symbolForCurrencyCode("INR"), "Rs");
    EXPECT_EQ(manager->symbolForCurrencyCode("GBP"), "\u00a3");
    EXPECT_EQ(manager->configForCurrency("USD"), oldUSD);
    // The map read before is untouched.
    EXPECT_EQ(before->size(), 4u);
    EXPECT_EQ(before->count("EUR"), 1u);
}

TEST_F(CurrencyManagerTest, AmountsTakeTheirConfigurations) {
    // A code finds its configuration; an unknown one falls back to the default.
    auto usd = ORVOCurrency::initWithFractionalCurrencyValue(1250, std::optional<std::string>("USD"));
    EXPECT_EQ(usd->currencyConfig(), manager->configForCurrency("USD"));
    EXPECT_EQ(usd->getAmountWithSymbol(), "$ 12.5");
    auto fallback = ORVOCurrency::initWithFractionalCurrencyValue(1250, std::optional<std::string>("GBP"));
    EXPECT_EQ(fallback->currencyConfig(), manager->configForCurrency("INR"));
    // zeroForCurrencyCode looks the code up without fallback, so the amount
    // is left unset and takes the default only when read; without a default
    // it stays unset.
    fixture.userStore->setAppConfig(appConfig("GBP"));
    EXPECT_EQ(ORVOCurrency::zeroForCurrencyCode("GBP")->currencyConfig(), nullptr);
    EXPECT_EQ(ORVOCurrency::zeroForCurrencyCode("KWD")->currencyConfig(), manager->configForCurrency("KWD"));
    fixture.userStore->setAppConfig(appConfig("INR"));

    // An amount without configuration takes the default when first read, and keeps it.
    auto plain = std::make_shared<ORVOCurrency>(123456789, nullptr);
    EXPECT_EQ(plain->currencyConfig(), manager->configForCurrency("INR"));
    EXPECT_EQ(plain->getAmountWithSymbol(), "\u20b9 12,34,567.89");
    fixture.userStore->setAppConfig(appConfig("USD"));
    EXPECT_EQ(plain->currencyConfig(), manager->configForCurrency("INR"));

    // The main value goes through the ratio of the configuration the amount gets.
    auto kwd = ORVOCurrency::initWithMainCurrencyValue(ORVODecimal(1), manager->configForCurrency("KWD"));
    EXPECT_EQ(kwd->fractionalCurrencyValue(), 1000);
    auto byDefault = ORVOCurrency::initWithMainCurrencyValue(*ORVODecimal::fromString("2.5"), ORVOCurrencyConfigPtr());
    EXPECT_EQ(byDefault->fractionalCurrencyValue(), 250);
    EXPECT_EQ(byDefault->currencyConfig(), manager->configForCurrency("USD"));
}

TEST_F(CurrencyManagerTest, ArchivedAmountsReadWithTheirOwnOrTheDefaultCurrency) {
    const platform::KeyedClassList classes = {platform::KeyedClass::of<ORVOCurrency>(),
                                              platform::KeyedClass::named("NSString")};
    platform::ErrorPtr error;
    // With a code: that code's configuration, whatever the default.
    auto kwd = ORVOCurrency::initWithFractionalCurrencyValue(3000000000, manager->configForCurrency("KWD"));
    auto bytes = platform::KeyedArchiver::archivedData(Value(kwd), &error);
    ASSERT_TRUE(bytes);
    auto read = platform::KeyedUnarchiver::unarchivedObjectOfClasses(classes, *bytes, &error).objectAs<ORVOCurrency>();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->currencyConfig(), manager->configForCurrency("KWD"));
    EXPECT_EQ(read->mainCurrencyValue().stringValue(), "3000000");
    // Without one (the earlier form, or an amount that had none): the default.
    auto unset = std::make_shared<ORVOCurrency>(3000000000, nullptr);
    bytes = platform::KeyedArchiver::archivedData(Value(unset), &error);
    ASSERT_TRUE(bytes);
    read = platform::KeyedUnarchiver::unarchivedObjectOfClasses(classes, *bytes, &error).objectAs<ORVOCurrency>();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->fractionalCurrencyValue(), 3000000000);
    EXPECT_EQ(read->currencyConfig(), manager->configForCurrency("INR"));
    // A code the manager does not know: no configuration, and never the default's.
    auto gone = std::make_shared<ORVOCurrency>();
    gone->setFractionalCurrencyValue(5);
    {
        auto c = std::make_shared<ORVOCurrencyConfig>();
        c->currencyCode = "XAU";
        gone->setCurrencyConfig(c);
    }
    bytes = platform::KeyedArchiver::archivedData(Value(gone), &error);
    ASSERT_TRUE(bytes);
    read = platform::KeyedUnarchiver::unarchivedObjectOfClasses(classes, *bytes, &error).objectAs<ORVOCurrency>();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->currencyConfig(), nullptr);
    EXPECT_EQ(read->currencyCode(), "XAU");
}

TEST_F(CurrencyManagerTest, MainUnitTextsInTheConfigurationsLocale) {
    struct Row {
        const char* text;
        const char* code;  // USD en_US, EUR de_DE, INR en_IN, KWD (no locale, 1000 divisions)
        const char* count;
    };
    const Row rows[] = {
        {"12.34", "USD", "1234"},
        {"1,234.5", "USD", "123450"},
        {" 7 ", "USD", "700"},
        {"-0.001", "USD", "-1"},
        {"1.234,5", "EUR", "123450"},
        {"12,349", "EUR", "1234"},
        {"12,34,567.5", "INR", "123456750"},
        {"12.5", "KWD", "12500"},
        {"12.50", "EUR", "none"},
        {"abc", "USD", "none"},
        {"", "USD", "none"},
        {"12abc", "USD", "none"},
        {"1.2.3", "USD", "none"},
        {"NaN", "USD", "none"},
        {"\u221e", "USD", "none"},
        {"1e3", "USD", "none"},
        {"1,2", "USD", "none"},
        {"1,234,567.5", "INR", "none"},
        {"12,5", "KWD", "none"},
        {"92233720368547758.08", "USD", "none"},
        {"92233720368547758.07", "USD", "9223372036854775807"},
        {"0.5", "GBP", "50"},  // no configuration of its own: the default's (INR, en_IN)
    };
    cstest::LogCapture log;
    for (const auto& row : rows) {
        auto amount = ORVOCurrency::initWithMainCurrencyString(row.text, std::string(row.code));
        EXPECT_EQ(amount ? std::to_string(amount->fractionalCurrencyValue()) : "none", row.count)
            << row.text << " in " << row.code;
    }
    // Unreadable texts are reported by their length only.
    EXPECT_FALSE(log.anyLineContains("12abc"));
}

// Texts with more significant digits than a decimal keeps are rounded down
// from every digit they have (Python's decimal module, exact, gives the
// expected counts): a value just below a whole count stays below it.
TEST_F(CurrencyManagerTest, LongMainUnitTextsAreRoundedDownExactly) {
    const std::string nines40(40, '9');
    struct Row {
        std::string text;
        const char* code;   // USD: 100 divisions, en_US; KWD: 1000, no locale
        std::string plain;  // the text without grouping, for Python (when it has any)
    };
    const Row rows[] = {
        {"0." + nines40, "USD"},
        {"-0." + nines40, "USD"},
        {"1." + nines40, "KWD"},
        {"12.34" + std::string(40, '0') + "1", "USD"},
        {"0." + std::string(44, '0') + "1", "USD"},
        {"-0." + std::string(44, '0') + "1", "USD"},
        {"92233720368547758.07" + nines40, "USD"},
        {"-92233720368547758.08" + std::string(30, '0') + "1", "USD"},
        {"-92233720368547758.07" + nines40, "USD"},
        {"1" + std::string(44, '0'), "USD"},
        {"1,234,567.89" + nines40, "USD", "1234567.89" + nines40},
    };
    std::vector<moneytest::ReferenceCase> cases;
    for (const auto& row : rows)
        cases.push_back(
            {"floor", row.plain.empty() ? row.text : row.plain, std::string(row.code) == "USD" ? "100" : "1000"});
    const auto answers = moneytest::referenceAnswers(cases);
    ASSERT_EQ(answers.size(), cases.size());
    EXPECT_EQ(answers[0], "99");
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        auto amount = ORVOCurrency::initWithMainCurrencyString(rows[i].text, std::string(rows[i].code));
        EXPECT_EQ(amount ? std::to_string(amount->fractionalCurrencyValue()) : "none", answers[i])
            << rows[i].text << " in " << rows[i].code;
    }
}

TEST_F(CurrencyManagerTest, TheNamedTransformer) {
    const auto transformer = currencyValueTransformer()();
    ASSERT_TRUE(transformer);
    EXPECT_EQ(ValueTransformer::valueTransformerForName("ORVOCurrencyValueTransformerName"), transformer);
    EXPECT_TRUE(transformer->allowsReverseTransformation());
    struct Row {
        const char* input;  // JSON
        const char* count;  // "fail" when refused
        const char* code;   // the configuration the amount gets
    };
    const Row rows[] = {
        {R"({"currency": "USD", "amount": "1250"})", "1250", "USD"},
        {R"({"currency": "USD", "amount": " -12abc"})", "-12", "USD"},
        {R"({"currency": "EUR", "amount": 12.9})", "12", "EUR"},
        {R"({"currency": "EUR", "amount": -12.9})", "-12", "EUR"},
        {R"({"currency": "GBP", "amount": 5})", "5", "INR"},
        {R"({"currency": "USD", "amount": "9223372036854775807"})", "9223372036854775807", "USD"},
        {R"(1250)", "1250", "INR"},
        {R"("1250")", "1250", "INR"},
        {R"({"currency": "USD"})", "fail", ""},
        {R"({"amount": 5})", "fail", ""},
        {R"({"currency": 840, "amount": 5})", "fail", ""},
        {R"({"currency": "USD", "amount": [5]})", "fail", ""},
        {R"({"currency": "USD", "amount": null})", "fail", ""},
        {R"({"currency": "USD", "amount": "abc"})", "fail", ""},
        {R"({"currency": "USD", "amount": "9223372036854775808"})", "fail", ""},
        {R"({"currency": "USD", "amount": 1e19})", "fail", ""},
        {R"({"currency": "USD", "amount": 18446744073709551615})", "fail", ""},
        {R"([1250])", "fail", ""},
    };
    cstest::LogCapture log;
    for (const auto& row : rows) {
        bool success = true;
        platform::ErrorPtr error;
        const Value result = transformer->transformedValue(json(row.input), &success, &error);
        if (std::string(row.count) == "fail") {
            EXPECT_FALSE(success) << row.input;
            EXPECT_TRUE(error) << row.input;
            EXPECT_TRUE(result.isNil()) << row.input;
            continue;
        }
        auto amount = result.objectAs<ORVOCurrency>();
        ASSERT_TRUE(amount) << row.input;
        EXPECT_TRUE(success);
        EXPECT_EQ(std::to_string(amount->fractionalCurrencyValue()), row.count) << row.input;
        EXPECT_EQ(amount->currencyConfig(), manager->configForCurrency(std::string(row.code))) << row.input;
    }
    EXPECT_EQ(log.errors().size(), 10u);
    EXPECT_TRUE(log.errors().front().starts_with("Got invalid input while transforming value: "));
    // nil is no error, both ways.
    bool success = true;
    EXPECT_TRUE(transformer->transformedValue(Value(), &success, nullptr).isNil());
    EXPECT_TRUE(transformer->reverseTransformedValue(Value(), &success, nullptr).isNil());
    EXPECT_TRUE(success);
    // Reverse: the symbol text.
    auto eur = ORVOCurrency::initWithFractionalCurrencyValue(123456, manager->configForCurrency("EUR"));
    EXPECT_EQ(transformer->reverseTransformedValue(Value(eur), &success, nullptr), Value("1.234,56 \u20ac"));
    EXPECT_FALSE(transformer->reverseTransformedValue(Value("12"), &success, nullptr).hasValue());
    EXPECT_FALSE(success);
}

TEST_F(CurrencyManagerTest, TheWirePair) {
    auto payload = orvo_modelFromJSONDictionary<ORVOCurrencyPayload>(json(R"({"currency": "USD", "amount": 500})"));
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->currency, "USD");
    EXPECT_EQ(payload->amountValue, 500);
    auto amount = payload->amount();
    ASSERT_TRUE(amount);
    EXPECT_EQ(amount->fractionalCurrencyValue(), 500);
    EXPECT_EQ(amount->currencyConfig(), manager->configForCurrency("USD"));
    EXPECT_EQ(payload->amount(), amount);  // made once, then kept
    // The amount is not written to JSON.
    EXPECT_EQ(payload->orvo_JSONDictionary(), json(R"({"currency": "USD", "amount": 500})"));

    // A code without a configuration: the default one.
    auto other = orvo_modelFromJSONDictionary<ORVOCurrencyPayload>(json(R"({"currency": "GBP", "amount": -7})"));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->amount()->currencyConfig(), manager->configForCurrency("INR"));

    // Counts that are not whole 64-bit counts fail the reading.
    cstest::LogCapture log;
    for (const char* bad :
         {R"({"currency": "USD", "amount": 18446744073709551615})", R"({"currency": "USD", "amount": 1e19})",
          R"({"currency": "USD", "amount": 2.5})", R"({"currency": "USD", "amount": "500"})"}) {
        EXPECT_FALSE(orvo_modelFromJSONDictionary<ORVOCurrencyPayload>(json(bad))) << bad;
    }

    // The two initialisers.
    auto given = ORVOCurrency::initWithFractionalCurrencyValue(42, manager->configForCurrency("EUR"));
    auto withAmount = ORVOCurrencyPayload::initWithCurrencyType(std::string("USD"), given);
    EXPECT_EQ(withAmount->amountValue, 42);
    EXPECT_EQ(withAmount->currency, "USD");
    EXPECT_EQ(withAmount->amount(), given);
    auto withValue = ORVOCurrencyPayload::initWithCurrencyType(std::string("KWD"), std::int64_t{42});
    EXPECT_EQ(withValue->amount()->currencyConfig(), manager->configForCurrency("KWD"));
    EXPECT_EQ(withValue->amount()->fractionalCurrencyValue(), 42);
}

TEST_F(CurrencyManagerTest, ASecondSetUpReplacesTheSharedInstanceAndItsRegistration) {
    auto second = ORVOCurrencyConfigManager::setupSharedInstanceWithCollectionsManager(
        collections, fixture.backgroundMOC, fixture.userStore);
    ASSERT_TRUE(second);
    EXPECT_NE(second, manager);
    EXPECT_EQ(ORVOCurrencyConfigManager::sharedManager(), second);
    EXPECT_EQ(cachedCodes(*second), cachedCodes(*manager));
    fixture.drain(collections);
    ASSERT_EQ(collections->arrayOfCollectionIDInfo().size(), 1u);
    // Later changes reach the manager set up last.
    history->add("GBP", R"({"currencyCode": "GBP", "displaySymbol": "\u00a3", "divisionsInUnit": 100})");
    fixture.userStore->setAppConfig(appConfig("INR", history->versionAt(history->diffs.size())));
    fixture.drain(collections);
    EXPECT_EQ(second->symbolForCurrencyCode("GBP"), "\u00a3");
    EXPECT_EQ(manager->symbolForCurrencyCode("GBP"), std::nullopt);
}

TEST_F(CurrencyManagerTest, ReadersOnOtherThreadsSeeWholeMaps) {
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // Every map a reader sees is one the manager published whole:
                // USD is in all of them, and the map never changes under it.
                const auto map = manager->currencyConfigsPerItemID();
                const std::size_t size = map->size();
                if (!map->count("USD") || !manager->configForCurrency("USD")) ++torn;
                if (map->size() != size) ++torn;
                (void)ORVOCurrency::initWithFractionalCurrencyValue(1, std::optional<std::string>("X"))
                    ->getAmountWithSymbol();
            }
        });
    }
    for (int round = 0; round < 10; ++round) {
        history->add("C" + std::to_string(round), R"({"currencyCode": "C", "divisionsInUnit": 10})");
        fixture.userStore->setAppConfig(appConfig("INR", history->versionAt(history->diffs.size())));
        fixture.drain(collections);
    }
    stop = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(manager->currencyConfigsPerItemID()->size(), 14u);
}

}  // namespace money_config_manager_test
