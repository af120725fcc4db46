// Reading models straight from JSON text must give exactly what parsing the
// text into a Value and reading that gives: the same models, the same
// errors, the same log lines. Every case below is read both ways and the
// results compared.
#include <gtest/gtest.h>

#include "foundation/NamedValueTransformers.h"
#include "foundation/ORVOJSONAdapter.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"
#include "support/LogCapture.h"

namespace json_adapter_in_place_test {

using platform::ErrorPtr;
using platform::Value;

namespace {

// The cases give this member as a JSON number, once as an integer and once as 1.0.
enum class Colour { Red = 0, Green = 1, Blue = 2 };

// The nested model of most cases. It can fail in two ways, by a member of the wrong kind or by its
// own validation.
struct Leaf : ORVOModel {
    ORVO_MODEL(Leaf)
    std::optional<std::string> name;
    long count = 0;
    // A leaf named "invalid" fails validation.
    bool validate(ErrorPtr* error) override {
        // The name is optional, and an absent one differs from "invalid", so a leaf without a name
        // passes.
        if (name != "invalid") return true;
        // The caller may pass no error pointer. The domain and code are this model's own, so the
        // comparison shows whether a validation error comes through both ways unchanged.
        if (error) *error = platform::Error::make("LeafDomain", 7, Value());
        return false;
    }
};
ORVO_MODEL_PROPERTIES(Leaf, property("name", &Leaf::name), property("count", &Leaf::count))

// Keeps the JSON it was read from.
struct KeptLeaf : ORVOModel, ORVOOriginalPayloadModelProtocol {
    ORVO_MODEL(KeptLeaf)
    long id = 0;
    // This is not registered as a property below, so the inherited comparison alone would not
    // cover it.
    Value payload;
    Value originalPayload() const override { return payload; }
    void setOriginalPayload(Value p) override { payload = std::move(p); }
    // Comparing the payload as well makes both ways prove that they kept the same JSON. In
    // {"id":4,"extra":[true]} the key extra has no property and can be seen only here.
    bool isEqual(const platform::Object& other) const override {
        auto* o = dynamic_cast<const KeptLeaf*>(&other);
        return o && ORVOModel::isEqual(other) && o->payload == payload;
    }
};
ORVO_MODEL_PROPERTIES(KeptLeaf, property("id", &KeptLeaf::id))

// Refuses the text "bad" with an error (and a log line) of its own.
ValueTransformerPtr pickyTransformer() {
    // Built once and shared by every caller, since it holds no state.
    static const auto t = ValueTransformer::make([](const Value& v, bool* ok, ErrorPtr* error) -> Value {
        // The ok flag and the error are handed on, so the failure is reported by the library's own
        // helper.
        if (v == Value("bad")) return ValueTransformer::orvo_handleInvalidValue(v, ok, error);
        // The added mark shows that the transformer ran: "ok" is stored as "ok!". Values that are
        // not strings pass through unchanged.
        return v.isString() ? Value(v.stringRef() + "!") : v;
    });
    return t;
}

// Every kind of member and transformer a model may have.
struct Everything : ORVOModel {
    ORVO_MODEL(Everything)
    std::string text;
    std::optional<std::string> maybeText;
    long number = 0;
    // The cases try both ends: 18446744073709551615, the largest 64-bit unsigned number, which no
    // signed type of that width can hold, and -1.
    unsigned long long big = 0;
    double real = 0;
    bool flag = false;
    Colour colour = Colour::Red;
    std::optional<long> maybeNumber;
    std::optional<platform::Date> when;
    bool yes = false;
    Value anything;
    platform::Dictionary dictionary;
    platform::Array array;
    std::vector<std::string> strings;
    std::vector<long> numbers;
    // Elements may be null here, unlike in the plain list of strings, so ["a",null] has a place
    // for both.
    std::vector<std::optional<std::string>> maybeStrings;
    std::shared_ptr<Leaf> leaf;
    std::vector<std::shared_ptr<Leaf>> leaves;
    std::shared_ptr<KeptLeaf> kept;
    // Uses the same transformer as leaf but stores the model in a Value, so the reader cannot rely
    // on the member's type to know what is nested.
    Value leafAsValue;    // a nested model kept as a Value
    Value leavesAsValue;  // an array of models kept as a Value
    std::optional<std::string> picky;
    std::optional<std::string> alias;  // reads the same key as maybeText
    // Registered as unmapped. The first case has a key of this name in its JSON, to check that
    // both ways treat it alike.
    std::optional<std::string> localOnly;
};
// Two properties name the key maybe_text, so one JSON value has to reach both members. A reader
// that goes through the text once must not stop at the first match.
ORVO_MODEL_PROPERTIES(Everything, property("text", &Everything::text),
                      property("maybeText", &Everything::maybeText).key("maybe_text"),
                      property("number", &Everything::number), property("big", &Everything::big),
                      property("real", &Everything::real), property("flag", &Everything::flag),
                      property("colour", &Everything::colour), property("maybeNumber", &Everything::maybeNumber),
                      property("when", &Everything::when).transformer(ORVOTimestampValueTransformerName),
                      property("yes", &Everything::yes).transformer(ORVOBooleanValueTransformerName),
                      property("anything", &Everything::anything), property("dictionary", &Everything::dictionary),
                      property("array", &Everything::array), property("strings", &Everything::strings),
                      property("numbers", &Everything::numbers), property("maybeStrings", &Everything::maybeStrings),
                      property("leaf", &Everything::leaf).transformer(orvo_nestedModel<Leaf>()),
                      property("leaves", &Everything::leaves).transformer(orvo_arrayOfModels<Leaf>()),
                      property("kept", &Everything::kept).transformer(orvo_nestedModel<KeptLeaf>()),
                      property("leafAsValue", &Everything::leafAsValue).transformer(orvo_nestedModel<Leaf>()),
                      property("leavesAsValue", &Everything::leavesAsValue).transformer(orvo_arrayOfModels<Leaf>()),
                      property("picky", &Everything::picky).transformer(pickyTransformer()),
                      property("alias", &Everything::alias).key("maybe_text"),
                      property("localOnly", &Everything::localOnly).unmapped())

// Nested through a key path: read the general way.
struct Pathed : ORVOModel {
    // Wraps the other model, so each of its cases can be repeated one level deeper and next to a
    // key path.
    ORVO_MODEL(Pathed)
    std::optional<std::string> inner;
    std::optional<std::string> dotted;
    std::shared_ptr<Everything> everything;
};
// The inner property is found by stepping through outer, so its value is not a direct member of
// the top-level object.
ORVO_MODEL_PROPERTIES(Pathed, property("inner", &Pathed::inner).key("outer.inner"),
                      property("dotted", &Pathed::dotted).key("a|b"),
                      property("everything", &Pathed::everything).transformer(orvo_nestedModel<Everything>()))

// A leaf type that is not the member's: the member refuses the model.
struct Mismatched : ORVOModel {
    // The member types here disagree on purpose with the transformers registered below, which
    // build Leaf models for members that hold KeptLeaf.
    ORVO_MODEL(Mismatched)
    std::shared_ptr<KeptLeaf> leaf;
    std::vector<std::shared_ptr<KeptLeaf>> leaves;
};
ORVO_MODEL_PROPERTIES(Mismatched, property("leaf", &Mismatched::leaf).transformer(orvo_nestedModel<Leaf>()),
                      property("leaves", &Mismatched::leaves).transformer(orvo_arrayOfModels<Leaf>()))

struct Outcome {
    // What one read produced. The three parts are recorded separately because a read can give a
    // model and still write log lines.
    ORVOModelPtr model;
    ErrorPtr error;
    std::vector<std::string> lines;
};

// Builds the text for failure messages only; the comparison itself never relies on descriptions.
std::string show(const Outcome& o) {
    std::string s = o.model ? o.model->description() : "(no model)";
    s += " / ";
    s += o.error ? o.error->description() + " " + o.error->userInfo().description() : "(no error)";
    for (const auto& l : o.lines) s += "\n  log: " + l;
    return s;
}

// Takes the result read through a Value as the reference and checks the other against it.
void expectSame(const Outcome& viaValue, const Outcome& inPlace) {
    SCOPED_TRACE("through a Value: " + show(viaValue) + "\nin place: " + show(inPlace));
    // The negations reduce both pointers to whether they are set. Asserting this leaves the
    // function before a null model could be dereferenced below.
    ASSERT_EQ(!viaValue.model, !inPlace.model);
    if (viaValue.model) {
        EXPECT_TRUE(viaValue.model->isEqual(*inPlace.model));
    }
    ASSERT_EQ(!viaValue.error, !inPlace.error);
    if (viaValue.error) {
        // The two errors are separate objects, so they are compared part by part.
        EXPECT_EQ(viaValue.error->domain(), inPlace.error->domain());
        EXPECT_EQ(viaValue.error->code(), inPlace.error->code());
        EXPECT_EQ(viaValue.error->userInfo(), inPlace.error->userInfo());
    }
    // The lines must agree in text, number and order, at every level that was captured.
    EXPECT_EQ(viaValue.lines, inPlace.lines);
}

// Returns void because the ASSERT macros leave a function with a plain return. A failed case
// therefore ends here and the loop in the test goes on to the next one.
void compareOne(const ORVOModelSchema& schema, const std::string& text) {
    SCOPED_TRACE(schema.className() + " from " + text);
    Outcome viaValue, inPlace;
    {
        // Each read has a block and a capture of its own, so the first capture ends before the
        // second begins and no line is counted for the wrong side.
        cstest::LogCapture log;
        Value json = platform::json::parse(text);
        // Each case has to be valid JSON, or there would be no reference to compare with; text
        // that cannot be parsed is tested separately at the end.
        ASSERT_FALSE(json.isNil());
        viaValue.model = ORVOJSONAdapter::modelOfClass(schema, json, &viaValue.error);
        viaValue.lines = log.lines();
    }
    {
        cstest::LogCapture log;
        inPlace.model = ORVOJSONAdapter::modelOfClassFromJSONText(schema, text, &inPlace.error);
        inPlace.lines = log.lines();
    }
    expectSame(viaValue, inPlace);
}

}  // namespace

// No result is spelled out for any case: the test demands only that both ways agree, whether the
// read succeeds or fails.
TEST(ORVOJSONAdapterInPlace, ModelsAsReadThroughAValue) {
    // Neighbouring raw strings without a comma between them join into one case, as in the first
    // and third entries.
    const char* const cases[] = {
        // every member filled
        R"({"text":"t","maybe_text":"m","number":-4,"big":18446744073709551615,"real":2.5,"flag":true,"colour":2,)"
        R"("maybeNumber":9,"when":1700000000123,"yes":"true","anything":{"a":[1,null]},"dictionary":{"k":"v"},)"
        R"("array":[1,"x"],"strings":["a","b"],"numbers":[1,2],"maybeStrings":["a",null],)"
        R"("leaf":{"name":"n","count":3},"leaves":[{"name":"x"},null,{"count":2}],"kept":{"id":4,"extra":[true]},)"
        R"("leafAsValue":{"name":"v"},"leavesAsValue":[{"name":"w"}],"picky":"ok","localOnly":"ignored","more":1})",
        // nothing at all, and every member null
        R"({})",
        R"({"text":null,"maybe_text":null,"number":null,"big":null,"real":null,"flag":null,"colour":null,)"
        R"("maybeNumber":null,"when":null,"yes":null,"anything":null,"dictionary":null,"array":null,"strings":null,)"
        R"("numbers":null,"maybeStrings":null,"leaf":null,"leaves":null,"kept":null,"leafAsValue":null,)"
        R"("leavesAsValue":null,"picky":null})",
        // a key given twice: the last value counts
        R"({"text":"first","number":1,"text":"second","leaf":{"name":"a"},"leaf":{"name":"b"}})",
        // numbers across kinds
        R"({"number":2.9,"big":-1,"real":7,"flag":0.0,"colour":1.0,"maybeNumber":true})",
        // members of the wrong kind fail the read with the mapper's error
        R"({"text":5})",
        R"({"maybe_text":["x"]})",
        R"({"number":"4"})",
        R"({"strings":["a",3]})",
        R"({"strings":"a"})",
        R"({"numbers":[1,"2"]})",
        R"({"dictionary":[1]})",
        R"({"array":{"k":1}})",
        R"({"maybeStrings":[1]})",
        // nested models: not an object, a nested failure, a failed validation
        R"({"leaf":[1]})",
        R"({"leaf":"text"})",
        R"({"leaf":{"count":"x"}})",
        R"({"leaf":{"name":"invalid"}})",
        R"({"kept":{"id":"x"}})",
        // arrays of models are tolerant: a bad element makes the property nil, the read goes on
        R"({"leaves":[{"name":"a"},5],"text":"after"})",
        R"({"leaves":[{"count":"x"}],"text":"after"})",
        R"({"leaves":[{"name":"invalid"}]})",
        R"({"leaves":{"name":"a"}})",
        R"({"leaves":"[{\"name\":\"from text\"}]"})",
        R"({"leaves":"not json"})",
        R"({"leaves":[]})",
        R"({"leavesAsValue":[null,{"name":"a"}]})",
        // named transformers, including their failures and log lines
        R"({"when":"yesterday"})",
        R"({"yes":[1]})",
        R"({"picky":"bad"})",
        R"({"picky":"good","text":"t"})",
        R"({"when":1.5e3,"yes":1})",
    };
    for (const char* text : cases) {
        compareOne(Everything::schema(), text);
        // The same text is read again as a nested model. {"text":5}, for example, becomes the
        // value of everything, so its error has to come out through one more level in the same
        // form.
        compareOne(Pathed::schema(), std::string(R"({"a.b":"d","outer":{"inner":"i"},"everything":)") + text + "}");
    }
    // The transformer builds a Leaf, which the KeptLeaf member cannot hold.
    compareOne(Mismatched::schema(), R"({"leaf":{"name":"n"}})");
    compareOne(Mismatched::schema(), R"({"leaf":null})");
    // The null comes first, so the first model of the wrong type is met only at the second
    // element.
    compareOne(Mismatched::schema(), R"({"leaves":[null,{"name":"a"},{"name":"b"}]})");
    // With nothing but a null there is no model whose type could be wrong.
    compareOne(Mismatched::schema(), R"({"leaves":[null]})");
    // The key path needs an object at outer and finds a number.
    compareOne(Pathed::schema(), R"({"outer":4})");
    // Only id has a property. The other keys, with a dot and a bar in their names, can show up
    // only in the kept payload.
    compareOne(KeptLeaf::schema(), R"({"id":1,"a.b":{"c":[1,2]},"a|b":3})");
}

TEST(ORVOJSONAdapterInPlace, TopLevelsAndArraysAsReadThroughAValue) {
    // Arrays of models.
    const char* const arrays[] = {
        R"([{"name":"a"},{"count":2}])", R"([])",     R"({"name":"a"})", R"([{"name":"a"},3])", R"([{"count":"x"}])",
        R"([{"name":"invalid"}])",       R"([null])",
    };
    // The texts cover a good and an empty array, a top level that is an object, and elements that
    // are a number, a null, of the wrong kind inside, or refused by validation.
    for (const char* text : arrays) {
        SCOPED_TRACE(text);
        ErrorPtr viaValueError, inPlaceError;
        auto viaValue = ORVOJSONAdapter::modelsOfClass(Leaf::schema(), platform::json::parse(text), &viaValueError);
        auto inPlace = ORVOJSONAdapter::modelsOfClassFromJSONText(Leaf::schema(), text, &inPlaceError);
        // An empty optional means that the read failed, which is different from an array without
        // models.
        ASSERT_EQ(viaValue.has_value(), inPlace.has_value());
        if (viaValue) {
            // Equal sizes are asserted first because the loop indexes both arrays.
            ASSERT_EQ(viaValue->size(), inPlace->size());
            for (std::size_t i = 0; i < viaValue->size(); ++i) EXPECT_TRUE((*viaValue)[i]->isEqual(*(*inPlace)[i]));
        }
        ASSERT_EQ(!viaValueError, !inPlaceError);
        if (viaValueError) {
            EXPECT_EQ(viaValueError->userInfo(), inPlaceError->userInfo());
        }
    }

    // A top level that is not an object takes the general way, assertion and line included.
    {
        // The recorder and the capture both have to be in place before the call, which reports
        // through each of them.
        platform::ScopedAssertionRecorder assertions;
        cstest::LogCapture log;
        // No error pointer is passed, so the assertion and the log line are the only reports of
        // this refusal.
        EXPECT_FALSE(ORVOJSONAdapter::modelOfClassFromJSONText(Leaf::schema(), "[1]", nullptr));
        EXPECT_EQ(assertions.records().size(), 1u);
        // The logged array shows <number> in place of the 1, so the line gives the shape of the
        // input without its values.
        EXPECT_EQ(log.errors(), (std::vector<std::string>{"JSON dictionary should be of class nsdictionary : (\n"
                                                          "    \"<number>\"\n)"}));
    }
    // Text that is not JSON gives the reader's error.
    ErrorPtr error;
    // The text stops after the colon, so the key is read before the input turns out to be
    // incomplete. No partly filled model is returned.
    EXPECT_FALSE(ORVOJSONAdapter::modelOfClassFromJSONText(Leaf::schema(), R"({"name":)", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), platform::json::kErrorDomain);
    EXPECT_EQ(error->code(), platform::json::kReadErrorCode);
    // Empty text is not JSON either, and the array entry point refuses it with the same code.
    EXPECT_FALSE(ORVOJSONAdapter::modelsOfClassFromJSONText(Leaf::schema(), "", &error));
    EXPECT_EQ(error->code(), platform::json::kReadErrorCode);
}

}  // namespace json_adapter_in_place_test
