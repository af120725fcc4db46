// Reading and writing 10,000 wire models of a realistic nested shape through
// the JSON adapter, against simdjson's bare parse of the same text.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "foundation/NamedValueTransformers.h"
#include "foundation/ORVOJSONAdapter.h"
#include "platform/core/JSON.h"

using platform::Value;

namespace {

// The innermost shape, used both for an order's total and for each line item's price.
struct Amount : ORVOModel {
    ORVO_MODEL(Amount)
    long long value = 0;
    std::optional<std::string> currency;
};
ORVO_MODEL_PROPERTIES(Amount, property("value", &Amount::value), property("currency", &Amount::currency))

struct LineItem : ORVOModel {
    ORVO_MODEL(LineItem)
    std::optional<std::string> sku;
    std::optional<std::string> title;
    int quantity = 0;
    std::shared_ptr<Amount> price;
};
// The nested price needs a transformer that names its model class; the plain strings and the
// integer are mapped without one.
ORVO_MODEL_PROPERTIES(LineItem, property("sku", &LineItem::sku), property("title", &LineItem::title),
                      property("quantity", &LineItem::quantity),
                      property("price", &LineItem::price).transformer(orvo_nestedModel<Amount>()))

struct Order : ORVOModel {
    ORVO_MODEL(Order)
    std::optional<std::string> orderID;
    std::optional<platform::Date> createdAt;
    bool paid = false;
    std::optional<std::string> status;
    std::shared_ptr<Amount> total;
    std::vector<std::shared_ptr<LineItem>> items;
    // Kept as an untyped Value, so the channel and the tag list are read without a model class.
    Value metadata;
};
// Only orderID has a wire key that differs from its property name. The keys here must match the
// text from makeOrdersText, or the benchmarks would read orders with fields left unset.
ORVO_MODEL_PROPERTIES(Order, property("orderID", &Order::orderID).key("order_id"),
                      property("createdAt", &Order::createdAt).transformer(ORVOTimestampValueTransformerName),
                      property("paid", &Order::paid).transformer(ORVOBooleanValueTransformerName),
                      property("status", &Order::status),
                      property("total", &Order::total).transformer(orvo_nestedModel<Amount>()),
                      property("items", &Order::items).transformer(orvo_arrayOfModels<LineItem>()),
                      property("metadata", &Order::metadata))

std::string makeOrdersText(int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) {
        if (i) s += ",";
        s += R"({"order_id":"ord-)" + std::to_string(i) +
             R"(","createdAt":1700000000123,"paid":true,"status":"SHIPPED",)"
             R"("total":{"value":)" +
             std::to_string(1000 + i) + R"(,"currency":"INR"},"items":[)";
        // Three items per order. For 10,000 orders that makes 30,000 line items and 40,000 amounts
        // (one total and three prices each), so 80,000 models in all.
        for (int j = 0; j < 3; ++j) {
            if (j) s += ",";
            s += R"({"sku":"sku-)" + std::to_string(j) + R"(","title":"Item \u00e9 number )" + std::to_string(j) +
                 R"(","quantity":2,"price":{"value":350,"currency":"INR"}})";
        }
        s += R"(],"metadata":{"channel":"app","tags":["a","b"]}})";
    }
    return s + "]";
}

const std::string& ordersText() {
    // Built once and shared, so all the benchmarks work on the same bytes and their rates can be
    // compared.
    static const std::string text = makeOrdersText(10000);
    return text;
}

void BM_BareSimdjsonParse(benchmark::State& state) {
    const auto& text = ordersText();
    simdjson::dom::parser parser;
    // simdjson needs readable padding after the end of its input. The padded copy is made once,
    // before timing, and the parser is reused so that its buffers carry over between rounds.
    simdjson::padded_string padded(text);
    for (auto _ : state) {
        auto doc = parser.parse(padded);
        benchmark::DoNotOptimize(doc.error());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BareSimdjsonParse)->Unit(benchmark::kMillisecond);

// The text read in place straight into the models.
void BM_ReadModelsFromJSONText(benchmark::State& state) {
    const auto& text = ordersText();
    for (auto _ : state) {
        auto models = ORVOJSONAdapter::modelsOfClassFromJSONText(Order::schema(), text, nullptr);
        // A read that fails or drops orders would do less work and look faster, so it is reported
        // as an error.
        if (!models || models->size() != 10000) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(models);
        // The models are released outside the timed part, as the JSON benchmark does with its trees.
        state.PauseTiming();
        models.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadModelsFromJSONText)->Unit(benchmark::kMillisecond);

// The text parsed into a Value tree first, then the models read from it.
void BM_ReadModelsThroughValue(benchmark::State& state) {
    const auto& text = ordersText();
    for (auto _ : state) {
        // The parse is inside the timed part, so the figure covers both steps: text to tree, and
        // tree to models.
        Value array = platform::json::parse(text);
        auto models = ORVOJSONAdapter::modelsOfClass(Order::schema(), array, nullptr);
        if (!models || models->size() != 10000) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(models);
        state.PauseTiming();
        models.reset();
        // The tree is released here along with the models, while the clock is paused; otherwise
        // the next round's assignment would free it in timed code.
        array = Value();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadModelsThroughValue)->Unit(benchmark::kMillisecond);

void BM_WriteModelsToJSONText(benchmark::State& state) {
    const auto& text = ordersText();
    // The models are read once before the loop, so only writing is timed.
    auto models = *ORVOJSONAdapter::modelsOfClass(Order::schema(), platform::json::parse(text), nullptr);
    for (auto _ : state) {
        // Writing also takes two steps, models to a Value array and then the array to text, and
        // both are timed.
        Value array = ORVOJSONAdapter::JSONArrayFromModels(models, nullptr);
        auto out = platform::json::write(array);
        if (!out) state.SkipWithError("write failed");
        benchmark::DoNotOptimize(out);
    }
    // The bytes counted are those of the source text, not of the text written, which keeps the
    // same base as the reading benchmarks.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WriteModelsToJSONText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
