// Blur view: what lies beneath is blurred across edges, its style's tint
// laid over, subviews sharp above it; drawing at another scale blurs the
// same points.
#include "platform/ui/Renderer.h"
#include "platform/ui/controls/BlurView.h"
#include "support/ControlsTestTools.h"
#include "support/UITestFixture.h"

namespace controls_blur_view_test {

using namespace platform::ui;
using namespace controls_test;

class BlurViewTest : public UITest {
protected:
    std::shared_ptr<View> scene() {
        auto root = View::make(Rect(0, 0, 200, 200));
        auto red = View::make(Rect(0, 0, 100, 200));
        red->setBackgroundColor(Color::rgba(1, 0, 0));
        auto blue = View::make(Rect(100, 0, 100, 200));
        blue->setBackgroundColor(Color::rgba(0, 0, 1));
        root->addSubview(red);
        root->addSubview(blue);
        return root;
    }
};

TEST_F(BlurViewTest, BlursTheBackdropAcrossEdgesAndTints) {
    auto root = scene();
    auto sharp = Renderer::render(*root);
    EXPECT_EQ(sharp->pixelAt(98, 100), (Pixel{255, 0, 0, 255}));

    auto blur = makeView<BlurView>(BlurView::Style::ExtraLight, Rect(50, 50, 100, 100));
    auto badge = View::make(Rect(10, 10, 10, 10));
    badge->setBackgroundColor(Color::rgba(0, 1, 0));
    blur->addSubview(badge);
    root->addSubview(blur);
    for (double scale : {1.0, 2.0}) {
        RenderOptions options;
        options.scale = scale;
        auto shot = Renderer::render(*root, options);
        auto at = [&](int x, int y) { return shot->pixelAt(int(x * scale), int(y * scale)); };
        // Near the edge both colours mix; far from it one still leads.
        Pixel edge = at(98, 100);
        EXPECT_GT(edge.b, 90) << scale;
        EXPECT_GT(edge.r, 90) << scale;
        Pixel left = at(55, 100);
        EXPECT_GT(left.r, left.b) << scale;
        // The light tint lifts everything towards white.
        EXPECT_GT(left.g, 150) << scale;
        // Outside the view nothing changes; the subview stays sharp.
        EXPECT_EQ(at(20, 100), (Pixel{255, 0, 0, 255})) << scale;
        EXPECT_EQ(at(65, 65), (Pixel{0, 255, 0, 255})) << scale;
    }
    blur->setStyle(BlurView::Style::Dark);
    Pixel dark = Renderer::render(*root)->pixelAt(55, 100);
    EXPECT_LT(int(dark.r) + dark.g + dark.b, 200);
}

}  // namespace controls_blur_view_test
