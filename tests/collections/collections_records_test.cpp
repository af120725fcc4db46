// The collections service's wire records read from JSON written by hand and
// written as the server expects them.
#include <gtest/gtest.h>

#include "collections/sync/ORVOCollectionsRecords.h"
#include "foundation/NamedValueTransformers.h"
#include "foundation/ORVOJSONAdapter.h"
#include "platform/core/JSON.h"
#include "support/LogCapture.h"

namespace platform {
// Values print as their description in failure messages.
void PrintTo(const Value& v, std::ostream* os) { *os << v.description(); }
}  // namespace platform

namespace collections_records_test {

using platform::Value;

namespace {

// A parse error marks the test as failed but doesn't stop it; the value is still returned, so
// callers go on with whatever parse gave.
Value json(const std::string& text) {
    platform::ErrorPtr error;
    Value v = platform::json::parse(text, {}, &error);
    EXPECT_FALSE(error) << text;
    return v;
}

// For records that have to read without an error. EXPECT can't end the calling test, so the
// pointer may still be null after a failure and a caller has to check it before use.
template <class M>
std::shared_ptr<M> read(const std::string& text) {
    platform::ErrorPtr error;
    auto model = ORVOJSONAdapter::modelOfClass<M>(json(text), &error);
    EXPECT_FALSE(error) << text << ": " << (error ? error->localizedDescription() : "");
    return model;
}

Value written(const ORVOModel& model) {
    platform::ErrorPtr error;
    Value v = ORVOJSONAdapter::JSONDictionaryFromModel(model, &error);
    EXPECT_FALSE(error) << (error ? error->localizedDescription() : "");
    return v;
}

// A data object that the adapter cannot write: its JSON-text property holds
// no object.
class UnwritableData : public ORVOModel {
public:
    ORVO_MODEL(UnwritableData)
    platform::Value blob = platform::Value("not an object");
};

// A data object that does write, the counterpart of the one above, with one optional text and one
// plain number.
class SmallData : public ORVOModel {
public:
    ORVO_MODEL(SmallData)
    std::optional<std::string> color;
    long long size = 0;
};

}  // namespace

// The transformer makes JSON text of an object on writing. Given the string that blob holds, it
// fails, and that is the error the set-item test looks for in the log.
ORVO_MODEL_PROPERTIES(UnwritableData,
                      property("blob", &UnwritableData::blob).transformer(ORVOEscapedJSONStringTransfomerName))
ORVO_MODEL_PROPERTIES(SmallData, property("color", &SmallData::color), property("size", &SmallData::size))

TEST(CollectionsRecords, CompletionMessagePrefersNumPacketsAndReadsNumbersFromText) {
    struct Case {
        const char* json;
        std::optional<double> numPackets;
        long long value;
    } cases[] = {
        {R"({"collectionID":"c","collectionVersion":"v","numItems":5})", 5, 5},
        {R"({"numPackets":3,"numItems":5})", 3, 3},
        {R"({"numPackets":"7"})", 7, 7},
        {R"({"numItems":"12"})", 12, 12},
        {R"({"numPackets":0,"numItems":9})", 0, 0},
        {R"({"collectionID":"c"})", std::nullopt, 0},
    };
    // Presence decides, not size: with numPackets 0 and numItems 9 the count is 0. numItems is
    // used only where numPackets is missing, as in the first case, which gives 5. Numbers sent as
    // text count too, so "12" gives 12.
    for (const auto& c : cases) {
        auto m = read<ORVOCollectionsCompletionMessage>(c.json);
        ASSERT_TRUE(m) << c.json;
        EXPECT_EQ(m->numPackets, c.numPackets) << c.json;
        EXPECT_EQ(m->numPacketsValue(), c.value) << c.json;
    }
    auto m = read<ORVOCollectionsCompletionMessage>(R"({"collectionID":"c","collectionVersion":"v","numItems":5})");
    EXPECT_EQ(m->collectionID, "c");
    EXPECT_EQ(m->collectionVersion, "v");
}

TEST(CollectionsRecords, DiffCarriesItsChangeWithDataAsText) {
    auto diff = read<ORVOCollectionItemDiff>(R"({"collectionID":"theme","currentVersion":"20240101000000_000002",
        "previousVersion":"20240101000000_000001","change":{"itemID":42,"createdAt":"20240101000000_000001",
        "updatedAt":"20240101000000_000002","isDeleted":true,"data":"{\"color\":\"red\"}"}})");
    ASSERT_TRUE(diff);
    EXPECT_EQ(diff->collectionID, "theme");
    EXPECT_EQ(diff->currentVersion, "20240101000000_000002");
    EXPECT_EQ(diff->previousVersion, "20240101000000_000001");
    ASSERT_TRUE(diff->change);
    EXPECT_EQ(diff->change->itemID, "42");  // a number becomes its text
    EXPECT_EQ(diff->change->createdAt, "20240101000000_000001");
    EXPECT_EQ(diff->change->updatedAt, "20240101000000_000002");
    EXPECT_TRUE(diff->change->isDeleted);
    // In this record the data stays the text that was sent; ORVOJSONCollectionItem, in the next
    // test, parses it.
    EXPECT_EQ(diff->change->data, R"({"color":"red"})");

    // A diff with only its collection ID reads without an error, so code that uses a diff has to
    // check change before following it.
    auto bare = read<ORVOCollectionItemDiff>(R"({"collectionID":"theme"})");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->change);
}

TEST(CollectionsRecords, ItemKindsReadTheirData) {
    // The class asked for decides how the data key is read: as text parsed into a dictionary here,
    // as a boolean and as plain text further down.
    auto json = read<ORVOJSONCollectionItem>(R"({"itemID":"a","data":"{\"n\":1,\"s\":\"x\"}"})");
    ASSERT_TRUE(json);
    EXPECT_EQ(json->data, Value(platform::Dictionary{{"n", Value(1)}, {"s", Value("x")}}));
    EXPECT_FALSE(json->isDeleted);
    // Written back, the data is JSON text again.
    Value back = written(*json);
    ASSERT_TRUE(back["data"].isString());
    EXPECT_EQ(platform::json::parse(back["data"].stringRef()), json->data);

    auto flag = read<ORVOBooleanCollectionItem>(R"({"itemID":"b","data":true})");
    ASSERT_TRUE(flag);
    EXPECT_TRUE(flag->data);
    // This text isn't valid JSON and has to come through unchanged, which a class that parses its
    // data couldn't do.
    auto text = read<ORVOStringCollectionItem>(R"({"itemID":"c","data":"not json"})");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->data, "not json");
}

TEST(CollectionsRecords, DumpAndLatestItemsReadArraysAlsoGivenAsText) {
    auto dump = read<ORVOCollectionsDump>(R"({"dumpVersion":"3","collectionID":"c","collectionVersion":"v2",
        "previousVersion":"v1","changes":[{"itemID":"a","updatedAt":"v1","data":"{\"k\":1}"},
        {"itemID":"b","updatedAt":"v2","isDeleted":true,"data":"{}"}]})");
    ASSERT_TRUE(dump);
    EXPECT_EQ(dump->dumpVersion, "3");
    EXPECT_EQ(dump->collectionVersion, "v2");
    EXPECT_EQ(dump->previousVersion, "v1");
    ASSERT_EQ(dump->changes.size(), 2u);
    EXPECT_EQ(dump->changes[0]->data, Value(platform::Dictionary{{"k", Value(1)}}));
    EXPECT_TRUE(dump->changes[1]->isDeleted);

    // Here the array itself is text, so there are three layers. The first parse gives items as the
    // text [{"itemID":"x","data":"{\"z\":true}"}], the second gives data as the text {"z":true},
    // and the third makes it the dictionary checked below.
    auto page = read<ORVOGetLatestCollectionItemsResponsePayload>(
        R"({"items":"[{\"itemID\":\"x\",\"data\":\"{\\\"z\\\":true}\"}]"})");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->items.size(), 1u);
    EXPECT_EQ(page->items[0]->itemID, "x");
    EXPECT_EQ(page->items[0]->data, Value(platform::Dictionary{{"z", Value(true)}}));
}

TEST(CollectionsRecords, RequestPayloadsWriteWhatTheServiceReads) {
    // The records share their base class, so one table can hold them all; the expected text is
    // parsed and compared as a value.
    struct Case {
        std::shared_ptr<ORVOModel> model;
        const char* expected;
    } cases[] = {
        {std::make_shared<ORVOGetCollectionRequestPayload>("c", "20240101000000_000001", false),
         R"({"collectionVersion":"20240101000000_000001","includeDeletedItems":false,"skipGateWayCache":true})"},
        // No version: neither the version nor the collection ID is written.
        {std::make_shared<ORVOGetCollectionRequestPayload>("c", std::nullopt, true),
         R"({"includeDeletedItems":true,"skipGateWayCache":true})"},
        {std::make_shared<ORVOGetLatestCollectionRequestPayload>("c", 20), R"({"collectionID":"c","count":20})"},
        {std::make_shared<ORVOGetLatestCollectionRequestPayload>("c", 20, "v9"),
         R"({"collectionID":"c","count":20,"tillVersion":"v9"})"},
        {std::make_shared<ORVOGetCollectionItemRequestPayload>("c", "i"), R"({"collectionID":"c","itemID":"i"})"},
        {std::make_shared<ORVOSetMultipleCollectionItemsRequest>("c", json(R"({"i":{"a":[1,2]}})")),
         R"({"collectionID":"c","items":{"i":{"a":[1,2]}}})"},
        {std::make_shared<ORVOSubscribeRequest>("c"), R"({"collectionID":"c"})"},
        {std::make_shared<ORVOUnSubscribeRequest>("c"), R"({"collectionID":"c"})"},
        // Missing values: the records without nil leave them out, the
        // subscription records (plain models) write them as null.
        {std::make_shared<ORVOGetLatestCollectionRequestPayload>(std::nullopt, 0), R"({"count":0})"},
        {std::make_shared<ORVOGetCollectionItemRequestPayload>(std::nullopt, std::nullopt), "{}"},
        {std::make_shared<ORVOSetMultipleCollectionItemsRequest>(std::nullopt, Value()), "{}"},
        {std::make_shared<ORVOSubscribeRequest>(std::nullopt), R"({"collectionID":null})"},
        {std::make_shared<ORVOUnSubscribeRequest>(std::nullopt), R"({"collectionID":null})"},
    };
    // A count of 0 is a value like any other and is written, while the missing ID next to it is
    // left out.
    for (const auto& c : cases) EXPECT_EQ(written(*c.model), json(c.expected)) << c.expected;
}

TEST(CollectionsRecords, SetItemWritesDataAsTextAndOnlyTwoKeys) {
    auto data = std::make_shared<SmallData>();
    data->color = "red";
    data->size = 3;
    ORVOSetCollectionItemRequest request("c", "i", data);
    Value out = written(request);
    // The collection ID "c" is not one of the two keys. The client puts it in front of the @ in
    // "to" instead, as the item write in the wire test shows.
    EXPECT_EQ(out.count(), 2u);
    EXPECT_EQ(out["itemID"], Value("i"));
    ASSERT_TRUE(out["data"].isString());  // JSON text, not a nested object
    EXPECT_EQ(platform::json::parse(out["data"].stringRef()), json(R"({"color":"red","size":3})"));

    // The capture starts before the record is built, so it sees the line whether it comes on
    // building or on writing.
    cstest::LogCapture log;
    ORVOSetCollectionItemRequest refused("c", "i", std::make_shared<UnwritableData>());
    // Data that can't be written costs only its own key. written() expects no error either, so the
    // log line is the one sign checked here that something went wrong.
    EXPECT_EQ(written(refused), json(R"({"itemID":"i"})"));
    // The line names the error, never the data that failed.
    EXPECT_TRUE(log.hasMessage(
        "ERROR", "Given dataObject parsing to JSON failed: Error Domain=ORVOValueTransformerErrorDomain Code=1"));
    EXPECT_FALSE(log.anyLineContains("not an object"));
}

// What missing and ill-typed fields do when a server's record is read.
TEST(CollectionsRecords, MissingAndIllTypedFieldsOfReadRecords) {
    cstest::LogCapture log;
    // Where reads is false the record as a whole is refused, and itemID and isDeleted aren't
    // looked at.
    struct Case {
        const char* json;
        bool reads;
        std::optional<std::string> itemID;
        bool isDeleted;
    } cases[] = {
        {R"({"collectionID":"c","change":{"itemID":7,"isDeleted":"TRUE"}})", true, "7", true},
        {R"({"collectionID":"c","change":{"itemID":"a","isDeleted":1}})", true, "a", true},
        {R"({"collectionID":"c","change":{"itemID":"a","isDeleted":"maybe"}})", true, "a", false},
        {R"({"collectionID":"c","change":{"itemID":"a","isDeleted":null}})", true, "a", false},
        {R"({"collectionID":"c","change":{}})", true, std::nullopt, false},
        {R"({"collectionID":"c","change":null})", true, std::nullopt, false},
        {R"({"collectionID":"c","change":"text"})", false, std::nullopt, false},
        {R"({"collectionID":"c","change":{"itemID":{"a":1}}})", false, std::nullopt, false},
        {R"({"collectionID":"c","change":{"itemID":"a","data":{"k":1}}})", false, std::nullopt, false},
        {R"({"collectionID":["c"]})", false, std::nullopt, false},
    };
    // How a bad field counts depends on its place and kind. The isDeleted text "maybe" falls back
    // to false and the record still reads; an object as itemID or data inside change, or an array
    // as collectionID, makes the whole diff fail. null reads like a missing key in both places
    // tried, isDeleted and change.
    for (const auto& c : cases) {
        platform::ErrorPtr error;
        auto diff = ORVOJSONAdapter::modelOfClass<ORVOCollectionItemDiff>(json(c.json), &error);
        ASSERT_EQ(static_cast<bool>(diff), c.reads) << c.json;
        // Model and error exclude each other: a refused record gives an error and no model, while
        // a record that reads gives no error even where isDeleted fell back to false.
        EXPECT_EQ(static_cast<bool>(error), !c.reads) << c.json;
        if (!diff) continue;
        EXPECT_EQ(diff->collectionID, "c") << c.json;
        EXPECT_EQ(diff->currentVersion, std::nullopt) << c.json;
        EXPECT_EQ(diff->change ? diff->change->itemID : std::nullopt, c.itemID) << c.json;
        EXPECT_EQ(diff->change && diff->change->isDeleted, c.isDeleted) << c.json;
    }

    // A completion message whose count holds no number counts none.
    auto m = read<ORVOCollectionsCompletionMessage>(R"({"numPackets":"many","numItems":4})");
    ASSERT_TRUE(m);
    // "many" gives 0, not the 4 of numItems: the numPackets key is present, so numItems doesn't
    // step in.
    EXPECT_EQ(m->numPacketsValue(), 0);
}

}  // namespace collections_records_test
