// The data generator: both forms from stored templates, failures and their
// lines, the default retry, state and key-value carry-over, model objects,
// and the asynchronous pipeline.
#include <gtest/gtest.h>

#include <future>

#include "collections/state/ORVOKVStoreHelper.h"
#include "foundation/ORVOModel.h"
#include "foundation/ORVOPayloads.h"
#include "foundation/ValueTransformer.h"
#include "support/LogCapture.h"
#include "support/TemplateStoreSupport.h"
#include "support/VizletTestSupport.h"
#include "vizlets/data/ORVOVizletDataGenerator.h"
#include "vizlets/data/ORVOVizletTemplateStore.h"

namespace data_generator_test {

using cstest::LogCapture;
using platform::Value;
using vizlettest::storeTemplate;
using vizlettest::templateItemData;

namespace {

// A model that does not write back: its card number fails the reverse
// transformer, whose error carries the failed value.
struct CardModel : ORVOModel {
    ORVO_MODEL(CardModel)
    std::optional<std::string> number;
};
// Reading keeps the value as it is, while the reverse direction hands every value to the
// invalid-value handler. A CardModel can therefore hold a number but cannot be turned back into
// JSON.
ORVO_MODEL_PROPERTIES(
    CardModel, property("number", &CardModel::number)
                   .transformer(ValueTransformer::make([](const Value& v, bool*, platform::ErrorPtr*) { return v; },
                                                       [](const Value& v, bool* ok, platform::ErrorPtr* e) {
                                                           return ValueTransformer::orvo_handleInvalidValue(v, ok, e);
                                                       })))

struct WithTestBundle {
    // As a base class of the fixture, this constructor runs before the fixture's own members are
    // built, so the test bundle is already in use when f is constructed.
    WithTestBundle() { vizlettest::useTestBundle(); }
};

// The object passed to the generator must supply version and label. Only state "a" shows the
// label; "b" has fixed text, so a test can tell which state was read.
const char* const kStateTemplate =
    R"({"version":"<%= version %>","defaultState":"a","states":{"a":{"title":{"label":"<%= label %>"}},"b":{"title":{"label":"B"}}}})";

class DataGeneratorTest : public ::testing::Test, private WithTestBundle {
protected:
    void SetUp() override {
        // Built anew for each test over the fixture's own stores, so templates stored below are
        // visible to the generator.
        generator = std::make_shared<ORVOVizletDataGenerator>(f.backgroundMOC, f.userStore);
        storeTemplate(f, ORVOTemplateCollectionID, "legacy",
                      templateItemData("legacy", R"({"title": {"label": "Hi"}})"));
        storeTemplate(f, ORVOTemplateCollectionIDV2, "states", templateItemData("states", kStateTemplate));
        storeTemplate(f, ORVOTemplateCollectionID, "empty", templateItemData("empty", ""));
    }
    // The helper is shared by the whole process and one test points it at this fixture's user
    // store. Resetting it here, while f still exists, keeps that store from reaching the next
    // test.
    void TearDown() override { ORVOKVStoreHelper::reset(); }

    // Turns the callback form into a blocking call. The callback writes to a local promise, so
    // get() must wait for it before the function returns; a callback that never comes would hang
    // the test.
    ORVOVizletDataPtr asyncGenerate(const std::string& id, const Value& object, const Value& kv = {}) {
        std::promise<ORVOVizletDataPtr> result;
        generator->generateDataForTemplateID(id, object, kv, [&](ORVOVizletDataPtr d) { result.set_value(d); });
        return result.get_future().get();
    }

    static Value object(const std::string& json) { return platform::json::parse(json); }

    synctest::SyncFixture f;
    std::shared_ptr<ORVOVizletDataGenerator> generator;
};

}  // namespace

TEST_F(DataGeneratorTest, LegacyAndStateForms) {
    auto legacy = generator->generateDataForTemplateID("legacy", Value(), Value());
    ASSERT_TRUE(legacy);
    EXPECT_FALSE(legacy->version());
    EXPECT_EQ(legacy->parsedElementsData()->at("title")->label, "Hi");
    // A null key-value argument comes back as an empty dictionary, not as null.
    EXPECT_EQ(legacy->kvStore(), Value(platform::Dictionary()));

    auto states = generator->generateDataForTemplateID("states", object(R"({"version":"v2","label":"L"})"), Value());
    ASSERT_TRUE(states);
    EXPECT_EQ(states->parsedElementsData()->at("title")->label, "L");

    LogCapture logs;
    // The template renders to well-formed JSON here; the version "v3" alone makes the result null,
    // as the same call with "v2" succeeds above.
    EXPECT_FALSE(generator->generateDataForTemplateID("states", object(R"({"version":"v3","label":"L"})"), Value()));
    // The size is that of the rendered text: with "v3" and "L" filled in, the state template comes
    // to 102 bytes. The log gives the length in place of the content.
    EXPECT_TRUE(logs.hasMessage(
        "ERROR", "was not able to generate data for template id : states templateDataString <102 bytes>"));
    // Cleared so that the next check sees only the asynchronous call, which rejects the same
    // version without logging an error.
    logs.clear();
    EXPECT_FALSE(asyncGenerate("states", object(R"({"version":"v3","label":"L"})")));
    EXPECT_TRUE(logs.errors().empty());
    // The asynchronous pipeline builds the state form only.
    EXPECT_FALSE(asyncGenerate("legacy", Value()));
    // An upper-case "V2" is accepted just as "v2" is.
    auto asyncStates = asyncGenerate("states", object(R"({"version":"V2","label":"A"})"));
    ASSERT_TRUE(asyncStates);
    EXPECT_EQ(asyncStates->parsedElementsData()->at("title")->label, "A");
}

TEST_F(DataGeneratorTest, ProducedTextEdges) {
    struct Case {
        const char* name;
        const char* dataTemplate;
        bool reads;
    } cases[] = {
        {"line break between tokens", "{\n\"title\": {\"label\": \"x\"}}", false},
        {"line break inside a string", "{\"title\": {\"label\": \"two\nlines\"}}", true},
        {"tab inside a string", "{\"title\": {\"label\": \"a\tb\"}}", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The template text is passed in directly, so "inline" needs no stored template. Raw line
        // breaks and tabs are accepted within a string, though strict JSON forbids them there,
        // while a line break between tokens makes the text unreadable.
        auto data = generator->generateDataForTemplateIDTemplateDataString("inline", std::string(c.dataTemplate),
                                                                           Value(), Value());
        EXPECT_EQ(static_cast<bool>(data), c.reads);
    }
    auto data = generator->generateDataForTemplateIDTemplateDataString(
        "inline", std::string("{\"t\": {\"label\": \"two\nlines\"}}"), Value(), Value());
    ASSERT_TRUE(data);
    EXPECT_EQ(data->parsedElementsData()->at("t")->label, "two\nlines");

    LogCapture logs;
    // An empty stored template gives null in both forms, but only the asynchronous one logs it.
    // The check for no errors must therefore come before the asynchronous call.
    EXPECT_FALSE(generator->generateDataForTemplateID("empty", Value(), Value()));
    EXPECT_TRUE(logs.errors().empty());
    EXPECT_FALSE(asyncGenerate("empty", Value()));
    EXPECT_TRUE(logs.hasMessage("ERROR", "Templating of dataTemplate failed for template ID empty"));
    // A missing template string is reported differently from an empty one, and under its own
    // message.
    EXPECT_FALSE(generator->generateDataForTemplateIDTemplateDataString("x", std::nullopt, Value(), Value()));
    EXPECT_TRUE(logs.hasMessage("ERROR", "dataTemplate not available for templateID: x"));
}

TEST_F(DataGeneratorTest, DefaultRetry) {
    LogCapture logs;
    // No template "A" is stored, so the default is used and the result carries the default's ID,
    // not the requested one.
    auto data = generator->generateDataForTemplateID("A", std::optional<std::string>("legacy"), Value(), Value());
    ASSERT_TRUE(data);
    EXPECT_EQ(data->templateID(), "legacy");
    logs.clear();
    // When the default equals the requested ID, the whole error list is compared, so a second
    // failed lookup that logged again would break the test.
    EXPECT_FALSE(generator->generateDataForTemplateID("A", std::optional<std::string>("A"), Value(), Value()));
    EXPECT_EQ(logs.errors(), std::vector<std::string>{"Template for templateID: A does not exist"});

    // Model objects: an empty template ID tries the default first.
    ORVOEmptyPayload empty;
    logs.clear();
    data = generator->generateDataForTemplateID("", std::optional<std::string>("legacy"), &empty);
    ASSERT_TRUE(data);
    EXPECT_TRUE(logs.errors().empty());
    std::promise<ORVOVizletDataPtr> result;
    generator->generateDataForTemplateID("A", std::optional<std::string>("states"), &empty,
                                         [&](ORVOVizletDataPtr d) { result.set_value(d); });
    // The model's JSON has no "version" for the state template, which then throws: nil after the retry.
    EXPECT_FALSE(result.get_future().get());
}

TEST_F(DataGeneratorTest, StateAndKeyValueCarryOver) {
    cstest::TempDir dir;
    ORVOKVStoreHelper::setupSharedInstanceWithVantorUserStore(f.userStore);
    // Each run reads n, counts a missing value as 0, adds 1 and stores it again. The first run
    // gives 0 + 1 = 1; the second starts from the first result's store and gives 1 + 1 = 2.
    storeTemplate(
        f, ORVOTemplateCollectionID, "counter",
        templateItemData(
            "counter",
            R"(<% var n = (KVStore.getValue("n", "Vizlet") || 0) + 1; KVStore.setValue("n", n, "Vizlet"); %>{"version":"v2","defaultState":"<%= start %>","states":{"a":{"n":{"label":"<%= n %>"}},"b":{}}})"));
    auto first = generator->generateDataForTemplateID("counter", object(R"({"start":"a"})"), Value());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kvStore()["n"], Value(1));
    // The new text again names "a" as its default, so a current state of "b" in the second result
    // can only come from the old data.
    first->setCurrentState("b");
    auto second = generator->generateDataForTemplateIDPreservingState("counter", object(R"({"start":"a"})"), first);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->currentState(), "b");
    EXPECT_EQ(second->kvStore()["n"], Value(2));
    // Old data that never changed state passes its default state name.
    auto fresh = generator->generateDataForTemplateID("counter", object(R"({"start":"b"})"), Value());
    auto third = generator->generateDataForTemplateIDPreservingState("counter", std::optional<std::string>("legacy"),
                                                                     object(R"({"start":"a"})"), fresh);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->currentState(), "b");
    // Only the current state is carried over; the default state still comes from the newly
    // rendered text.
    EXPECT_EQ(third->defaultState(), "a");
}

TEST_F(DataGeneratorTest, CachedTemplateCompletesBeforeReturning) {
    ASSERT_TRUE(generator->generateDataForTemplateID("states", object(R"({"version":"v2","label":"L"})"), Value()));
    bool called = false;
    // The synchronous call above has already loaded the template. The flag is read straight after
    // this call with no waiting, so the callback must run before the call returns.
    generator->generateDataForTemplateID("states", object(R"({"version":"v2","label":"L"})"), Value(),
                                         [&](ORVOVizletDataPtr d) {
                                             called = true;
                                             EXPECT_TRUE(d);
                                         });
    EXPECT_TRUE(called);
    EXPECT_EQ(generator->evaluateTemplateString(std::string("<%= 1 + 1 %>"), Value(), "x"), "2");
}

TEST_F(DataGeneratorTest, FailedModelObjectIsLoggedWithoutItsValues) {
    CardModel card;
    card.number = "4111111111111111";
    LogCapture logs;
    // The "legacy" template uses nothing from the model, yet the result is null: failing to
    // convert the model is enough to stop generation.
    EXPECT_FALSE(generator->generateDataForTemplateID("legacy", &card));
    std::promise<ORVOVizletDataPtr> result;
    generator->generateDataForTemplateID("legacy", std::optional<std::string>("legacy"), &card,
                                         [&](ORVOVizletDataPtr d) { result.set_value(d); });
    EXPECT_FALSE(result.get_future().get());
    // Searches all captured lines, not just errors, after both the synchronous and the
    // asynchronous call have finished.
    EXPECT_FALSE(logs.anyLineContains("4111111111111111"));
    bool sawLine = false;
    for (const auto& m : logs.errors()) {
        // rfind with position 0 matches only at the start of the message, so the test fixes the
        // model's name and the error prefix but not the details that follow.
        if (m.rfind("Parsing for modelObject: CardModel failed with error, Error Domain=", 0) == 0) sawLine = true;
    }
    EXPECT_TRUE(sawLine);
}

}  // namespace data_generator_test
