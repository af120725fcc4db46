// Rendering a 200-view screen with 50 text runs at 390 x 844 points, scale 3,
// through the view toolkit's renderer, against drawing the same rectangles
// and text with bare Cairo and Pango calls.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <vector>

#include "platform/ui/Renderer.h"
#include "platform/ui/TreeDump.h"

using namespace platform::ui;

namespace {
constexpr double kWidth = 390, kHeight = 844, kScale = 3;
const char* kFont = "DejaVu Sans 15px";

struct Item {
    Rect frame;  // in the root's coordinates
    Color color;
    std::string text;  // empty: a plain rectangle
};

// 150 rectangles in 15 rows of cards (a row view with 9 children) and 50
// text runs: 200 views below the root.
std::vector<Item> screenItems() {
    std::vector<Item> items;
    int texts = 0;
    for (int row = 0; row < 15; ++row) {
        double y = 20 + row * 54;
        Color rowColor = Color::rgba(0.9, 0.92 - row * 0.01, 0.95);
        items.push_back({Rect(10, y, 370, 50), rowColor, ""});
        for (int i = 0; i < 9; ++i) {
            Color c = Color::rgba((i * 29 % 255) / 255.0, (row * 17 % 255) / 255.0, 0.6);
            items.push_back({Rect(14 + i * 40, y + 4, 36, 20), c, ""});
        }
        for (int t = 0; t < 4 && texts < 50; ++t, ++texts)
            items.push_back({Rect(14 + t * 90, y + 26, 88, 22), Color::black(), "Item " + std::to_string(texts)});
    }
    while (texts < 50) {
        double y = 830 - (50 - texts) * 2;
        items.push_back({Rect(14, y, 100, 14), Color::black(), "Footer " + std::to_string(texts++)});
    }
    while (items.size() < 200) items.push_back({Rect(0, 0, 4, 4), Color::rgba(1, 0, 0), ""});
    return items;
}

std::shared_ptr<View> buildScreen(const std::vector<Item>& items) {
    auto root = View::make(Rect(0, 0, kWidth, kHeight));
    root->setBackgroundColor(Color::rgba(1, 1, 1));
    for (const auto& item : items) {
        if (item.text.empty()) {
            auto v = View::make(item.frame);
            v->setBackgroundColor(item.color);
            root->addSubview(v);
        } else {
            auto t = makeView<TextRunView>(item.frame);
            TextStyle style;
            style.font = kFont;
            style.color = item.color;
            t->setStyle(style);
            t->setText(item.text);
            root->addSubview(t);
        }
    }
    return root;
}

void BM_ToolkitRender(benchmark::State& state) {
    auto items = screenItems();
    auto root = buildScreen(items);
    RenderOptions options;
    options.scale = kScale;
    for (auto _ : state) {
        auto bitmap = Renderer::render(*root, options);
        benchmark::DoNotOptimize(bitmap->data());
    }
    state.counters["views"] = static_cast<double>(root->subviews().size());
}
BENCHMARK(BM_ToolkitRender)->Unit(benchmark::kMillisecond);

void BM_BareCairoPango(benchmark::State& state) {
    auto items = screenItems();
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* context = pango_font_map_create_context(map);
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context, fo);
    PangoFontDescription* font = pango_font_description_from_string(kFont);
    for (auto _ : state) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(kWidth * kScale),
                                                              static_cast<int>(kHeight * kScale));
        cairo_t* cr = cairo_create(surface);
        cairo_scale(cr, kScale, kScale);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_rectangle(cr, 0, 0, kWidth, kHeight);
        cairo_fill(cr);
        for (const auto& item : items) {
            if (item.text.empty()) {
                cairo_set_source_rgba(cr, item.color.red, item.color.green, item.color.blue, item.color.alpha);
                cairo_rectangle(cr, item.frame.origin.x, item.frame.origin.y, item.frame.size.width,
                                item.frame.size.height);
                cairo_fill(cr);
            } else {
                PangoLayout* layout = pango_layout_new(context);
                pango_layout_set_font_description(layout, font);
                pango_layout_set_width(layout, static_cast<int>(item.frame.size.width * PANGO_SCALE));
                pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
                pango_layout_set_text(layout, item.text.c_str(), -1);
                cairo_move_to(cr, item.frame.origin.x, item.frame.origin.y);
                cairo_set_source_rgb(cr, 0, 0, 0);
                pango_cairo_update_layout(cr, layout);
                pango_cairo_show_layout(cr, layout);
                g_object_unref(layout);
            }
        }
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
        cairo_surface_destroy(surface);
    }
    pango_font_description_free(font);
    cairo_font_options_destroy(fo);
    g_object_unref(context);
    g_object_unref(map);
}
BENCHMARK(BM_BareCairoPango)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();
