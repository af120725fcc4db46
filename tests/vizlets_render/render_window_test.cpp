// Templates drawn headless (golden PNGs checked at chosen points and on a
// grid), and one template shown in the GTK window under Xvfb, where a real
// click through XTEST on its button reaches the container's delegate.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/core/JSON.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "platform/ui/image/Image.h"
#include "platform/ui/window/WindowHost.h"
#include "support/RenderTestSupport.h"
#include "vizlets/render/ORVOVizletManager.h"

// X11 last: its macros clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "support/LeakSuppressions.h"
#include "support/Skip.h"
#include "ui_toolkit/support/XServerInput.h"
#include "ui_toolkit/support/XvfbServer.h"

using namespace platform::ui;

CS_LEAK_SUPPRESSIONS_FOR_SYSTEM_LIBRARIES();

namespace {

struct Shown {
    const char* name;
    const char* templateJSON;
    const char* dataJSON;
    Size size;
    // Chosen points and their colours (0xRRGGBB).
    std::vector<std::pair<Point, std::uint32_t>> points;
};

// Built once and returned by reference, so entries can be held for the whole run. The order is
// used: the window test takes entry 1, the card with the button, so new templates belong after it.
const std::vector<Shown>& shownTemplates() {
    // The points follow from the layouts. In "row" the avatar spans x 16 to 56 and the chevron 296
    // to 304, so 36 and 300 are their centres. In "stack" the data hides b, which the template
    // shows: c then covers y 58, while a line of 14-point text would push it to at least 30 + 8 +
    // 14 + 10 = 62.
    static const std::vector<Shown> cases = {
        {"row",
         R"({"container":{"type":"composite","id":"row","layout":{"height":64},"style":{"backgroundColor":"#FFFFFF"}},"elements":[
            {"type":"line","id":"avatar","layout":{"width":40,"height":40,"alignParentLeft":true,"marginLeft":16,"centerVertical":true},"style":{"backgroundColor":"#3366CC","cornerRadius":8}},
            {"type":"text","id":"title","layout":{"rightOf":"avatar","marginLeft":12,"alignParentTop":true,"marginTop":12,"leftOf":"chevron","marginRight":8},"style":{"textSize":16,"numberOfLines":1}},
            {"type":"text","id":"subtitle","layout":{"below":"title","marginTop":4,"alignLeft":"title","alignRight":"title"},"style":{"textSize":12,"numberOfLines":1,"textColor":"#888888"}},
            {"type":"line","id":"chevron","layout":{"width":8,"height":14,"alignParentRight":true,"marginRight":16,"centerVertical":true},"style":{"backgroundColor":"#999999"}}]})",
         R"({"title":{"label":"Coffee <b>Corner</b>"},"subtitle":{"label":"Paid 4.20"}})",
         {320, 64},
         {{{36, 32}, 0x3366CC}, {{300, 32}, 0x999999}, {{310, 5}, 0xFFFFFF}}},
        {"card",
         R"({"container":{"type":"composite","id":"card","layout":{"height":160},"style":{"backgroundColor":"#F4F4F4"}},"elements":[
            {"type":"line","id":"banner","layout":{"height":60,"alignParentTop":true,"alignParentLeft":true,"alignParentRight":true},"style":{"backgroundColor":"#633EA5"}},
            {"type":"text","id":"headline","layout":{"below":"banner","marginTop":10,"alignParentLeft":true,"marginLeft":16,"alignParentRight":true,"marginRight":16},"style":{"textSize":18,"numberOfLines":1}},
            {"type":"button","id":"cta","layout":{"width":120,"height":36,"alignParentBottom":true,"marginBottom":12,"centerHorizontal":true},"style":{"backgroundColor":"#00B898","textColor":"#FFFFFF","textSize":14}}]})",
         R"({"headline":{"label":"Your <i>weekly</i> summary"},"cta":{"label":"Open","actions":[{"type":"tap","url":"orvo://summary"}]}})",
         {300, 160},
         {{{150, 30}, 0x633EA5}, {{100, 124}, 0x00B898}, {{10, 150}, 0xF4F4F4}}},
        {"stack",
         R"({"container":{"type":"composite","id":"stack","style":{"backgroundColor":"#FFFFFF"}},"elements":[
            {"type":"line","id":"a","layout":{"height":30,"alignParentTop":true,"alignParentLeft":true,"alignParentRight":true},"style":{"backgroundColor":"#DB4436"}},
            {"type":"text","id":"b","layout":{"below":"a","marginTop":8,"alignParentLeft":true,"alignParentRight":true,"visibility":"visible"},"style":{"textSize":14,"numberOfLines":1}},
            {"type":"line","id":"c","layout":{"height":20,"width":100,"below":"b","marginTop":10,"alignParentLeft":true},"style":{"backgroundColor":"#FFBC00"}}]})",
         R"({"b":{"label":"Hidden","layout":{"visibility":"gone"}}})",
         {200, 100},
         {{{100, 15}, 0xDB4436}, {{50, 58}, 0xFFBC00}, {{150, 58}, 0xFFFFFF}}},
        // Overlapping elements: a higher zIndex draws above elements added
        // after it; equal ones keep the order of the template.
        {"layers",
         R"({"container":{"type":"composite","id":"layers","style":{"backgroundColor":"#FFFFFF"}},"elements":[
            {"type":"line","id":"top","layout":{"width":100,"height":60,"alignParentLeft":true,"marginLeft":20,"alignParentTop":true,"marginTop":20,"zIndex":2},"style":{"backgroundColor":"#DB4436"}},
            {"type":"line","id":"middle","layout":{"width":100,"height":60,"alignParentLeft":true,"marginLeft":60,"alignParentTop":true,"marginTop":30,"zIndex":1},"style":{"backgroundColor":"#FFBC00"}},
            {"type":"line","id":"low","layout":{"width":60,"height":40,"alignParentLeft":true,"marginLeft":120,"alignParentTop":true,"marginTop":40},"style":{"backgroundColor":"#3366CC"}},
            {"type":"line","id":"lowLater","layout":{"width":40,"height":20,"alignParentLeft":true,"marginLeft":150,"alignParentTop":true,"marginTop":50},"style":{"backgroundColor":"#00B898"}}]})",
         "{}",
         {200, 100},
         {{{70, 40}, 0xDB4436},
          {{140, 60}, 0xFFBC00},
          {{170, 60}, 0x00B898},
          {{175, 45}, 0x3366CC},
          {{5, 5}, 0xFFFFFF}}},
    };
    // In "layers" the point (70, 40) lies in both top and middle, and top wins with zIndex 2 over
    // 1 although middle is added later. At (170, 60) low and lowLater have no zIndex, so the later
    // one shows; (175, 45) is just above lowLater and shows low.
    return cases;
}

// Keeps the actions themselves, so a test can check both how many taps arrived and what each one
// carried.
struct Recorder : ORVOVizletViewDelegate {
    std::vector<ORVOVizletActionPtr> taps;
    bool vizletViewDidReceiveTapAction(ORVOVizletView&, ORVOTapGestureRecognizer&,
                                       const ORVOVizletActionPtr& action) override {
        taps.push_back(action);
        return true;
    }
};

// The template built, configured and laid out in a window of its size.
std::shared_ptr<platform::ui::Window> windowFor(const Shown& c, std::shared_ptr<ORVOVizletView>* out = nullptr) {
    // No managed object context is needed, because template and data are both passed in as JSON.
    auto builder = ORVOVizletManager::initWithReadingMOC(nullptr, nullptr, {});
    auto view =
        builder->createViewForTemplateJSON(platform::json::parse(c.templateJSON), platform::json::parse(c.dataJSON));
    // A template that cannot be built gives a null window, and out is left untouched; callers must
    // check the result.
    if (!view) return nullptr;
    auto window = platform::ui::Window::make(Rect{0, 0, c.size.width, c.size.height});
    // The view is placed by its frame, and this setting turns that frame into constraints. Without
    // it the layout pass would have nothing tying the view to the window's size.
    view->setTranslatesAutoresizingMaskIntoConstraints(true);
    view->setFrame(Rect{0, 0, c.size.width, c.size.height});
    window->addSubview(view);
    window->layoutIfNeeded();
    // The second pass applies the visibility heights measured in the first.
    builder->configureVizletView(view,
                                 ORVOVizletManager::parseElementsInsideTemplateData(platform::json::parse(c.dataJSON)));
    window->layoutIfNeeded();
    if (out) *out = view;
    return window;
}

// Drops alpha and packs the rest as in the template's colour strings: red 0x33, green 0x66 and
// blue 0xCC give 0x3366CC.
std::uint32_t rgbOf(const Pixel& p) { return (p.r << 16) | (p.g << 8) | p.b; }

// Each colour channel is compared on its own and the limit is inclusive: with a tolerance of 8, a
// difference of 8 passes and 9 fails. Alpha is not compared.
bool near(const Pixel& a, const Pixel& b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

}  // namespace

// Two checks complement each other: exact colours at points inside flat areas, and a tolerant
// comparison with the stored picture that also covers the text.
TEST(RenderedTemplates, GoldenPicturesAtChosenPoints) {
    for (const auto& c : shownTemplates()) {
        SCOPED_TRACE(c.name);
        auto window = windowFor(c);
        ASSERT_TRUE(window);
        auto picture = Renderer::render(*window);
        ASSERT_TRUE(picture);
        std::string golden = std::string(CS_TEST_DIR) + "/golden/" + c.name + ".png";
        // Written before any comparison, so the picture is there to look at when a check fails.
        picture->writePNG(::testing::TempDir() + c.name + ".png");
        // With the variable set, the golden file is replaced and then read back below, so the grid
        // compares the picture with itself; only the chosen points still test anything in such a
        // run.
        if (std::getenv("CS_UPDATE_GOLDEN")) picture->writePNG(golden);
        for (const auto& [point, colour] : c.points) {
            Pixel got = picture->pixelAt(static_cast<int>(point.x), static_cast<int>(point.y));
            EXPECT_EQ(rgbOf(got), colour) << point.x << "," << point.y;
        }
        auto expected = Image::withContentsOfFile(golden);
        ASSERT_TRUE(expected && expected->bitmap());
        const Bitmap& g = *expected->bitmap();
        // Equal sizes are required before the loops, which use the golden picture's bounds to read
        // from both pictures.
        ASSERT_EQ(g.pixelWidth(), picture->pixelWidth());
        ASSERT_EQ(g.pixelHeight(), picture->pixelHeight());
        // A grid 8 pixels apart, within 8 per channel, all but 1 in 100
        // (text edges may differ by a shade between font builds).
        int points = 0, off = 0;
        for (int y = 4; y < g.pixelHeight(); y += 8) {
            for (int x = 4; x < g.pixelWidth(); x += 8) {
                ++points;
                off += !near(g.pixelAt(x, y), picture->pixelAt(x, y), 8);
            }
        }
        // Multiplying avoids rounding in a division. A picture of 320 by 64 pixels has 40 x 8 =
        // 320 grid points, so 3 may differ (300 <= 320) but not 4.
        EXPECT_LE(off * 100, points) << off << " of " << points;
    }
}

TEST(RenderedTemplates, WindowShowsATemplateAndARealClickReachesTheDelegate) {
    std::string xvfb = controls_test::findXvfb();
    if (xvfb.empty()) CS_SKIP_MISSING("Xvfb is not installed");
    auto& server = controls_test::programXvfb();  // one per program: GTK opens its display once
    // The server is shared by the program and may already be running from an earlier test; it is
    // started only when it has no display yet.
    if (server.display().empty()) {
        ASSERT_TRUE(server.start(xvfb));
    }
    controls_test::useDisplayForGtk(server);
    // Starts from a fresh application on this display. The same reset at the end keeps this one
    // from reaching later tests.
    Application::shared().reset();

    std::shared_ptr<ORVOVizletView> view;
    auto window = windowFor(shownTemplates()[1], &view);
    ASSERT_TRUE(window);
    auto recorder = std::make_shared<Recorder>();
    view->setDelegate(recorder);
    const std::string title = "vizlet template window test";
    platform::ErrorPtr error;
    auto host = WindowHost::open(window, title, &error);
    ASSERT_TRUE(host) << (error ? error->description() : "");
    // The window must be drawn before the screenshot and the clicks, as opening it does not mean
    // its content is on screen.
    ASSERT_TRUE(host->runUntil([&] { return host->isDrawn(); }, 20));

    controls_test::ServerWindow xserver(server.display());
    CS_FIND_SERVER_WINDOW(xserver, *host, title);
    auto click = [&](double px, double py) { xserver.click(px, py); };
    // The screen shows the headless picture's button colour where it is clicked.
    auto shot = host->screenshot(&error);
    ASSERT_TRUE(shot) << (error ? error->description() : "");
    // The button is 120 wide and centred in 300, so it spans x 90 to 210, and y 112 to 148. The
    // point (100, 124) is inside it, near the left edge and away from the centred label.
    EXPECT_EQ(rgbOf(shot->pixelAt(100, 124)), 0x00B898u);

    click(60, 30);  // the banner: no action
    // With no condition the loop simply runs for the given time, so that a tap wrongly sent for
    // the banner could arrive before the check.
    host->runUntil(nullptr, 0.3);
    EXPECT_TRUE(recorder->taps.empty());
    click(100, 124);  // the button
    // The click travels through the X server and the event loop, so its arrival is waited for.
    ASSERT_TRUE(host->runUntil([&] { return !recorder->taps.empty(); }, 10));
    // Exactly one tap also shows that the banner click did not arrive late. It must stop the test
    // on failure, since the next line reads the first entry.
    ASSERT_EQ(recorder->taps.size(), 1u);
    EXPECT_EQ(recorder->taps[0]->URL->text, "orvo://summary");
    // The window closes first, then the main loop runs whatever closing it left queued, and only
    // then is the application dropped.
    host.reset();
    platform::MainLoop::main()->runUntilIdle();
    Application::shared().reset();
}
