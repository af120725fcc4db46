// Text elements without a line limit wrap Arabic, Hebrew and mixed text over
// the lines they are measured for and draw every one of them, headless and
// in the GTK window under Xvfb: what the label shows is what the same text
// laid out at the label's width without any limit shows.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/core/JSON.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/DrawingContext.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/text/TextLayout.h"
#include "platform/ui/window/WindowHost.h"
#include "support/LeakSuppressions.h"
#include "support/Skip.h"
#include "ui_toolkit/support/XvfbServer.h"
#include "vizlets/render/ORVOVizletManager.h"

CS_LEAK_SUPPRESSIONS_FOR_SYSTEM_LIBRARIES();

namespace wrapping_text_test {

using namespace platform::ui;

namespace {

struct Sample {
    const char* name;
    const char* text;
};

// Each wraps to two lines at one of the widths below and to more at others.
const Sample kSamples[] = {
    {"arabic", "مرحبا بك في التطبيق الجديد، يمكنك الآن الدفع بسهولة من هاتفك"},
    {"hebrew", "ברוכים הבאים לאפליקציה החדשה, עכשיו אפשר לשלם בקלות מהטלפון"},
    {"mixed", "Pay 4.20 at Coffee Corner مرحبا بك and שלום לכולם today"},
};
const double kWidths[] = {150, 220, 300};
constexpr double kCanvas = 320;

// A white Vizlet with one black "text" element of 16 points pinned at the
// top left, `width` wide, with no line limit.
std::string templateJSON(double width) {
    return R"({"container":{"type":"composite","id":"root","style":{"backgroundColor":"#FFFFFF"}},"elements":[
        {"type":"text","id":"t","layout":{"alignParentTop":true,"alignParentLeft":true,"width":)" +
           std::to_string(static_cast<int>(width)) + R"(},"style":{"textSize":16,"textColor":"#000000"}}]})";
}

struct Shown {
    std::shared_ptr<Window> window;
    std::shared_ptr<Label> label;
};

Shown show(const Sample& sample, double width) {
    auto builder = ORVOVizletManager::initWithReadingMOC(nullptr, nullptr, {});
    platform::Dictionary data{{"t", platform::Value(platform::Dictionary{{"label", platform::Value(sample.text)}})}};
    auto view = builder->createViewForTemplateJSON(platform::json::parse(templateJSON(width)), platform::Value(data));
    if (!view) return {};
    Shown shown;
    shown.window = Window::make(Rect{0, 0, kCanvas, kCanvas});
    view->setTranslatesAutoresizingMaskIntoConstraints(true);
    view->setFrame(Rect{0, 0, kCanvas, kCanvas});
    shown.window->addSubview(view);
    shown.window->layoutIfNeeded();
    if (view->subviews().size() == 1) shown.label = std::dynamic_pointer_cast<Label>(view->subviews()[0]);
    return shown;
}

bool dark(const Pixel& p) { return p.r < 128 && p.g < 128 && p.b < 128; }

// The label's text laid out at its width with no line or height limit,
// drawn black on white where the label's text goes (centred vertically in
// its frame): every line of the text.
std::shared_ptr<Bitmap> everyLine(const Label& label, int* lines) {
    TextContainer container;
    container.width = label.bounds().size.width;
    container.lineBreakMode = LineBreakMode::WordWrapping;
    TextLayout layout(label.attributedText(), container);
    *lines = layout.lineCount();
    auto ctx = DrawingContext::makeBitmap({kCanvas, kCanvas}, 1);
    ctx->setFillColor(Color::white(1));
    ctx->fillRect({0, 0, kCanvas, kCanvas});
    Rect frame = label.frame();
    layout.draw(*ctx, {frame.origin.x, frame.origin.y + std::max(0.0, (frame.size.height - layout.size().height) / 2)});
    return ctx->makeBitmapSnapshot();
}

// Pixels where one picture has ink and the other none, and the ink of the
// reference.
struct Compared {
    int differing = 0;
    int ink = 0;
};
Compared compare(const Bitmap& shown, const Bitmap& reference) {
    Compared c;
    for (int y = 0; y < reference.pixelHeight(); ++y) {
        for (int x = 0; x < reference.pixelWidth(); ++x) {
            bool want = dark(reference.pixelAt(x, y));
            c.ink += want;
            c.differing += want != dark(shown.pixelAt(x, y));
        }
    }
    return c;
}

}  // namespace

TEST(WrappingText, RightToLeftAndMixedLabelsDrawEveryMeasuredLine) {
    int twoLineCases = 0;
    for (const auto& sample : kSamples) {
        for (double width : kWidths) {
            SCOPED_TRACE(std::string(sample.name) + " at " + std::to_string(int(width)));
            Shown shown = show(sample, width);
            ASSERT_TRUE(shown.label);
            EXPECT_EQ(shown.label->numberOfLines(), 0);
            int lines = 0;
            auto reference = everyLine(*shown.label, &lines);
            twoLineCases += lines == 2;
            ASSERT_GE(lines, 2);
            // Measured for every line: the label is as tall as the lines.
            TextContainer unlimited;
            unlimited.width = shown.label->bounds().size.width;
            unlimited.lineBreakMode = LineBreakMode::WordWrapping;
            EXPECT_NEAR(shown.label->frame().size.height,
                        TextLayout(shown.label->attributedText(), unlimited).size().height, 1);
            // Drawn with every line, no ellipsis in place of a line.
            auto picture = Renderer::render(*shown.window);
            ASSERT_TRUE(picture);
            Compared c = compare(*picture, *reference);
            EXPECT_GT(c.ink, 150 * lines);
            EXPECT_LE(c.differing * 100, c.ink) << c.differing << " of " << c.ink;
            // Ink in the band of the last line.
            int lastBand = 0;
            Rect frame = shown.label->frame();
            for (int y = int(frame.size.height * (lines - 1) / lines); y < int(frame.size.height); ++y)
                for (int x = 0; x < int(frame.size.width); ++x) lastBand += dark(picture->pixelAt(x, y));
            EXPECT_GT(lastBand, 100);
        }
    }
    // The samples reach the two-line case, where the fault showed.
    EXPECT_GE(twoLineCases, 3);
}

TEST(WrappingText, TheWindowShowsEveryLineOfARightToLeftLabel) {
    std::string xvfb = controls_test::findXvfb();
    if (xvfb.empty()) CS_SKIP_MISSING("Xvfb is not installed");
    auto& server = controls_test::programXvfb();  // one per program: GTK opens its display once
    if (server.display().empty()) {
        ASSERT_TRUE(server.start(xvfb));
    }
    controls_test::useDisplayForGtk(server);
    Application::shared().reset();
    {
        // The Arabic sample at the width where it takes two lines.
        Shown shown;
        int lines = 0;
        std::shared_ptr<Bitmap> reference;
        for (double width : kWidths) {
            shown = show(kSamples[0], width);
            ASSERT_TRUE(shown.label);
            reference = everyLine(*shown.label, &lines);
            if (lines == 2) break;
        }
        ASSERT_EQ(lines, 2);
        platform::ErrorPtr error;
        auto host = WindowHost::open(shown.window, "wrapping text window test", &error);
        ASSERT_TRUE(host) << (error ? error->description() : "");
        ASSERT_TRUE(host->runUntil([&] { return host->isDrawn(); }, 20));
        auto shot = host->screenshot(&error);
        ASSERT_TRUE(shot) << (error ? error->description() : "");
        ASSERT_EQ(shot->pixelWidth(), reference->pixelWidth());
        Compared c = compare(*shot, *reference);
        EXPECT_GT(c.ink, 600);
        // Glyph edges may differ by a shade on the screen.
        EXPECT_LE(c.differing * 20, c.ink) << c.differing << " of " << c.ink;
        host.reset();
        platform::MainLoop::main()->runUntilIdle();
    }
    Application::shared().reset();
}

}  // namespace wrapping_text_test
