// The themed gradient layers, the themed navigation bar and the gradient
// background behind a controller's view.
#include <gtest/gtest.h>

#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController.h"
#include "support/ThemeTestSupport.h"
#include "ui/theme/ORVOColor.h"
#include "ui/theme/ThemedBackgrounds.h"

namespace theme_backgrounds_test {

using platform::Value;
using platform::ui::Color;
using platform::ui::GradientLayer;
using platform::ui::Rect;

namespace {

// Sets the shared manager up over a source without items and a delegate that does not answer, so
// the tests begin with the default theme's colours. The controller's view is 200 by 300, and the
// layer frames expected below are worked out from that size.
class ThemedBackgroundTest : public ui_test::ThemeTest {
protected:
    void SetUp() override {
        ThemeTest::SetUp();
        manager = setUpManager();
        controller = std::make_shared<platform::ui::ViewController>();
        controller->view()->setFrame(Rect(0, 0, 200, 300));
    }
    // The gradient layers inside a view's layer.
    static int gradientsIn(const platform::ui::View& view) {
        int n = 0;
        // The cast gives null for a layer of another kind, such as a subview's, so only gradient
        // layers add 1.
        for (const auto& l : view.layer().sublayers()) n += dynamic_cast<GradientLayer*>(l.get()) != nullptr;
        return n;
    }
    std::shared_ptr<ORVOThemeConfigManager> manager;
    std::shared_ptr<platform::ui::ViewController> controller;
};

}  // namespace

TEST_F(ThemedBackgroundTest, ThemeGradientRunsFromPrimaryTopToPrimaryBottom) {
    auto layer = orvo_gradientLayerWithThemeColorsWithFrame(Rect(1, 2, 30, 40));
    EXPECT_EQ(layer->frame(), Rect(1, 2, 30, 40));
    ASSERT_EQ(layer->colors().size(), 2u);
    EXPECT_EQ(layer->colors()[0], Color::fromRGB(0x633EA5));
    EXPECT_EQ(layer->colors()[1], Color::fromRGB(0x38235C));
    EXPECT_TRUE(layer->locations().empty());
    // The points are fractions of the layer's own size: x stays in the middle while y runs from
    // the top edge to the bottom.
    EXPECT_EQ(layer->startPoint(), (platform::ui::Point{0.5, 0}));
    EXPECT_EQ(layer->endPoint(), (platform::ui::Point{0.5, 1}));
    // A theme without the primary colours: the default theme's stand in.
    manager->setCurrentThemeConfig(std::make_shared<ORVOThemeConfig>(
        std::string("9"), std::nullopt, platform::Dictionary{{"primaryTop", Value("#010203")}}, std::nullopt));
    // Theme 9 has primaryTop but no primaryBottom. The fallback works for each colour on its own,
    // so the theme's 010203 is joined by the default theme's 38235C.
    layer = orvo_gradientLayerWithThemeColorsWithFrame(Rect(0, 0, 1, 1));
    EXPECT_EQ(layer->colors()[0], Color::fromRGB(0x010203));
    EXPECT_EQ(layer->colors()[1], Color::fromRGB(0x38235C));
}

// Whether a layer was kept or rebuilt is seen by comparing pointers, and the count of gradient
// layers shows that a replaced one has left the view.
TEST_F(ThemedBackgroundTest, LayerIsKeptForTheSameSizeAndReplacedOtherwise) {
    auto view = controller->view();
    auto child = platform::ui::View::make(Rect(0, 0, 10, 10));
    view->addSubview(child);
    orvo_setThemeGradientBackground(*controller);
    auto first = gradientLayer(*controller);
    ASSERT_TRUE(first);
    EXPECT_EQ(view->layer().sublayers().front(), first);  // below every subview
    EXPECT_EQ(first->frame(), Rect(0, 0, 200, 300));
    // The view's own background is cleared along with the insertion of the layer.
    EXPECT_EQ(view->backgroundColor(), Color::clear());
    orvo_setThemeGradientBackground(*controller);
    EXPECT_EQ(gradientLayer(*controller), first);
    EXPECT_EQ(gradientsIn(*view), 1);

    // The theme changes: an unchanged size keeps the old colours...
    manager->setCurrentThemeConfig(std::make_shared<ORVOThemeConfig>(
        std::string("9"), std::nullopt,
        platform::Dictionary{{"primaryTop", Value("#010101")}, {"primaryBottom", Value("#020202")}}, std::nullopt));
    // Only the size decides here, so a caller that changes the theme at the same size needs the
    // forced variant to see the new colours.
    orvo_setThemeGradientBackground(*controller);
    EXPECT_EQ(gradientLayer(*controller)->colors()[0], Color::fromRGB(0x633EA5));
    // ... a new size rebuilds with the theme in force, and the view holds one layer.
    view->setFrame(Rect(0, 0, 220, 300));
    orvo_setThemeGradientBackground(*controller);
    auto second = gradientLayer(*controller);
    // The test still holds the first layer, so its address cannot be used again and the comparison
    // is reliable.
    EXPECT_NE(second, first);
    EXPECT_EQ(second->colors()[0], Color::fromRGB(0x010101));
    EXPECT_EQ(gradientsIn(*view), 1);
    // The forced variant replaces it every time, at the opacity given.
    orvo_setThemeGradientBackgroundForcefullyWithOpacity(*controller, 0.4);
    auto third = gradientLayer(*controller);
    // The view is still 220 by 300, so only the forcing accounts for a new layer.
    EXPECT_NE(third, second);
    EXPECT_EQ(third->opacity(), 0.4);
    EXPECT_EQ(gradientsIn(*view), 1);
    // Insets shrink the rectangle; repeating the call keeps the layer.
    orvo_setThemeGradientBackgroundWithInsets(*controller, {10, 20, 30, 40});
    auto inset = gradientLayer(*controller);
    // The insets are top, left, bottom, right. The view is 220 by 300 by now: x is 20, y is 10,
    // the width 220 - 20 - 40 = 160 and the height 300 - 10 - 30 = 260.
    EXPECT_EQ(inset->frame(), Rect(20, 10, 160, 260));
    orvo_setThemeGradientBackgroundWithInsets(*controller, {10, 20, 30, 40});
    // The size compared must be the inset one, 160 by 260; measured against the full view, every
    // repeat would rebuild the layer.
    EXPECT_EQ(gradientLayer(*controller), inset);
}

TEST_F(ThemedBackgroundTest, ContentViewTakesTheLayerSizedFromTheControllersView) {
    auto content = platform::ui::View::make(Rect(0, 0, 50, 50));
    controller->view()->addSubview(content);
    // The content view is 50 by 50, unlike the controller's view, so the frame below shows which
    // of the two gave the size.
    orvo_setThemeGradientBackgroundWithOpacity(*controller, 0.5, content);
    auto layer = gradientLayer(*controller);
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->superlayer().get(), &content->layer());
    EXPECT_EQ(layer->frame(), Rect(0, 0, 200, 300));
    EXPECT_EQ(layer->opacity(), 0.5);
    // The layer goes with its controller (let go at the next use of the
    // background operations).
    std::weak_ptr<GradientLayer> weak = layer;
    // The test's own reference, the content view that holds the layer and the controller all go,
    // so that nothing in the test keeps the layer alive.
    layer.reset();
    content->removeFromSuperview();
    content.reset();
    controller.reset();
    auto other = std::make_shared<platform::ui::ViewController>();
    // This lookup is that next use: it finds nothing for the other controller and lets go of the
    // layer of the one that is gone. It has to come before the check of the weak pointer.
    EXPECT_FALSE(gradientLayer(*other));
    EXPECT_TRUE(weak.expired());
}

TEST_F(ThemedBackgroundTest, NavigationBarAppearance) {
    auto root = std::make_shared<platform::ui::ViewController>();
    auto nav = platform::ui::NavigationController::make(root);
    orvo_configureNavigationBarAppearance(*nav);
    auto& bar = nav->navigationBar();
    EXPECT_EQ(bar.barTintColor(), Color::clear());
    EXPECT_EQ(bar.tintColor(), Color::white(1));
    // The bar gets its colour from a one-pixel opaque image of the theme's top colour, since the
    // bar tint is clear.
    ASSERT_TRUE(bar.backgroundImage());
    EXPECT_EQ(bar.backgroundImage()->size(), (platform::ui::Size{1, 1}));
    auto px = bar.backgroundImage()->bitmap()->pixelAt(0, 0);
    // The casts make a failure print plain numbers.
    EXPECT_EQ((int)px.r, 0x63);
    EXPECT_EQ((int)px.g, 0x3E);
    EXPECT_EQ((int)px.b, 0xA5);
    EXPECT_EQ((int)px.a, 255);
    ASSERT_TRUE(bar.shadowImage());
    EXPECT_EQ((int)bar.shadowImage()->bitmap()->pixelAt(0, 0).a, 0);
    orvo_setTransparentNavigationBar(*nav);
    // The bar is held by reference, so it shows the change; the image is still there but its pixel
    // is now fully transparent.
    EXPECT_EQ((int)bar.backgroundImage()->bitmap()->pixelAt(0, 0).a, 0);
    EXPECT_EQ(bar.tintColor(), Color::white(1));
}

}  // namespace theme_backgrounds_test
