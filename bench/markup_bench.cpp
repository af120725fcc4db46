// Inline markup: a Vizlet text of N repeats of a bold run and a link
// ("<b>x</b><a href=orvo://l>l</a>", 30 characters each) turned into
// attributed text with the default style, through all six decorators, as
// the text views do on the main thread. The goal for 20,000 repeats (about
// 600 KB) is under 0.5 s. BM_Markup_OneMarkRepeats does the same with 20,000
// runs of each other mark alone (italics, underline, relative time, an
// inline image whose URL names no scheme that is fetched).
//
// Laying such a label out: BM_Markup_VizletLabelLayout measures a Vizlet
// "text" element configured with the text (decorated once, before the
// rounds) at a phone's width, as the layout does (the goal for 16,000
// repeats is well under a second);
// BM_Markup_ToolkitLabelLayout measures a toolkit label holding the whole
// decorated text, without the element's bound on runs. The second argument
// 1 gives every link its own colour (textColor), so the drawing attributes
// change at every run. BM_Markup_BarePango is the anchor: the same
// characters laid out by Pango alone at the same width, the x runs in the
// bold face, one colour over all.
#include <benchmark/benchmark.h>

#include <string>

#include <pango/pangocairo.h>

#include "platform/core/JSON.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/text/TextLayout.h"
#include "ui/theme/ThemeValueTransformers.h"
#include "vizlets/data/ORVOVizletElementData.h"
#include "vizlets/data/ORVOVizletUtil.h"
#include "vizlets/render/ORVOVizletTextViews.h"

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

std::string repeats(benchmark::State& state) {
    std::string text;
    for (int i = 0; i < state.range(0); ++i)
        text += state.range(1) ? "<b>x</b><a href=orvo://l,textColor=#FF0000>l</a>" : "<b>x</b><a href=orvo://l>l</a>";
    return text;
}

// Widths that differ a little from round to round, so no measurement is
// remembered from the round before.
double width(int round) { return 343 + (round % 64) / 64.0; }

void BM_Markup_VizletLabelLayout(benchmark::State& state) {
    orvo_registerUIValueTransformers();
    platform::Dictionary fields{{"label", platform::Value(repeats(state))}};
    auto data = orvo_modelFromJSONDictionary<ORVOVizletElementData>(platform::Value(fields));
    auto element = orvo_modelFromJSONString<ORVOVizletElement>(std::string(R"({"type":"text","id":"t"})"));
    auto label = ORVOVizletLabelView::initWithVizletElement(element);
    label->configureWithElementData(data, nullptr);
    int round = 0;
    for (auto _ : state) {
        label->invalidateIntrinsicContentSize();
        auto size = label->intrinsicContentSizeForWidth(width(round++));
        benchmark::DoNotOptimize(size);
    }
}
BENCHMARK(BM_Markup_VizletLabelLayout)->ArgsProduct({{4000, 8000, 16000}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_Markup_ToolkitLabelLayout(benchmark::State& state) {
    orvo_registerUIValueTransformers();
    const auto decorated = ORVOVizletUtil::processTemplateDataText(repeats(state), nullptr, {});
    int round = 0;
    for (auto _ : state) {
        platform::ui::Label label;
        label.setNumberOfLines(0);
        label.setAttributedText(decorated);
        auto size = label.intrinsicContentSizeForWidth(width(round++));
        benchmark::DoNotOptimize(size);
    }
}
BENCHMARK(BM_Markup_ToolkitLabelLayout)
    ->ArgsProduct({{4000, 8000, 16000}, {0}})
    ->Args({4000, 1})
    ->Unit(benchmark::kMillisecond);

void BM_Markup_BarePango(benchmark::State& state) {
    std::string text;
    for (int i = 0; i < state.range(0); ++i) text += "xl";
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* context = pango_font_map_create_context(map);
    PangoFontDescription* regular = pango_font_description_from_string("Noto Sans 17");
    PangoFontDescription* bold = pango_font_description_from_string("Noto Sans Bold 17");
    int round = 0;
    for (auto _ : state) {
        PangoLayout* layout = pango_layout_new(context);
        pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
        PangoAttrList* list = pango_attr_list_new();
        for (std::size_t i = 0; i < text.size(); ++i) {
            PangoAttribute* a = pango_attr_font_desc_new(i % 2 ? regular : bold);
            a->start_index = static_cast<guint>(i);
            a->end_index = static_cast<guint>(i + 1);
            pango_attr_list_insert(list, a);
        }
        PangoAttribute* colour = pango_attr_foreground_new(0, 0, 0);
        colour->start_index = 0;
        colour->end_index = static_cast<guint>(text.size());
        pango_attr_list_insert_before(list, colour);
        pango_layout_set_attributes(layout, list);
        pango_attr_list_unref(list);
        pango_layout_set_width(layout, static_cast<int>(width(round++) * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        int w = 0, h = 0;
        pango_layout_get_size(layout, &w, &h);
        benchmark::DoNotOptimize(h);
        g_object_unref(layout);
    }
    pango_font_description_free(regular);
    pango_font_description_free(bold);
    g_object_unref(context);
    g_object_unref(map);
}
BENCHMARK(BM_Markup_BarePango)->Arg(4000)->Arg(8000)->Arg(16000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
