// libFuzzer target: the JSON reader and the model mapper, both ways in (in
// place from the parsed text, and from Values). A model read from the text
// writes back to JSON, which reads as a model again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/NamedValueTransformers.h"
#include "foundation/ORVOJSONAdapter.h"
#include "foundation/ORVOModel.h"
#include "platform/core/JSON.h"

using namespace platform;

namespace {

struct Leaf : ORVOModel {
    ORVO_MODEL(Leaf)
    std::optional<std::string> name;
    long count = 0;
};
ORVO_MODEL_PROPERTIES(Leaf, property("name", &Leaf::name), property("count", &Leaf::count))

// A member of each kind the mapper reads.
struct Sample : ORVOModel {
    ORVO_MODEL(Sample)
    std::string text;
    std::optional<std::string> maybeText;
    long number = 0;
    unsigned long long big = 0;
    double real = 0;
    bool flag = false;
    std::optional<long> maybeNumber;
    std::optional<Date> when;
    bool yes = false;
    Value anything;
    Dictionary dictionary;
    Array array;
    std::vector<std::string> strings;
    std::vector<long> numbers;
    std::shared_ptr<Leaf> leaf;
    std::vector<std::shared_ptr<Leaf>> leaves;
    std::optional<std::string> inner;
};
ORVO_MODEL_PROPERTIES(Sample, property("text", &Sample::text),
                      property("maybeText", &Sample::maybeText).key("maybe_text"), property("number", &Sample::number),
                      property("big", &Sample::big), property("real", &Sample::real), property("flag", &Sample::flag),
                      property("maybeNumber", &Sample::maybeNumber),
                      property("when", &Sample::when).transformer(ORVOTimestampValueTransformerName),
                      property("yes", &Sample::yes).transformer(ORVOBooleanValueTransformerName),
                      property("anything", &Sample::anything), property("dictionary", &Sample::dictionary),
                      property("array", &Sample::array), property("strings", &Sample::strings),
                      property("numbers", &Sample::numbers),
                      property("leaf", &Sample::leaf).transformer(orvo_nestedModel<Leaf>()),
                      property("leaves", &Sample::leaves).transformer(orvo_arrayOfModels<Leaf>()),
                      property("inner", &Sample::inner).key("outer.inner"))

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ErrorPtr error;
    ORVOModelPtr inPlace = ORVOJSONAdapter::modelOfClassFromJSONText(Sample::schema(), text, &error);
    Value json = json::parse(text, {}, &error);
    if (json.isNil()) {
        if (inPlace) std::abort();  // text the JSON reader refuses makes no model
        return 0;
    }
    if (auto written = json::write(json, {}, &error)) {
        if (json::parse(*written, {}, &error).isNil()) std::abort();  // what is written reads back
    }
    ORVOModelPtr model = ORVOJSONAdapter::modelOfClass(Sample::schema(), json, &error);
    if (!model) return 0;
    Value out = ORVOJSONAdapter::JSONDictionaryFromModel(*model, &error);
    if (out.isNil()) return 0;
    if (!ORVOJSONAdapter::modelOfClass(Sample::schema(), out, &error)) std::abort();
    return 0;
}
