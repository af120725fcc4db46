// Vizlet data in its two forms, element data, queries, and the action,
// screen and API action records.
#include <gtest/gtest.h>

#include "collections/state/ORVOGenericMessagePayload.h"
#include "platform/core/JSON.h"
#include "support/LogCapture.h"
#include "vizlets/data/ORVOVizletData.h"

namespace data_records_test {

using cstest::LogCapture;
using platform::Value;

namespace {

// Malformed text isn't checked here, so each test passes valid JSON and looks at what the record
// readers make of it.
Value json(const std::string& text) { return platform::json::parse(text); }

// Runs the text through the same JSON adapter for whichever record type M names. The result is a
// pointer that tests false when the adapter refuses the dictionary, so callers assert on it before
// reading fields.
template <class M>
std::shared_ptr<M> read(const std::string& text) {
    return orvo_modelFromJSONDictionary<M>(json(text));
}

// Builds the versioned form, in which each state name maps to its own element map. The template ID
// is fixed at "T"; a test varies the states, the default state and the version. An empty result
// means the version was refused.
std::shared_ptr<ORVOVizletData> stateForm(const std::string& states, std::optional<std::string> defaultState,
                                          std::string version = "v2") {
    return ORVOVizletData::initWithTemplateID("T", version, json(states).dictionaryRef(), defaultState);
}

}  // namespace

// Follows one object through its states: closed (the default), open, closed again, then a name the
// states don't hold. The element map belongs to the current state, so it has to be fetched again
// after each setCurrentState.
TEST(VizletDataRecords, StatesParseOnFirstUseAndStayCached) {
    auto data = stateForm(R"({"open":{"title":{"label":"Open"}},"closed":{"title":{"label":"Closed"}}})", "closed");
    ASSERT_TRUE(data);
    auto closed = data->parsedElementsData();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->at("title")->label, "Closed");
    data->setCurrentState("open");
    auto open = data->parsedElementsData();
    ASSERT_TRUE(open);
    EXPECT_EQ(open->at("title")->label, "Open");
    data->setCurrentState("closed");
    EXPECT_EQ(data->parsedElementsData(), closed);  // the cached map
    // A state name without an entry is accepted and yields an empty map, not a missing one. Having
    // no state at all is different: there the map itself is absent.
    data->setCurrentState("nowhere");
    ASSERT_TRUE(data->parsedElementsData());
    EXPECT_TRUE(data->parsedElementsData()->empty());
    // With no store given, the key-value store reads as an empty dictionary, not as nil.
    EXPECT_EQ(data->kvStore(), Value(platform::Dictionary()));
}

// The version is compared without regard to case, so "V2" passes, but the "v" is required: "2" is
// refused like "v3" and empty text. A missing version is refused as well.
TEST(VizletDataRecords, VersionsAndMissingDefaultState) {
    EXPECT_TRUE(stateForm("{}", "a", "V2"));
    for (const char* version : {"v3", "2", ""}) EXPECT_FALSE(stateForm("{}", "a", version)) << version;
    EXPECT_FALSE(ORVOVizletData::initWithTemplateID("T", std::nullopt, platform::Dictionary(), "a"));
    // The capture has to exist before the object is made, since the assertion below looks for a
    // line about the nil state.
    LogCapture logs;
    // A missing default state doesn't stop creation. The object logs an error, has no element map,
    // and becomes usable once setCurrentState names a state.
    auto data = stateForm(R"({"a":{"x":{"label":"1"}}})", std::nullopt);
    ASSERT_TRUE(data);
    EXPECT_TRUE(logs.hasMessage("ERROR", "Can't parse templateData for nil state"));
    EXPECT_FALSE(data->parsedElementsData());
    data->setCurrentState("a");
    EXPECT_EQ(data->parsedElementsData()->at("x")->label, "1");
}

// Of the four entries only "ok" survives: "__transformer" is left out although its value is a
// well-formed object, "text" is no object, and the array label makes "bad" unreadable. One bad
// entry costs itself, not the whole map.
TEST(VizletDataRecords, ElementMapsDropBadEntries) {
    auto data = ORVOVizletData::initWithTemplateIDElementsData(
        "T", json(R"({"__transformer":{"label":"x"},"text":"not an object","ok":{"label":5},"bad":{"label":[1]}})"));
    auto map = data->parsedElementsData();
    ASSERT_TRUE(map);
    EXPECT_EQ(map->size(), 1u);
    // The numeric label 5 is converted to text.
    EXPECT_EQ(map->at("ok")->label, "5");
    EXPECT_FALSE(data->version());
    EXPECT_EQ(data->currentState(), std::nullopt);
}

// Covers the conversions inside one element: the icon object is split into two URLs, and the
// actions arrive as JSON text that is parsed into records.
TEST(VizletDataRecords, ElementDataFields) {
    auto e = read<ORVOVizletElementData>(
        R"({"icon":{"selected":"https://a.example/s.png","deselected":"https://a.example/d.png"},
            "actions":"[{\"type\":\"tap\",\"url\":\"app://x\"}]","templateID":"child",
            "sql":{"table":"Message","sortDescriptors":[{"key":"a","order":"DESC"},{"key":"b","order":"desc"},{"key":"c"}],"limit":"5"}})");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->selectedIcon->text, "https://a.example/s.png");
    EXPECT_EQ(e->deselectedIcon->text, "https://a.example/d.png");
    ASSERT_TRUE(e->actions);
    ASSERT_EQ(e->actions->size(), 1u);
    EXPECT_EQ((*e->actions)[0]->type, ORVOVizletActionTypeTap);
    EXPECT_FALSE(e->childVizletData);  // templateID without templateData
    ASSERT_TRUE(e->sql && e->sql->sortDescriptors);
    // The order is matched exactly: "DESC" gives 1, while "desc" and a missing order both give 0.
    EXPECT_EQ((*e->sql->sortDescriptors)[0]->order, 1u);
    EXPECT_EQ((*e->sql->sortDescriptors)[1]->order, 0u);
    EXPECT_EQ((*e->sql->sortDescriptors)[2]->order, 0u);
    // The limit was sent as the text "5" and is read as a number.
    EXPECT_EQ(e->sql->limit, 5u);

    // The child's data carries "version" and "states", yet neither selects the state form: "title"
    // is taken straight from the top level of templateData.
    e = read<ORVOVizletElementData>(
        R"({"templateID":"child","templateData":{"version":"v2","states":{},"title":{"label":"Hi"}}})");
    ASSERT_TRUE(e && e->childVizletData);
    EXPECT_FALSE(e->childVizletData->version());  // always the legacy form
    EXPECT_EQ(e->childVizletData->parsedElementsData()->at("title")->label, "Hi");
}

TEST(VizletDataRecords, DataOfStoredMessages) {
    // Wraps payload JSON in a stored message. The template ID sits in the attributes, outside the
    // payloads, and that is where the Vizlet data must get it from.
    const auto message = [](const std::string& payloads) {
        auto attributes = std::make_shared<ORVOGenericMessageAttributes>();
        attributes->templateID = "offers_EN_UIVIEW";
        return ORVOGenericMessagePayload("m1", attributes, json(payloads).dictionaryRef(), std::nullopt);
    };
    LogCapture logs;
    // Two refusals with different log levels: a payload without templateData is passed over with
    // an INFO line, while templateData with an unsupported version such as "v9" is an ERROR.
    EXPECT_FALSE(ORVOVizletData::vizletDataWithMessage(message(R"({"payload1":{}})")));
    EXPECT_TRUE(logs.hasMessage("INFO",
                                "Ignoring generic messages with missing payload1 or templateData fields while parsing "
                                "for templateData"));
    EXPECT_FALSE(ORVOVizletData::vizletDataWithMessage(message(R"({"payload1":{"templateData":{"version":"v9"}}})")));
    EXPECT_TRUE(logs.hasMessage("ERROR", "Ignoring, unsupported version of vizlet data received"));

    // Without a version key the payload is read in the legacy form, with analytics and subscribers
    // taken from beside the elements. The number 2 in appData becomes the text "2".
    auto legacy = ORVOVizletData::vizletDataWithMessage(message(
        R"({"payload1":{"templateData":{"title":{"label":"Hi"},"analytics":{"display":{"eventName":"shown"}},"subscribers":{"appData":["k",2]}}}})"));
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->templateID(), "offers_EN_UIVIEW");
    EXPECT_FALSE(legacy->version());
    ASSERT_TRUE(legacy->analytics() && legacy->analytics()->display);
    EXPECT_EQ(legacy->analytics()->display->eventName, "shown");
    EXPECT_EQ(legacy->subscribersConfig()->appData, (std::vector<std::string>{"k", "2"}));
    // Every object of templateData stands in the element map.
    EXPECT_EQ(legacy->parsedElementsData()->size(), 3u);

    // With a version the same entry point builds the state form, and defaultState makes "a"
    // current without a call to setCurrentState.
    auto states = ORVOVizletData::vizletDataWithMessage(message(
        R"({"payload1":{"templateData":{"version":"V2","defaultState":"a","states":{"a":{"t":{"label":"A"}}}}}})"));
    ASSERT_TRUE(states);
    EXPECT_EQ(states->parsedElementsData()->at("t")->label, "A");
}

// Action types are matched by case, so "Tap" falls to 0 just as a missing type does; neither makes
// the action unreadable.
TEST(VizletActionRecords, ActionsAndTransitions) {
    struct Case {
        const char* json;
        std::uint64_t type;
    } cases[] = {{R"({"type":"Tap"})", 0}, {R"({"type":"youtube"})", 5}, {R"({"type":"inlineLinkTap"})", 2}, {"{}", 0}};
    for (const auto& c : cases) {
        auto a = read<ORVOVizletAction>(c.json);
        ASSERT_TRUE(a) << c.json;
        EXPECT_EQ(a->type, c.type) << c.json;
    }
    auto a = read<ORVOVizletAction>(R"({"transition":{"type":"inline","toState":"open"}})");
    ASSERT_TRUE(a && a->transition);
    EXPECT_EQ(a->transition->type, 1u);
    EXPECT_EQ(a->transition->toState, "open");
    // A transition without a type still keeps its record and takes type 0, where "inline" gives 1.
    EXPECT_EQ(read<ORVOVizletAction>(R"({"transition":{"toState":"open"}})")->transition->type, 0u);

    // The generated action carries its meaning in the transition alone: its own type stays 0 and
    // it has no URL.
    auto inlineAction = ORVOVizletAction::generateInlineTransitionActionToState("s");
    EXPECT_EQ(inlineAction->type, 0u);
    EXPECT_FALSE(inlineAction->URL);
    EXPECT_EQ(inlineAction->transition->type, ORVOVizletTransitionTypeInline);
    EXPECT_EQ(inlineAction->transition->toState, "s");
    EXPECT_EQ(ORVOVizletAction::initWithURL(platform::Url{"app://x"})->type, ORVOVizletActionTypeTap);
    EXPECT_EQ(ORVOVizletAction::initWithVideoID("v1")->videoID, "v1");
    EXPECT_EQ(ORVOVizletAction::actionStringForType(4), "swipe");
    // A number outside the known types gives no text instead of a placeholder.
    EXPECT_FALSE(ORVOVizletAction::actionStringForType(9));

    // An action counts as internal by the host of its URL, compared with case:
    // "internalVizletAction" matches and "InternalVizletAction" doesn't. A URL of blanks still
    // reads as an action, just not an internal one.
    struct Internal {
        const char* url;
        bool internal;
    } internals[] = {{"app://internalVizletAction/close", true},
                     {"app://InternalVizletAction/close", false},
                     {"   ", false},
                     {"app://other/close", false}};
    for (const auto& c : internals) {
        // The URL is pasted into the JSON unescaped, so a new case must not contain quotes or
        // backslashes.
        auto action = read<ORVOVizletAction>(std::string(R"({"url":")") + c.url + "\"}");
        ASSERT_TRUE(action) << c.url;
        EXPECT_EQ(action->isInternalAction(), c.internal) << c.url;
    }
}

// Several keys can feed one screen property. "iosTemplateID" wins over "templateID", and "object"
// supplies the template data when "templateData" is absent.
TEST(VizletActionRecords, ScreensAndAPIActions) {
    auto s = read<ORVOVizletScreen>(
        R"({"iosTemplateID":"ios","templateID":"plain","object":{"a":1},"templateAt":"server"})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->templateID, "ios");
    EXPECT_EQ(s->templateData, json(R"({"a":1})"));
    EXPECT_EQ(s->templateAt, 1u);
    // Here templateData is present, so it wins over "object", and its JSON text is parsed into a
    // dictionary. "edge" gives templateAt 0, where "server" gave 1.
    s = read<ORVOVizletScreen>(
        R"({"templateID":"plain","templateData":"{\"b\":2}","object":{"a":1},"templateAt":"edge"})");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->templateID, "plain");
    EXPECT_EQ(s->templateData, json(R"({"b":2})"));
    EXPECT_EQ(s->templateAt, 0u);

    // The API list is itself JSON text, with success actions nested inside it. Verbs are matched
    // by case: "post" gives 0 and "POST" gives 2.
    auto action = read<ORVOVizletAction>(
        R"({"api":"[{\"channel\":\"door\",\"verb\":\"post\",\"success\":[{\"type\":\"tap\"}]},{\"channel\":\"quorlin\",\"verb\":\"POST\"},{\"channel\":\"http\"}]"})");
    ASSERT_TRUE(action && action->api);
    ASSERT_EQ(action->api->size(), 3u);
    EXPECT_EQ((*action->api)[0]->channel, 1u);
    EXPECT_EQ((*action->api)[0]->verb, 0u);
    ASSERT_TRUE((*action->api)[0]->successActions);
    EXPECT_EQ((*(*action->api)[0]->successActions)[0]->type, 1u);
    EXPECT_EQ((*action->api)[1]->channel, 2u);
    EXPECT_EQ((*action->api)[1]->verb, 2u);
    EXPECT_EQ((*action->api)[2]->channel, 0u);

    auto dataAPI = read<ORVODataAPIAction>(R"({"type":"clearCache","params":{"key":"k"}})");
    ASSERT_TRUE(dataAPI);
    EXPECT_EQ(dataAPI->type, 2u);
    // The key is lifted out of the nested "params" object.
    EXPECT_EQ(dataAPI->key, "k");

    auto drawer = read<ORVOGenericDrawer>(R"({"leftScreen":{"iosTemplateID":"L","url":"https://a.example/"}})");
    ASSERT_TRUE(drawer && drawer->leftScreen);
    EXPECT_EQ(drawer->leftScreen->templateID, "L");
    EXPECT_EQ(drawer->leftScreen->url->text, "https://a.example/");
}

}  // namespace data_records_test
