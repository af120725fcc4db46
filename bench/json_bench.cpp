// JSON reading into Value against simdjson's bare parse of the same bytes,
// and writing Values back out.
//
// The text is 1 MiB of mixed JSON: records with short and long strings
// (ASCII, accented, CJK and emoji, some escapes), integers, doubles,
// booleans, nulls, nested objects and arrays.
#include "platform/core/JSON.h"

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <random>
#include <string>

using namespace platform;

namespace {

const std::string& mixedJson() {
    static const std::string text = [] {
        std::mt19937 random(7);
        const char* names[] = {"Ana",    "Bj\xC3\xB6rn",         "Chlo\xC3\xA9",    "\xE7\x8E\x8B\xE8\x8A\xB3",
                               "Dmitri", "Eve \xF0\x9F\x98\x80", "Fran\xC3\xA7ois", "Gr\xC3\xA1inne"};
        const char* tags[] = {"alpha", "beta", "gamma", "delta", "card", "door", "vizlet", "wallet"};
        std::string out = "[";
        for (int id = 0; out.size() < (1u << 20) - 600; ++id) {
            if (id) out += ",";
            const auto pick = [&](auto& list) { return list[random() % std::size(list)]; };
            out += "{\"id\":" + std::to_string(id * 7919 + 13);
            out += ",\"uuid\":\"" + std::to_string(random()) + "-" + std::to_string(random()) + "\"";
            out += ",\"name\":\"" + std::string(pick(names)) + " " + std::to_string(id) + "\"";
            out += ",\"active\":" + std::string(random() % 2 ? "true" : "false");
            out += ",\"balance\":" + std::to_string(static_cast<int>(random() % 2000000) - 1000000) + "." +
                   std::to_string(random() % 100);
            out += ",\"score\":" + std::to_string(static_cast<double>(random()) / 4294967296.0);
            out += ",\"tags\":[\"" + std::string(pick(tags)) + "\",\"" + pick(tags) + "\"]";
            out += ",\"address\":{\"street\":\"" + std::to_string(random() % 500) +
                   " Long Street Name With Several Words\",\"zip\":\"" + std::to_string(10000 + random() % 89999) +
                   "\",\"geo\":[" + std::to_string(random() % 90) + ".25," + std::to_string(random() % 180) + ".5]}";
            out += ",\"history\":[{\"t\":" + std::to_string(1700000000000ull + random()) +
                   ",\"v\":12.5,\"ok\":null},{\"t\":" + std::to_string(1700000000000ull + random()) +
                   ",\"v\":-3,\"ok\":true}]";
            out += ",\"note\":\"line one\\nline two \\\"quoted\\\" \\\\ a\\/b \\u00e9\"}";
        }
        out += "]";
        out.append((1u << 20) - out.size(), ' ');
        return out;
    }();
    return text;
}

void BM_SimdjsonBareParse(benchmark::State& state) {
    const simdjson::padded_string padded(mixedJson());
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element root;
        if (parser.parse(padded).get(root)) state.SkipWithError("simdjson refused the text");
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(mixedJson().size()));
}
BENCHMARK(BM_SimdjsonBareParse)->Unit(benchmark::kMicrosecond);

// Reading into Value. The tree of the previous pass is released outside the
// timed part; its release is measured on its own below.
void BM_ParseIntoValue(benchmark::State& state) {
    const std::string& text = mixedJson();
    for (auto _ : state) {
        Value v = json::parse(text);
        if (!v) state.SkipWithError("our reader refused the text");
        benchmark::DoNotOptimize(v);
        state.PauseTiming();
        v = Value();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseIntoValue)->Unit(benchmark::kMicrosecond);

// Reading and releasing the tree, as a caller that reads, uses and drops a text does.
void BM_ParseIntoValueAndRelease(benchmark::State& state) {
    const std::string& text = mixedJson();
    for (auto _ : state) {
        Value v = json::parse(text);
        if (!v) state.SkipWithError("our reader refused the text");
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseIntoValueAndRelease)->Unit(benchmark::kMicrosecond);

// The same tree built through simdjson's On Demand front end instead of its DOM:
// kept here as the measurement behind choosing the DOM (On Demand compiles
// into our code for the baseline x86-64 target, so it runs simdjson's
// portable kernel rather than the AVX2 one the library picks at run time).
Value buildOnDemand(simdjson::ondemand::value v) {
    using simdjson::ondemand::json_type;
    switch (v.type().value_unsafe()) {
        case json_type::array: {
            Array out;
            for (auto child : v.get_array().value_unsafe()) out.push_back(buildOnDemand(child.value_unsafe()));
            return Value(std::move(out));
        }
        case json_type::object: {
            Dictionary out;
            for (auto field : v.get_object().value_unsafe())
                out.set(std::string(field.unescaped_key().value_unsafe()), buildOnDemand(field.value().value_unsafe()));
            return Value(std::move(out));
        }
        case json_type::string:
            return Value(std::string(v.get_string().value_unsafe()));
        case json_type::number: {
            auto n = v.get_number().value_unsafe();
            if (n.is_int64()) return Value::integer(n.get_int64());
            if (n.is_uint64()) return Value::unsignedInteger(n.get_uint64());
            return Value::real(n.get_double());
        }
        case json_type::boolean:
            return Value(v.get_bool().value_unsafe());
        case json_type::null:
            return Value::null();
    }
    return Value();
}

void BM_OnDemandIntoValue(benchmark::State& state) {
    const simdjson::padded_string padded(mixedJson());
    simdjson::ondemand::parser parser;
    for (auto _ : state) {
        auto doc = parser.iterate(padded).value_unsafe();
        Value v = buildOnDemand(doc.get_value().value_unsafe());
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(mixedJson().size()));
}
BENCHMARK(BM_OnDemandIntoValue)->Unit(benchmark::kMicrosecond);

void writeBench(benchmark::State& state, json::WriteOptions options) {
    const Value v = json::parse(mixedJson());
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = json::write(v, options);
        if (!text) state.SkipWithError("writing failed");
        bytes += text ? text->size() : 0;
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_WriteCompact(benchmark::State& state) { writeBench(state, {}); }
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMicrosecond);

void BM_WritePretty(benchmark::State& state) { writeBench(state, {.prettyPrinted = true}); }
BENCHMARK(BM_WritePretty)->Unit(benchmark::kMicrosecond);

void BM_WriteSortedKeys(benchmark::State& state) { writeBench(state, {.sortedKeys = true}); }
BENCHMARK(BM_WriteSortedKeys)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
