// Rendering a 200-view screen with 50 text runs at 390 x 844 points, scale 3,
// through the view toolkit's renderer, against drawing the same rectangles
// and text with bare Cairo and Pango calls.
//
// Then the same screen with one spinning activity indicator in a real GTK
// window under a private Xvfb for 20 seconds, with a second (still) window
// open on the display: the process's CPU time (user and system, all
// threads) as a share of one core, for the window host, and for a host that
// draws the whole tree again for every change (what the window host did
// before it tracked damage), in the same run.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>
#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <vector>

#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TreeDump.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/ActivityIndicatorView.h"
#include "platform/ui/window/WindowHost.h"
#include "ui_toolkit/support/XvfbServer.h"

using namespace platform::ui;

namespace {
// In points. At scale 3 the bitmap is 1170 x 2532 pixels.
constexpr double kWidth = 390, kHeight = 844, kScale = 3;
// Used by the toolkit's text views and by the bare Pango drawing; the two timings compare like
// with like only while they share it.
const char* kFont = "DejaVu Sans 15px";

struct Item {
    Rect frame;  // in the root's coordinates
    Color color;
    std::string text;  // empty: a plain rectangle
};

// 150 rectangles in 15 rows of cards (a row view with 9 children) and 50
// text runs: 200 views below the root.
std::vector<Item> screenItems() {
    // The list is the one description of the screen: buildScreen turns it into views and
    // BM_BareCairoPango draws straight from it, so a change here reaches both sides of the
    // comparison.
    std::vector<Item> items;
    int texts = 0;
    for (int row = 0; row < 15; ++row) {
        double y = 20 + row * 54;
        Color rowColor = Color::rgba(0.9, 0.92 - row * 0.01, 0.95);
        // The row's background goes in ahead of its cards and texts. The bare drawing paints in
        // list order, so a later background would cover them. The last row starts at 20 + 14 * 54
        // = 776 and ends at 826, inside the 844 points of height.
        items.push_back({Rect(10, y, 370, 50), rowColor, ""});
        for (int i = 0; i < 9; ++i) {
            Color c = Color::rgba((i * 29 % 255) / 255.0, (row * 17 % 255) / 255.0, 0.6);
            items.push_back({Rect(14 + i * 40, y + 4, 36, 20), c, ""});
        }
        // Four texts a row until 50 are placed: rows 0 to 11 take 48, row 12 takes the last two,
        // and rows 13 and 14 get none.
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

// Builds a flat tree: rows, cards and texts all become direct children of the root, because the
// item frames are in root coordinates. Nesting cards in their row would need their origins
// converted.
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
    // The tree is built once, outside the timing, and the same tree is rendered in each iteration.
    auto root = buildScreen(items);
    RenderOptions options;
    options.scale = kScale;
    for (auto _ : state) {
        auto bitmap = Renderer::render(*root, options);
        benchmark::DoNotOptimize(bitmap->data());
    }
    // Reports the size of the tree next to the time; the list above gives 200.
    state.counters["views"] = static_cast<double>(root->subviews().size());
}
BENCHMARK(BM_ToolkitRender)->Unit(benchmark::kMillisecond);

void BM_BareCairoPango(benchmark::State& state) {
    auto items = screenItems();
    // Font map, context and font description are made once and reused, so their setup isn't timed.
    // The surface and the text layouts are made anew inside the loop and are.
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* context = pango_font_map_create_context(map);
    cairo_font_options_t* fo = cairo_font_options_create();
    // Without hinting, glyph shapes and advances aren't snapped to whole pixels, so text keeps its
    // proportions when the drawing is scaled.
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context, fo);
    PangoFontDescription* font = pango_font_description_from_string(kFont);
    for (auto _ : state) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(kWidth * kScale),
                                                              static_cast<int>(kHeight * kScale));
        cairo_t* cr = cairo_create(surface);
        // From here on coordinates are in points, so item frames can be used as they stand.
        cairo_scale(cr, kScale, kScale);
        // The same white as the root view's background in buildScreen.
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
                // Pango measures in units of 1/1024 point, so a text 88 points wide gets a layout
                // width of 90112.
                pango_layout_set_width(layout, static_cast<int>(item.frame.size.width * PANGO_SCALE));
                pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
                pango_layout_set_text(layout, item.text.c_str(), -1);
                cairo_move_to(cr, item.frame.origin.x, item.frame.origin.y);
                cairo_set_source_rgb(cr, 0, 0, 0);
                // Brings the layout in line with the scale set on cr. The Pango context was
                // created apart from cr and doesn't know its transformation until then.
                pango_cairo_update_layout(cr, layout);
                pango_cairo_show_layout(cr, layout);
                g_object_unref(layout);
            }
        }
        cairo_destroy(cr);
        // Finishes pending drawing, so that the pixels are complete when their address is taken.
        // The surface has to live until after that.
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

namespace {
constexpr double kSpinSeconds = 20;

// Processor time used by this process so far; callers subtract two readings. RUSAGE_SELF leaves
// other processes out, so the X server's own work isn't counted. With 2 s and 500000 µs of user
// time and 250000 µs of system time it returns 2.75.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// One private X server for the process (GTK opens one display per process).
bool display() {
    // Both statics last until the process exits, so the server outlives the benchmarks that share
    // it. The first call does the setup and later calls return its stored result, a failure
    // included.
    static std::unique_ptr<controls_test::XvfbServer> server;
    static bool ok = [] {
        std::string xvfb = controls_test::findXvfb();
        if (xvfb.empty()) return false;
        server = std::make_unique<controls_test::XvfbServer>();
        if (!server->start(xvfb)) return false;
        // The environment has to be in place before gtk_init_check, which opens the display.
        // Dropping WAYLAND_DISPLAY and forcing the x11 backend keep GTK off a desktop session the
        // benchmark may be started from.
        setenv("DISPLAY", server->display().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        setenv("GDK_BACKEND", "x11", 1);
        setenv("GDK_SCALE", "1", 0);  // GDK_SCALE=3 measures a phone-like scale
        return gtk_init_check(nullptr, nullptr) != 0;
    }();
    return ok;
}

// Builds the common screen and hands the spinner back through the reference, not yet animating:
// the caller starts it once the first drawing is over.
std::shared_ptr<platform::ui::Window> spinnerScreen(std::shared_ptr<ActivityIndicatorView>& spinner) {
    auto window = platform::ui::Window::make(Rect(0, 0, kWidth, kHeight));
    window->addSubview(buildScreen(screenItems()));
    spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorStyle::Gray);
    // Centred: 390 / 2 - 20 = 175 and 844 / 2 - 20 = 402, with a size of 40 x 40.
    spinner->setFrame(Rect(kWidth / 2 - 20, kHeight / 2 - 20, 40, 40));
    window->addSubview(spinner);
    window->makeKeyAndVisible();
    return window;
}

// Divides by the measured wall time, not the nominal 20 seconds: 0.5 s of processor time over 20 s
// gives 2.5. SetIterationTime is required because both spinner benchmarks are registered with
// manual time.
void report(benchmark::State& state, double cpu, double wall, std::uint64_t frames) {
    state.SetIterationTime(wall);
    state.counters["cpu_pct_of_core"] = 100 * cpu / wall;
    state.counters["frames"] = static_cast<double>(frames);
}

// A second window on the display, with the same screen and no spinner.
std::unique_ptr<WindowHost> stillWindow() {
    auto window = platform::ui::Window::make(Rect(0, 0, kWidth, kHeight));
    window->addSubview(buildScreen(screenItems()));
    auto host = WindowHost::open(window, "still window");
    // Works towards the first drawing before returning, to keep that cost out of the caller's
    // measurement.
    host->runUntil([&] { return host->isDrawn(); }, 20);
    return host;
}

// The window host, spinning for 20 s after its first frame, beside a still
// window.
void BM_WindowHostSpinner(benchmark::State& state) {
    if (!display()) return state.SkipWithError("no Xvfb");
    for (auto _ : state) {
        // Held until the end of the iteration, since dropping the host would give up the second
        // window during the measurement.
        auto still = stillWindow();
        std::shared_ptr<ActivityIndicatorView> spinner;
        auto window = spinnerScreen(spinner);
        auto host = WindowHost::open(window, "spinner bench");
        host->runUntil([&] { return host->isDrawn(); }, 20);
        // No condition this time: the loop simply runs on for a short while, so that work left
        // over from opening the windows is done before the spinner starts.
        host->runUntil(nullptr, 0.5);
        spinner->startAnimating();
        // The statistics already include the opening frames; this snapshot is subtracted at the
        // end.
        auto start = host->drawStatistics();
        // Ends host->run() after 20000 ms. It fires once and carries a raw pointer, which stays
        // valid because host lives to the end of the iteration.
        guint stop = g_timeout_add(
            static_cast<guint>(kSpinSeconds * 1000),
            +[](gpointer h) {
                static_cast<WindowHost*>(h)->quit();
                return G_SOURCE_REMOVE;
            },
            host.get());
        double cpu0 = cpuSeconds();
        auto t0 = std::chrono::steady_clock::now();
        host->run();
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        double cpu = cpuSeconds() - cpu0;
        (void)stop;
        spinner->stopAnimating();
        report(state, cpu, wall, host->drawStatistics().frames - start.frames);
    }
}
// One iteration, because the run already lasts a fixed 20 seconds; the library would otherwise
// choose the number of repetitions itself.
BENCHMARK(BM_WindowHostSpinner)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A host that renders the whole tree into a new bitmap for every change and
// paints it all, on the same screen and spinner: the window host before.
void BM_FullRedrawHostSpinner(benchmark::State& state) {
    if (!display()) return state.SkipWithError("no Xvfb");
    // State shared with the GTK callbacks through plain pointers and references. It lives on the
    // stack of one iteration, so the callbacks have to be detached before that iteration ends.
    struct Host {
        std::shared_ptr<platform::ui::Window> window;
        GtkWidget* area = nullptr;
        std::uint64_t frames = 0;
    };
    for (auto _ : state) {
        std::shared_ptr<ActivityIndicatorView> spinner;
        Host host;
        host.window = spinnerScreen(spinner);
        GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        host.area = gtk_drawing_area_new();
        gtk_widget_set_size_request(host.area, static_cast<int>(kWidth), static_cast<int>(kHeight));
        // Draws one frame. Layout runs first, by hand, and is then switched off in the options so
        // that it isn't done twice. The presentation time is the current clock reading, which is
        // what moves the spinner on from frame to frame.
        g_signal_connect(host.area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer data) -> gboolean {
                             auto* h = static_cast<Host*>(data);
                             h->window->layoutIfNeeded();
                             RenderOptions options;
                             options.scale = gtk_widget_get_scale_factor(h->area);
                             options.layoutFirst = false;
                             options.presentationTime = platform::Clock::shared()->monotonicNow();
                             auto bitmap = Renderer::render(*h->window, options);
                             // Without a bitmap nothing is painted and the frame isn't counted.
                             if (!bitmap) return TRUE;
                             // The bitmap is in device pixels while cr is in points. At scale 2 it
                             // is 780 x 1688 pixels, and the factor 1/2 brings it back to 390 x
                             // 844.
                             cairo_scale(cr, 1.0 / options.scale, 1.0 / options.scale);
                             cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                             cairo_set_source_surface(cr, bitmap->surface(), 0, 0);
                             cairo_paint(cr);
                             ++h->frames;
                             return TRUE;
                         }),
                         &host);
        gtk_container_add(GTK_CONTAINER(top), host.area);
        // Queues the whole area however small the change was. GTK merges requests made before the
        // next frame, so several changes can share one drawing.
        host.window->setNeedsDisplayCallback([&host] { gtk_widget_queue_draw(host.area); });
        // Lets GTK's loop drive the platform's main loop. The callback adds an idle source, which
        // does one pass at a time and stays installed while work is pending, so GTK can handle its
        // own events in between.
        auto mainQueue = +[](gpointer) -> gboolean {
            platform::MainLoop::main()->runOnce();
            return platform::MainLoop::main()->pendingCount() > 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        };
        platform::MainLoop::main()->setPlatformCallback([mainQueue] { g_idle_add(mainQueue, nullptr); });
        gtk_widget_show_all(top);
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        // A first run of half a second gets the window shown and drawn before the measurement. Its
        // timer removes itself, so it can't cut the second run of the same loop short.
        g_timeout_add(
            500,
            +[](gpointer l) {
                g_main_loop_quit(static_cast<GMainLoop*>(l));
                return G_SOURCE_REMOVE;
            },
            loop);
        g_main_loop_run(loop);
        spinner->startAnimating();
        // Frames drawn during the warm-up are left out of the reported count.
        std::uint64_t frames0 = host.frames;
        g_timeout_add(
            static_cast<guint>(kSpinSeconds * 1000),
            +[](gpointer l) {
                g_main_loop_quit(static_cast<GMainLoop*>(l));
                return G_SOURCE_REMOVE;
            },
            loop);
        double cpu0 = cpuSeconds();
        auto t0 = std::chrono::steady_clock::now();
        g_main_loop_run(loop);
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        double cpu = cpuSeconds() - cpu0;
        spinner->stopAnimating();
        // Both callbacks are cleared before the widget is destroyed. The second one refers to host
        // and its drawing area, and a late change would otherwise queue a drawing on a widget that
        // is gone.
        platform::MainLoop::main()->setPlatformCallback(nullptr);
        host.window->setNeedsDisplayCallback(nullptr);
        gtk_widget_destroy(top);
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        g_main_loop_unref(loop);
        report(state, cpu, wall, host.frames - frames0);
    }
}
// Registered with the same settings as the window host's benchmark, so the two results can be read
// side by side.
BENCHMARK(BM_FullRedrawHostSpinner)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
}  // namespace

BENCHMARK_MAIN();
