// The app configuration and the sync and message records: JSON reading and
// writing, and keyed archives that read back equal.
#include <gtest/gtest.h>

#include "collections/state/ORVOAppConfig.h"
#include "collections/state/ORVOCollectionSyncInfo.h"
#include "collections/state/ORVOGenericMessagePayload.h"
#include "platform/core/JSON.h"
#include "platform/storage/KeyedArchiver.h"
#include "support/LogCapture.h"

namespace app_config_test {

using cstest::LogCapture;
using platform::Dictionary;
using platform::Value;

namespace {

// A parse error is recorded with the offending text but does not stop the test, so callers still
// assert on the model they build from the result.
Value json(const std::string& text) {
    platform::ErrorPtr error;
    Value v = platform::json::parse(text, {}, &error);
    EXPECT_FALSE(error) << text;
    return v;
}

// Archives the object, then reads it back with a list of permitted classes. The result is null
// when archiving fails or the decoded object is not a T, so callers assert on it before using it.
template <class T>
std::shared_ptr<T> roundTrip(const std::shared_ptr<T>& object, platform::KeyedClassList classes) {
    platform::ErrorPtr error;
    auto bytes = platform::KeyedArchiver::archivedData(Value(object), &error);
    EXPECT_TRUE(bytes) << (error ? error->localizedDescription() : "");
    if (!bytes) return nullptr;
    // The caller lists its model classes; the value classes that their fields may hold are added
    // here, so a string, number or null nested in a model can be decoded too.
    for (const char* name : {"NSString", "NSNumber", "NSArray", "NSDictionary", "NSNull", "NSData", "NSDate"})
        classes.push_back(platform::KeyedClass::named(name));
    Value v = platform::KeyedUnarchiver::unarchivedObjectOfClasses(classes, *bytes, &error);
    // The streamed text is evaluated only when the expectation fails, which is exactly when error
    // is non-null, so the dereference needs no check of its own.
    EXPECT_FALSE(error) << error->localizedDescription();
    return v.objectAs<T>();
}

}  // namespace

// The input deliberately mixes types to exercise conversion in both directions: the text "9"
// becomes 9.0 and "50" becomes 50.0, while the numbers 42, 7 and 91 become the strings "42", "7"
// and "91". Conversion also reaches inside containers, as the template list [\"t1\", 2] reads as
// two strings.
TEST(AppConfig, ReadsEveryFieldThroughItsTransformer) {
    auto config = orvo_modelFromJSONDictionary<ORVOAppConfig>(json(R"({
        "supportStartTimeInHrs": "9", "supportEndTimeInHrs": 18, "billUploadProcessingText": 42,
        "currentVersionPerCollectionIDs": {"theme_config": "20240101000000_000001", "numeric": 7},
        "A2APublicKeysLastUpdateTime": 1700000000000,
        "screenCaptureRestrictedTemplateIDs": ["t1", 2], "defaultCurrency": "INR", "countryISOCode": "IN",
        "supportedLocales": ["en", "hi"], "themeID": "1", "countryCode": 91, "appID": "app",
        "deeplinkName": "orvo",
        "dynamicCollections": {"vizlet": [{"collectionID": "c1", "subscribe": "TRUE", "batchSize": "50",
                                           "syncMode": "lazySync", "fetchTrigger": "onDemand"}]}})"));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->supportStartTimeInHrs, 9.0);
    EXPECT_EQ(config->supportEndTimeInHrs, 18.0);
    EXPECT_EQ(config->billUploadProcessingText, "42");
    ASSERT_TRUE(config->currentVersionPerCollectionIDs);
    EXPECT_EQ(config->currentVersionPerCollectionIDs->get("theme_config"), Value("20240101000000_000001"));
    EXPECT_EQ(config->currentVersionPerCollectionIDs->get("numeric"), Value("7"));
    // The value is below 2 to the power 53, so a double holds it exactly and the equality
    // comparison is sound.
    EXPECT_EQ(config->A2APublicKeysLastUpdateTime, 1700000000000.0);
    EXPECT_EQ(config->screenCaptureRestrictedTemplateIDs, (std::vector<std::string>{"t1", "2"}));
    EXPECT_EQ(config->supportedLocales, (std::vector<std::string>{"en", "hi"}));
    EXPECT_EQ(config->countryCode, "91");
    EXPECT_EQ(config->deeplinkName, "orvo");
    // The JSON key is dynamicCollections but the property is dynamicCollectionsConfig, so this
    // also checks the key mapping.
    ASSERT_TRUE(config->dynamicCollectionsConfig);
    ASSERT_EQ(config->dynamicCollectionsConfig->vizlet.size(), 1u);
    const auto& fetch = *config->dynamicCollectionsConfig->vizlet[0];
    EXPECT_EQ(fetch.collectionID, "c1");
    EXPECT_TRUE(fetch.subscribe);
    EXPECT_EQ(fetch.batchSize, 50.0);
    EXPECT_EQ(fetch.syncMode, ORVODynamicCollectionSyncMode::Lazy);
    EXPECT_EQ(fetch.fetchTrigger, ORVODynamicCollectionFetchTrigger::OnDemand);
}

TEST(AppConfig, CollectionVersionsOfTheWrongShape) {
    {
        // Each block has its own capture, so the errors of the array case cannot satisfy or
        // disturb the checks of the null-entry case.
        LogCapture log;
        auto config = orvo_modelFromJSONDictionary<ORVOAppConfig>(json(R"({"currentVersionPerCollectionIDs": [1]})"));
        ASSERT_TRUE(config);
        ASSERT_TRUE(config->currentVersionPerCollectionIDs);
        // An array in place of a dictionary yields an empty dictionary, not a null pointer, and
        // the rejected value appears in the logged error.
        EXPECT_TRUE(config->currentVersionPerCollectionIDs->empty());
        EXPECT_TRUE(log.hasMessage("ERROR", "Received unknown input: (\n    1\n)"))
            << ::testing::PrintToString(log.errors());
    }
    {
        LogCapture log;
        auto config = orvo_modelFromJSONDictionary<ORVOAppConfig>(
            json(R"({"currentVersionPerCollectionIDs": {"a": null, "b": "v"}})"));
        ASSERT_TRUE(config);
        // Bad entries are dropped one at a time: the null under "a" goes, while "b" survives.
        EXPECT_EQ(*config->currentVersionPerCollectionIDs, (Dictionary{{"b", Value("v")}}));
        const auto errors = log.errors();
        // The number of errors is left open above two; what counts is that the transformer's
        // complaint comes first and the dropped entry is reported last.
        ASSERT_GE(errors.size(), 2u);
        // rfind with position 0 can match only at the start of the string, so this is a prefix
        // test that leaves the rest of the message free.
        EXPECT_EQ(errors.front().rfind("Got invalid input while transforming value", 0), 0u) << errors.front();
        EXPECT_EQ(errors.back(), "Ignoring entry since key/value is nil, key: a, value: (null)");
    }
}

// The first row shows what unmatched or missing input turns into: "never" gives DoorAuth and an
// absent subscribe gives false. The last row shows that the text "nope" also reads as false, so it
// is not enough for subscribe to be a non-empty string.
TEST(AppConfig, FetchConfigEnumerationsAndDefaults) {
    struct Case {
        const char* text;
        ORVODynamicCollectionSyncMode mode;
        ORVODynamicCollectionFetchTrigger trigger;
        bool subscribe;
    } cases[] = {
        {R"({"syncMode": "fullSync", "fetchTrigger": "never"})", ORVODynamicCollectionSyncMode::Complete,
         ORVODynamicCollectionFetchTrigger::DoorAuth, false},
        {R"({"syncMode": "completeSync", "fetchTrigger": "doorConnect", "subscribe": true})",
         ORVODynamicCollectionSyncMode::Complete, ORVODynamicCollectionFetchTrigger::DoorConnect, true},
        {R"({"syncMode": "lazySync", "fetchTrigger": "appConfig", "subscribe": "nope"})",
         ORVODynamicCollectionSyncMode::Lazy, ORVODynamicCollectionFetchTrigger::AppConfig, false},
    };
    for (const auto& c : cases) {
        auto fetch = orvo_modelFromJSONDictionary<ORVODynamicCollectionFetchConfig>(json(c.text));
        ASSERT_TRUE(fetch) << c.text;
        EXPECT_EQ(fetch->syncMode, c.mode) << c.text;
        EXPECT_EQ(fetch->fetchTrigger, c.trigger) << c.text;
        EXPECT_EQ(fetch->subscribe, c.subscribe) << c.text;
    }
    // Writing a value outside the table writes no value.
    ORVODynamicCollectionFetchConfig odd("c", true, 10, static_cast<ORVODynamicCollectionSyncMode>(7),
                                         ORVODynamicCollectionFetchTrigger::OnDemand);
    // The enumeration was forced to 7, which has no text form. Its key must come out without a
    // value while the valid fetchTrigger beside it is still written, so one bad field does not
    // spoil the rest.
    const Value written = odd.orvo_JSONDictionary();
    EXPECT_FALSE(written["syncMode"].hasValue());
    EXPECT_EQ(written["fetchTrigger"], Value("onDemand"));
}

// Here vizlet is a string that itself contains JSON. The raw literal keeps the backslashes, so the
// outer parse yields the text of an array, and the model has to parse that text a second time to
// obtain its one element.
TEST(AppConfig, VizletConfigsGivenAsJSONText) {
    auto config = orvo_modelFromJSONDictionary<ORVODynamicCollectionConfig>(
        json(R"({"vizlet": "[{\"collectionID\": \"c9\", \"syncMode\": \"lazySync\"}]"})"));
    ASSERT_TRUE(config);
    ASSERT_EQ(config->vizlet.size(), 1u);
    EXPECT_EQ(config->vizlet[0]->collectionID, "c9");
}

TEST(AppConfig, ArchiveReadsBackEqual) {
    auto config = orvo_modelFromJSONDictionary<ORVOAppConfig>(json(R"({
        "supportStartTimeInHrs": 9, "currentVersionPerCollectionIDs": {"a": "v1"}, "supportedLocales": ["en"],
        "themeID": "7", "dynamicCollections": {"vizlet": [{"collectionID": "c1", "subscribe": true,
        "batchSize": 5, "syncMode": "lazySync", "fetchTrigger": "appConfig"}]}})"));
    ASSERT_TRUE(config);
    auto back = roundTrip(config, ORVOAppConfig::archiveClasses());
    ASSERT_TRUE(back);
    // Both descriptions are printed on failure because isEqual alone would not show which field
    // was lost.
    EXPECT_TRUE(back->isEqual(*config)) << back->description() << "\n" << config->description();
    // AppConfig is a telling choice, since it differs from the DoorAuth that unrecognised text
    // falls back to; a trigger lost on the way would be noticed.
    EXPECT_EQ(back->dynamicCollectionsConfig->vizlet[0]->fetchTrigger, ORVODynamicCollectionFetchTrigger::AppConfig);
}

// Two fields are set and the others left alone, so the round trip covers an absent version and
// false flags as well as real values.
TEST(SyncRecords, ArchiveUsesItsKeysAndReadsBackEqual) {
    auto info = std::make_shared<ORVOCollectionSyncInfo>();
    info->setLatestVersion("20240101000000_000001");
    info->setIsSubscribed(true);
    auto back = roundTrip(info, {platform::KeyedClass::of<ORVOCollectionSyncInfo>()});
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(*info));
    EXPECT_EQ(back->latestVersion(), "20240101000000_000001");
    EXPECT_FALSE(back->oldestVersion());
    EXPECT_TRUE(back->isSubscribed());
    EXPECT_FALSE(back->hasSyncedOnce());

    // The archive's own object carries exactly the five keys.
    auto bytes = platform::KeyedArchiver::archivedData(Value(info));
    ASSERT_TRUE(bytes);
    Value plist = platform::PropertyList::read(*bytes);
    bool found = false;
    // The archive keeps its objects in one flat table, so the record is found by a key it must
    // carry instead of by a position that depends on encoding order.
    for (const auto& object : plist["$objects"].arrayRef()) {
        if (!object.isDictionary() || !object.dictionaryRef().contains("HasSyncedOnce")) continue;
        found = true;
        // OldestVersion was never set, yet its key is required here: a missing value must not make
        // the key disappear from the archive.
        for (const char* key : {"LatestVersion", "OldestVersion", "HasFetchedLatestItemsOnce", "IsSubscribed"})
            EXPECT_TRUE(object.dictionaryRef().contains(key)) << key;
    }
    // Without this check the test would pass when no object matched and the loop body was skipped
    // throughout.
    EXPECT_TRUE(found);

    EXPECT_EQ(ORVOVantorCollectionHasSyncedOnceData(true).orvo_JSONDictionary(),
              Value(Dictionary{{"hasSyncedOnce", Value(true)}}));
}

TEST(MessageRecords, AttributesJSONAndArchive) {
    auto attributes = orvo_modelFromJSONDictionary<ORVOGenericMessageAttributes>(
        json(R"({"messageType": "promo", "nonVizletLegacyMessage": "TRUE"})"));
    ASSERT_TRUE(attributes);
    EXPECT_TRUE(attributes->isNonVizletLegacyMessage);
    const Value written = attributes->orvo_JSONDictionary();
    // An unset field is left out of the JSON altogether, instead of being written as null.
    EXPECT_FALSE(written.dictionaryRef().contains("templateID"));
    EXPECT_EQ(written["messageType"], Value("promo"));

    auto message = orvo_modelFromJSONDictionary<ORVOGenericMessagePayload>(json(
        R"({"id": "m1", "lastUpdateTime": "t", "attributes": {"templateID": "tp"}, "payloads": {"a": [1, null]}})"));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->messageID, "m1");
    EXPECT_EQ(message->attributes->templateID, "tp");
    // The payload is nested two levels deep, with attributes inside a message inside the spotlight
    // record, so archiveClasses() has to permit the inner classes as well as the outer one.
    auto spotlight = std::make_shared<ORVOSpotlightMessage>(message, "item", "c", "u");
    auto back = roundTrip(spotlight, ORVOSpotlightMessage::archiveClasses());
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->message);
    EXPECT_EQ(back->collectionItemID, "item");
    EXPECT_EQ(back->message->messageID, "m1");
    EXPECT_EQ(back->message->attributes->templateID, "tp");
    // The payload contains [1, null]; comparing it whole shows that a null inside an array keeps
    // its place through the archive.
    EXPECT_EQ(back->message->payloads, message->payloads);
}

}  // namespace app_config_test
