// Inline markup: a Vizlet text of N repeats of a bold run and a link
// ("<b>x</b><a href=orvo://l>l</a>", 30 characters each) turned into
// attributed text with the default style, through all six decorators, as
// the text views do on the main thread. The goal for 20,000 repeats (about
// 600 KB) is under 0.5 s. BM_Markup_OneMarkRepeats does the same with 20,000
// runs of each other mark alone (italics, underline, relative time, an
// inline image whose URL names no scheme that is fetched).
#include <benchmark/benchmark.h>

#include <string>

#include "ui/theme/ThemeValueTransformers.h"
#include "vizlets/data/ORVOVizletUtil.h"

namespace {

void BM_Markup_BoldAndLinkRepeats(benchmark::State& state) {
    orvo_registerUIValueTransformers();
    std::string text;
    for (int i = 0; i < state.range(0); ++i) text += "<b>x</b><a href=orvo://l>l</a>";
    std::size_t links = 0;
    for (auto _ : state) {
        auto out = ORVOVizletUtil::processTemplateDataText(text, nullptr, [&](const auto&, const auto&) { ++links; });
        benchmark::DoNotOptimize(out);
    }
    state.counters["links"] = static_cast<double>(links) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Markup_BoldAndLinkRepeats)->Arg(4000)->Arg(20000)->Unit(benchmark::kMillisecond);

struct OneMark {
    const char* name;
    const char* run;
};
constexpr OneMark kMarks[] = {
    {"italics", "<i>x</i>"},
    {"underline", "<u>x</u>"},
    {"relativeTime", "<relativeTime>1700000000000</relativeTime>"},
    {"inlineImage", "<inlineImage>x</inlineImage>"},
};

void BM_Markup_OneMarkRepeats(benchmark::State& state) {
    orvo_registerUIValueTransformers();
    const OneMark& mark = kMarks[state.range(0)];
    std::string text;
    for (int i = 0; i < state.range(1); ++i) text += mark.run;
    for (auto _ : state) {
        auto out = ORVOVizletUtil::processTemplateDataText(text, nullptr, {});
        benchmark::DoNotOptimize(out);
    }
    state.SetLabel(mark.name);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Markup_OneMarkRepeats)->ArgsProduct({{0, 1, 2, 3}, {20000}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
