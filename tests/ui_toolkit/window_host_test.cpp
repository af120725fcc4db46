// The GTK window host under Xvfb: the window shows the same picture as the
// headless renderer and redraws on change. Skips when Xvfb is not installed.
#include <cstdlib>
#include <filesystem>

#include "platform/ui/Renderer.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/ActivityIndicatorView.h"
#include "platform/ui/window/WindowHost.h"
#include "support/ControlsTestTools.h"
#include "support/LeakSuppressions.h"
#include "support/UITestFixture.h"
#include "support/XvfbServer.h"

// Last: Xlib's macros must not reach the headers above.
#include "support/Skip.h"
#include "support/XServerInput.h"

CS_LEAK_SUPPRESSIONS_FOR_SYSTEM_LIBRARIES();

using namespace platform::ui;

namespace {
using controls_test::findXvfb;
using Xvfb = controls_test::XvfbServer;

class Card : public View {
public:
    using View::View;
    void draw(DrawingContext& context, const Rect&) override {
        context.setFillColor(Color::rgba(1, 1, 1));
        context.fillEllipse(Rect(10, 10, 30, 30));
    }
};
}  // namespace

class WindowHostTest : public UITest {
protected:
    // Starts the program's X server unless it runs already; false (the test
    // skips) without Xvfb.
    bool startServer() {
        std::string xvfb = findXvfb();
        if (xvfb.empty()) return false;
        if (server.display().empty()) {
            EXPECT_TRUE(server.start(xvfb));
        }
        controls_test::useDisplayForGtk(server);
        return true;
    }
    static int differing(const Bitmap& a, const Bitmap& b) { return controls_test::differingPixels(a, b, 2); }
    Xvfb& server = controls_test::programXvfb();  // one per program: GTK opens its display once
};

TEST_F(WindowHostTest, WindowShowsTheHeadlessPictureAndRedrawsOnChange) {
    if (!startServer()) CS_SKIP_MISSING("Xvfb is not installed");

    auto window = platform::ui::Window::make(Rect(0, 0, 240, 200));
    window->setBackgroundColor(Color::rgba(0.95, 0.95, 0.95));
    auto card = makeView<Card>(Rect(20, 20, 200, 100));
    card->setBackgroundColor(Color::fromHex("#633EA5"));
    card->layer().setCornerRadius(16);
    card->layer().setBorderWidth(3);
    card->layer().setBorderColor(Color::rgba(1, 0.74, 0));
    window->addSubview(card);
    auto strip = View::make(Rect(20, 140, 200, 40));
    strip->setBackgroundColor(Color::rgba(0, 0.72, 0.6));
    window->addSubview(strip);
    window->makeKeyAndVisible();

    platform::ErrorPtr error;
    auto host = WindowHost::open(window, "window host test", &error);
    ASSERT_TRUE(host) << (error ? error->description() : "");
    ASSERT_TRUE(host->runUntil([&] { return host->isDrawn(); }, 20));
    host->runUntil(nullptr, 0.3);
    auto shot = host->screenshot(&error);
    ASSERT_TRUE(shot) << (error ? error->description() : "");
    auto reference = Renderer::render(*window);
    ASSERT_EQ(shot->pixelWidth(), reference->pixelWidth());
    ASSERT_EQ(shot->pixelHeight(), reference->pixelHeight());
    int off = differing(*shot, *reference);
    // The same renderer draws both: only edge pixels may differ.
    EXPECT_LE(off, shot->pixelWidth() * shot->pixelHeight() / 200) << off << " pixels differ";
    EXPECT_EQ(shot->pixelAt(100, 70), reference->pixelAt(100, 70));

    // A change redraws the window.
    strip->setBackgroundColor(Color::rgba(1, 0, 0));
    ASSERT_TRUE(host->runUntil([&] { return host->isDrawn(); }, 20));
    host->runUntil(nullptr, 0.2);
    shot = host->screenshot();
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->pixelAt(100, 160), (Pixel{255, 0, 0, 255}));
}

// Only what changed is drawn again, and the window still shows the whole
// headless picture afterwards: a recoloured strip, a moved view, a spinner.
TEST_F(WindowHostTest, RedrawsOnlyTheDamagedAreas) {
    if (!startServer()) CS_SKIP_MISSING("Xvfb is not installed");
    auto window = platform::ui::Window::make(Rect(0, 0, 240, 200));
    window->setBackgroundColor(Color::rgba(0.95, 0.95, 0.95));
    auto card = makeView<Card>(Rect(20, 20, 200, 100));
    card->setBackgroundColor(Color::fromHex("#633EA5"));
    window->addSubview(card);
    auto dot = View::make(Rect(10, 150, 20, 20));
    dot->setBackgroundColor(Color::rgba(0, 0.72, 0.6));
    window->addSubview(dot);
    window->makeKeyAndVisible();
    auto host = WindowHost::open(window, "damage test");
    ASSERT_TRUE(host);
    ASSERT_TRUE(host->runUntil([&] { return host->isDrawn(); }, 20));
    host->runUntil(nullptr, 0.3);
    auto before = host->drawStatistics();
    EXPECT_GE(before.area, 240.0 * 200);  // the first frame draws everything

    auto settle = [&] {
        EXPECT_TRUE(host->runUntil([&] { return host->isDrawn(); }, 20));
        host->runUntil(nullptr, 0.2);
    };
    dot->setBackgroundColor(Color::rgba(1, 0, 0));
    settle();
    auto after = host->drawStatistics();
    EXPECT_EQ(after.frames, before.frames + 1);
    EXPECT_LE(after.area - before.area, 24.0 * 24);
    // Moving the dot redraws where it was and where it is.
    dot->setFrame(Rect(200, 150, 20, 20));
    settle();
    auto moved = host->drawStatistics();
    EXPECT_LE(moved.area - after.area, 2 * 24.0 * 24);
    auto shot = host->screenshot();
    ASSERT_TRUE(shot);
    EXPECT_EQ(differing(*shot, *Renderer::render(*window)), 0);
    EXPECT_EQ(shot->pixelAt(15, 155), Renderer::render(*window)->pixelAt(15, 155));

    // A spinner redraws its own square each step, nothing more.
    auto spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorStyle::Gray);
    spinner->setFrame(Rect(100, 140, 40, 40));
    window->addSubview(spinner);
    settle();
    spinner->startAnimating();
    auto start = host->drawStatistics();
    for (int step = 0; step < 6; ++step) {
        advance(ActivityIndicatorView::kStepInterval);
        settle();
    }
    auto spun = host->drawStatistics();
    ASSERT_GE(spun.frames, start.frames + 5);
    EXPECT_LE((spun.area - start.area) / static_cast<double>(spun.frames - start.frames), 44.0 * 44);
    spinner->stopAnimating();
}

// The wheel scrolls the table under the pointer; Control + wheel pinches a
// zooming scroll view about the pointer.
TEST_F(WindowHostTest, WheelScrollsAndControlWheelZooms) {
    if (!startServer()) CS_SKIP_MISSING("Xvfb is not installed");
    struct Rows : TableViewDataSource {
        std::size_t numberOfRowsInSection(TableView&, std::size_t) override { return 50; }
        std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& t, const IndexPath& ip) override {
            return t.dequeueReusableCell("row", ip);
        }
    };
    struct Zoom : ScrollViewDelegate {
        std::shared_ptr<View> content;
        std::shared_ptr<View> viewForZoomingInScrollView(ScrollView&) override { return content; }
    };
    auto window = platform::ui::Window::make(Rect(0, 0, 300, 300));
    window->setBackgroundColor(Color::rgba(1, 1, 1));
    auto rows = std::make_shared<Rows>();
    auto table = TableView::make(Rect(0, 0, 150, 300));
    table->registerCell("row", [](const std::string& id) { return std::make_shared<TableViewCell>(id); });
    table->setDataSource(rows);
    window->addSubview(table);
    auto zoomer = ScrollView::make(Rect(150, 0, 150, 300));
    auto zoom = std::make_shared<Zoom>();
    zoom->content = View::make(Rect(0, 0, 150, 300));
    zoom->content->setBackgroundColor(Color::rgba(0, 0, 1));
    zoomer->addSubview(zoom->content);
    zoomer->setContentSize({150, 300});
    zoomer->setMaximumZoomScale(4);
    zoomer->setDelegate(zoom);
    window->addSubview(zoomer);
    window->makeKeyAndVisible();

    const std::string title = "wheel test";
    auto host = WindowHost::open(window, title);
    ASSERT_TRUE(host);
    ASSERT_TRUE(host->runUntil([&] { return host->isDrawn(); }, 20));
    controls_test::ServerWindow input(server.display());
    CS_FIND_SERVER_WINDOW(input, *host, title);

    input.wheel(75, 150, 3);
    EXPECT_TRUE(host->runUntil([&] { return table->contentOffset().y >= 120; }, 10)) << table->contentOffset().y;
    host->runUntil(nullptr, 0.2);
    EXPECT_EQ(table->contentOffset().y, 120);
    EXPECT_EQ(zoomer->contentOffset().y, 0);
    // Up past the top stops at the top.
    input.wheel(75, 150, -5);
    EXPECT_TRUE(host->runUntil([&] { return table->contentOffset().y == 0; }, 10)) << table->contentOffset().y;

    input.wheel(225, 150, -4, true);
    EXPECT_TRUE(host->runUntil([&] { return zoomer->zoomScale() > 1.2; }, 10)) << zoomer->zoomScale();
    EXPECT_EQ(table->contentOffset().y, 0);
}
