#include <gtest/gtest.h>

#include "foundation/ORVOJSONAdapter.h"
#include "foundation/ORVOPayloads.h"
#include "platform/core/JSON.h"
#include "support/LogCapture.h"

namespace json_adapter_test {

using platform::Dictionary;
using platform::Value;

namespace {

Value J(const char* text) {
    platform::ErrorPtr error;
    Value v = platform::json::parse(text, {}, &error);
    EXPECT_FALSE(v.isNil()) << text << ": " << (error ? error->description() : "");
    return v;
}

struct Item : ORVOModel {
    ORVO_MODEL(Item)
    std::optional<std::string> name;
    long count = 0;
};
ORVO_MODEL_PROPERTIES(Item, property("name", &Item::name), property("count", &Item::count))

struct Record : ORVOModel {
    ORVO_MODEL(Record)
    std::optional<std::string> dotted;  // top-level key "a.b"
    std::optional<std::string> nested;  // key path "outer.inner"
    std::optional<std::string> title;
    std::shared_ptr<Item> item;
    std::vector<std::shared_ptr<Item>> items;
    std::optional<std::string> localOnly;
};
ORVO_MODEL_PROPERTIES(Record, property("dotted", &Record::dotted).key("a|b"),
                      property("nested", &Record::nested).key("outer.inner"), property("title", &Record::title),
                      property("item", &Record::item).transformer(orvo_nestedModel<Item>()),
                      property("items", &Record::items).transformer(orvo_arrayOfModels<Item>()),
                      property("localOnly", &Record::localOnly).unmapped())

struct Kept : ORVOModel, ORVOOriginalPayloadModelProtocol {
    ORVO_MODEL(Kept)
    long id = 0;
    std::optional<std::string> later;
    Value payload;
    Value originalPayload() const override { return payload; }
    void setOriginalPayload(Value p) override { payload = std::move(p); }
};
ORVO_MODEL_PROPERTIES(Kept, property("id", &Kept::id), property("later", &Kept::later))

struct Sparse : ORVOModelWithoutNil {
    ORVO_MODEL(Sparse)
    std::optional<std::string> text;
    long number = 3;
};
ORVO_MODEL_PROPERTIES(Sparse, property("text", &Sparse::text), property("number", &Sparse::number))

struct Dense : ORVOModel {
    ORVO_MODEL(Dense)
    std::optional<std::string> text;
};
ORVO_MODEL_PROPERTIES(Dense, property("text", &Dense::text))

// Vectors: a plain one has no nil of its own (empty is unset); an optional
// one tells an empty array from nil.
struct ListsWithoutNil : ORVOModelWithoutNil {
    ORVO_MODEL(ListsWithoutNil)
    std::vector<std::string> tags;
    std::vector<std::shared_ptr<Item>> items;
    std::optional<std::vector<long>> counts;
};
ORVO_MODEL_PROPERTIES(ListsWithoutNil, property("tags", &ListsWithoutNil::tags),
                      property("items", &ListsWithoutNil::items).transformer(orvo_arrayOfModels<Item>()),
                      property("counts", &ListsWithoutNil::counts))

struct Lists : ORVOModel {
    ORVO_MODEL(Lists)
    std::vector<std::string> tags;
    std::optional<std::vector<long>> counts;
    std::vector<std::vector<long>> grid;
};
ORVO_MODEL_PROPERTIES(Lists, property("tags", &Lists::tags), property("counts", &Lists::counts),
                      property("grid", &Lists::grid))

struct Dynamic : ORVOModel, ORVOModelWithDynamicAttributes {
    ORVO_MODEL(Dynamic)
    std::optional<std::string> name;
    Value attributes;
    Value dynamicAttributes() const override { return attributes; }
};
ORVO_MODEL_PROPERTIES(Dynamic, property("name", &Dynamic::name), property("dynamicAttributes", &Dynamic::attributes))

// Writes "code" back only while it is not "refused".
struct Refusing : ORVOModel, ORVOOriginalPayloadModelProtocol {
    ORVO_MODEL(Refusing)
    std::optional<std::string> code;
    Value payload;
    Value originalPayload() const override { return payload; }
    void setOriginalPayload(Value p) override { payload = std::move(p); }
};
ORVO_MODEL_PROPERTIES(Refusing, property("code", &Refusing::code)
                                    .transformer(ValueTransformer::make(
                                        [](const Value& v, bool*, platform::ErrorPtr*) { return v; },
                                        [](const Value& v, bool* ok, platform::ErrorPtr* e) {
                                            return v == Value("refused")
                                                       ? ValueTransformer::orvo_handleInvalidValue(v, ok, e)
                                                       : v;
                                        })))

TEST(ORVOJSONAdapter, DottedTopLevelKeysAndKeyPaths) {
    auto r =
        ORVOJSONAdapter::modelOfClass<Record>(J(R"({"a.b": "x", "outer": {"inner": "y"}, "title": null})"), nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->dotted, "x");
    EXPECT_EQ(r->nested, "y");
    EXPECT_FALSE(r->title);
    r->localOnly = "kept out";
    Value out = ORVOJSONAdapter::JSONDictionaryFromModel(*r, nullptr);
    EXPECT_EQ(out, J(R"({"a.b": "x", "outer": {"inner": "y"}, "title": null, "item": null, "items": null})"));
}

TEST(ORVOJSONAdapter, OriginalPayloadKeepsUndeclaredKeys) {
    auto k = ORVOJSONAdapter::modelOfClass<Kept>(J(R"({"id": 5, "extra": {"k": true}})"), nullptr);
    ASSERT_TRUE(k);
    k->id = 6;
    k->later = "set in code";  // absent from the received JSON: not written
    EXPECT_EQ(k->orvo_JSONDictionary(), J(R"({"id": 6, "extra": {"k": true}})"));
}

TEST(ORVOJSONAdapter, ModelsWithoutNilLeaveUnsetPropertiesOut) {
    Sparse s;
    Dense d;
    EXPECT_EQ(s.orvo_JSONDictionary(), J(R"({"number": 3})"));
    EXPECT_EQ(d.orvo_JSONDictionary(), J(R"({"text": null})"));
}

TEST(ORVOJSONAdapter, UnsetVectorPropertiesAreNil) {
    ListsWithoutNil sparse;
    EXPECT_EQ(sparse.orvo_JSONDictionary(), J("{}"));
    sparse.counts = std::vector<long>{};
    EXPECT_EQ(sparse.orvo_JSONDictionary(), J(R"({"counts": []})"));
    sparse.tags = {"a"};
    EXPECT_EQ(sparse.orvo_JSONDictionary(), J(R"({"tags": ["a"], "counts": []})"));

    Lists plain;
    EXPECT_EQ(plain.orvo_JSONDictionary(), J(R"({"tags": null, "counts": null, "grid": null})"));
    plain.counts = std::vector<long>{};
    plain.grid = {{}, {1}};
    EXPECT_EQ(plain.orvo_JSONDictionary(), J(R"({"tags": null, "counts": [], "grid": [[], [1]]})"));
    auto back = ORVOJSONAdapter::modelOfClass<Lists>(J(R"({"tags": null, "counts": [], "grid": [[], [1]]})"), nullptr);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->tags.empty());
    EXPECT_EQ(back->counts, std::vector<long>{});
    EXPECT_EQ(back->grid, (std::vector<std::vector<long>>{{}, {1}}));
}

TEST(ORVOJSONAdapter, DictionaryPayloadIsWrittenUnchanged) {
    ORVODictionaryPayload p(J(R"({"a.b": {"c": null}})"));
    EXPECT_EQ(p.orvo_JSONDictionary(), J(R"({"a.b": {"c": null}})"));
    EXPECT_EQ(ORVOEmptyPayload().orvo_JSONDictionary(), J("{}"));
}

TEST(ORVOJSONAdapter, DynamicAttributesGoToTheTopLevelAndWin) {
    Dynamic d;
    d.name = "y";
    d.attributes = J(R"({"k": 1, "name": "x"})");
    EXPECT_EQ(d.orvo_JSONDictionary(), J(R"({"k": 1, "name": "x"})"));
}

TEST(ORVOJSONAdapter, ArrayPropertiesAreTolerant) {
    auto r = ORVOJSONAdapter::modelOfClass<Record>(J(R"({"items": "[{\"name\": \"one\", \"count\": 2}]"})"), nullptr);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->items.size(), 1u);
    EXPECT_EQ(r->items[0]->name, "one");
    EXPECT_EQ(r->items[0]->count, 2);

    auto bad = ORVOJSONAdapter::modelOfClass<Record>(J(R"({"items": "not json", "title": "t"})"), nullptr);
    ASSERT_TRUE(bad);
    EXPECT_TRUE(bad->items.empty());
    EXPECT_EQ(bad->title, "t");
}

TEST(ORVOJSONAdapter, NestedModelAndTypeMismatchesFailTheRead) {
    auto r = ORVOJSONAdapter::modelOfClass<Record>(J(R"({"item": {"name": "n", "count": 1}})"), nullptr);
    ASSERT_TRUE(r && r->item);
    EXPECT_EQ(r->item->name, "n");

    platform::ErrorPtr error;
    EXPECT_FALSE(ORVOJSONAdapter::modelOfClass<Record>(J(R"({"item": [1]})"), &error));
    ASSERT_TRUE(error);
    EXPECT_FALSE(ORVOJSONAdapter::modelOfClass<Item>(J(R"({"count": "three"})"), &error));
    EXPECT_EQ(error->domain(), ORVOJSONMapperErrorDomain);
    EXPECT_FALSE(ORVOJSONAdapter::modelOfClass<Record>(J(R"({"outer": 4})"), &error));
}

TEST(ORVOJSONAdapter, ConversionFailuresLogTheirLines) {
    cstest::LogCapture log;
    EXPECT_FALSE(orvo_modelFromJSONString<Item>(std::string("[1, 2]")));
    EXPECT_FALSE(orvo_modelFromJSONString<Item>(std::string("{broken")));
    EXPECT_FALSE(orvo_modelFromJSONDictionary<Item>(J(R"({"count": "x"})")));
    auto errors = log.errors();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], "Received JSON is not valid type - (\n    \"<number>\",\n    \"<number>\"\n)");
    EXPECT_EQ(
        errors[1].rfind(
            "JSON serializaion of JSON string: <7 bytes> failed with error: Error Domain=NSCocoaErrorDomain Code=3840 ",
            0),
        0u);
    EXPECT_EQ(errors[2],
              "Could not convert JSON dictionary into Item. JSON = {\n    count = \"<string>\";\n}, "
              "Error = Error Domain=ORVOJSONMapperErrorDomain Code=2 \"Expected a value of kind number, got string\"");
    EXPECT_FALSE(log.anyLineContains("broken"));
}

TEST(ORVOJSONAdapter, WriteFailureGivesNilEvenWithAnOriginalPayload) {
    auto k = ORVOJSONAdapter::modelOfClass<Refusing>(J(R"({"code": "A", "extra": 2})"), nullptr);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->payload, J(R"({"code": "A", "extra": 2})"));
    k->code = "refused";
    platform::ErrorPtr error;
    EXPECT_TRUE(ORVOJSONAdapter::JSONDictionaryFromModel(*k, &error).isNil());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ORVOValueTransformerErrorInvalidInput);
}

TEST(ORVOSerializedURLQueryParams, ValueTravelsAsJSONText) {
    ORVOSerializedURLQueryParams p("t", J(R"({"k": [1, 2]})"));
    Value json = p.orvo_JSONDictionary();
    EXPECT_EQ(json, J(R"({"type": "t", "value": "{\"k\":[1,2]}"})"));
    auto back = orvo_modelFromJSONDictionary<ORVOSerializedURLQueryParams>(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value, J(R"({"k": [1, 2]})"));
    cstest::LogCapture log;
    EXPECT_FALSE(orvo_modelFromJSONDictionary<ORVOSerializedURLQueryParams>(J(R"({"type": "t", "value": null})")));
}

}  // namespace

}  // namespace json_adapter_test
