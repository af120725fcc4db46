// The older view, screen, scroll, string and device operations.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/core/AssertionHandler.h"
#include "platform/device/Device.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/LayoutResources.h"
#include "platform/ui/text/TextLayout.h"
#include "support/LogCapture.h"
#include "ui/additions/DeviceHelpers.h"
#include "ui/additions/StringSizeHelpers.h"
#include "ui/additions/ViewHelpers.h"
#include "ui/theme/ORVOFont.h"

namespace older_helpers_test {

using platform::Device;
using platform::ui::Color;
using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::Size;
using platform::ui::View;

namespace {

// Restores the device facts a test sets.
class DeviceTest : public ::testing::Test {
protected:
    // Device::current() is shared across tests, so a machine or version left set would reach the
    // next one. The idiom goes back to Phone, whatever it was before.
    void TearDown() override {
        Device::current().setMachine(std::nullopt);
        Device::current().setSystemVersion(std::nullopt);
        Device::current().setUserInterfaceIdiom(Device::Idiom::Phone);
    }
};

// A manual clock and a drained main queue, for the fades.
class AnimatedTest : public ::testing::Test {
protected:
    // The manual clock goes in before the pump, so work left on the main queue runs against it and
    // is gone when the test body starts.
    void SetUp() override {
        clock = std::make_shared<platform::ManualClock>();
        previous = platform::Clock::setShared(clock);
        pump();
    }
    // Pumps while the manual clock is still the shared one, then puts back the clock that SetUp
    // replaced.
    void TearDown() override {
        pump();
        platform::Clock::setShared(previous);
    }
    void pump() { platform::MainLoop::main()->runUntilIdle(); }
    // Moving the clock makes work due and the pump runs it, so a test can read the view straight
    // after this call.
    void advance(double seconds) {
        clock->advance(seconds);
        pump();
    }
    std::shared_ptr<platform::ManualClock> clock;
    std::shared_ptr<platform::Clock> previous;
};

// Stands in for a view that fills itself from a layout resource and receives named views from it
// through setOutlet.
class Composite : public View, public platform::ui::LayoutResourceOwner {
public:
    using View::View;
    // Must be the same string as the name registered in AddsItsOwnLayoutResource, or that layout
    // would not belong to this view.
    std::string typeName() const override { return "TestCompositeView"; }
    // Takes the one outlet name "badge" and answers false for others, leaving the member
    // untouched.
    bool setOutlet(const std::string& name, const std::shared_ptr<View>& view) override {
        if (name != "badge") return false;
        badge = view;
        return true;
    }
    std::shared_ptr<View> badge;
};

}  // namespace

// Machine and idiom both have to fit: "iPhone5,4" counts on a phone but not on a pad. "iPhone5,41"
// must be false, which a bare prefix match on "iPhone5,4" would get wrong.
TEST_F(DeviceTest, ModelsWithoutTouchID) {
    struct Case {
        const char* machine;
        Device::Idiom idiom;
        bool unsupported;
    };
    const Case cases[] = {
        {"iPhone5,4", Device::Idiom::Phone, true},  {"iPhone1,1", Device::Idiom::Phone, true},
        {"iPhone6,1", Device::Idiom::Phone, false}, {"iPhone5,4", Device::Idiom::Pad, false},
        {"x86_64", Device::Idiom::Phone, false},    {"iPhone5,41", Device::Idiom::Phone, false},
    };
    for (const auto& c : cases) {
        Device::current().setMachine(std::string(c.machine));
        Device::current().setUserInterfaceIdiom(c.idiom);
        EXPECT_EQ(orvo_modelIdentifier(), c.machine);
        EXPECT_EQ(orvo_isTouchIDUnSupportediPhoneDevice(), c.unsupported) << c.machine;
    }
}

TEST_F(DeviceTest, SystemVersionBelow8) {
    // The versions 10.3 and 12.0.1 guard against comparing as plain text, where "10.3" sorts
    // before "8.0" because '1' comes before '8'.
    const std::pair<const char*, bool> cases[] = {{"7.1.2", true}, {"8.0", false}, {"10.3", false},
                                                  {"7", true},     {"8", true},    {"12.0.1", false}};
    // "8" has fewer components than "8.0", so it counts as lower.
    for (const auto& [version, below] : cases) {
        Device::current().setSystemVersion(std::string(version));
        EXPECT_EQ(orvo_isDeviceOSBelowIOS8(), below) << version;
    }
}

TEST_F(DeviceTest, SystemInformation) {
    // The hw.machine entry answers from this set value, while kernel.ostype is expected to read
    // "Linux", which ties the test to a Linux host.
    Device::current().setMachine(std::string("iPhone5,2"));
    EXPECT_EQ(orvo_sysInfoByName("hw.machine"), "iPhone5,2");
    EXPECT_EQ(orvo_sysInfoByName("kernel.ostype"), "Linux");
    // Names with slashes, a leading dot or a doubled dot give no value, the same as a well-formed
    // name that has no entry.
    for (const char* bad : {"../../etc/passwd", "kernel..ostype", ".kernel", "kernel/ostype", "", "no.such.entry"})
        EXPECT_FALSE(orvo_sysInfoByName(bad)) << bad;
    // Checked apart from the loop because a braced list of string literals cannot also deduce its
    // element type from nullptr.
    EXPECT_FALSE(orvo_sysInfoByName(nullptr));
}

TEST(ScreenSizeTest, PhoneSizes) {
    struct Case {
        Size size;
        bool four, fourSeven, fiveFive;
    };
    // The 4-inch check takes portrait only, so 568 x 320 is false, while the two larger sizes
    // match either way round. The sides are compared exactly: a height of 568.001 already fails,
    // and 390 x 844 matches none of the three.
    const Case cases[] = {
        {{320, 568}, true, false, false},  {{568, 320}, false, false, false},     {{375, 667}, false, true, false},
        {{667, 375}, false, true, false},  {{414, 736}, false, false, true},      {{736, 414}, false, false, true},
        {{390, 844}, false, false, false}, {{320, 568.001}, false, false, false},
    };
    for (const auto& c : cases) {
        platform::ui::Screen screen;
        screen.size = c.size;
        EXPECT_EQ(wdx_is4InchIPhone(screen), c.four) << c.size.width << "x" << c.size.height;
        EXPECT_EQ(wdx_is4_7InchIPhone(screen), c.fourSeven) << c.size.width << "x" << c.size.height;
        EXPECT_EQ(wdx_is5_5InchIPhone(screen), c.fiveFive) << c.size.width << "x" << c.size.height;
    }
}

TEST(StringSizeTest, RoundsOutToWholePoints) {
    auto font = orvo_H1();
    ASSERT_TRUE(font);
    for (const char* text : {"Pay", "Send money to a friend", "W"}) {
        // The unrounded measure is the reference. Each side must be its ceiling, so a raw width of
        // 20.3 has to come back as 21.
        Size raw = platform::ui::sizeOfString(text, font);
        Size s = wdx_supersededSizeWithFont(text, font);
        EXPECT_EQ(s.width, std::ceil(raw.width)) << text;
        EXPECT_EQ(s.height, std::ceil(raw.height)) << text;
        EXPECT_EQ(s.width, std::floor(s.width));
    }
    // Bounded: wraps at the width, whole points, word wrapping by default.
    const char* text = "The theme gradient runs from the primary top colour to the primary bottom colour";
    // A width of 10000 keeps the sentence on one line, which the height shared with "Pay"
    // confirms. That makes its height the unit for counting wrapped lines below.
    Size one = wdx_supersededSizeWithFont(text, font, {10000, 10000});
    Size wrapped = wdx_supersededSizeWithFont(text, font, {120, 10000});
    EXPECT_EQ(one.height, wdx_supersededSizeWithFont("Pay", font, {10000, 10000}).height);
    EXPECT_LE(wrapped.width, 120);
    // The slack of 2 covers rounding. With a raw line height of 16.1 one line rounds to 17, so
    // three make 51, while three raw lines are 48.3 and round to 49. The gap cannot exceed 2 for
    // three lines.
    EXPECT_GE(wrapped.height, 3 * one.height - 2);
    EXPECT_EQ(wrapped.height, std::floor(wrapped.height));
    EXPECT_EQ(wdx_supersededSizeWithFont(text, font, {120, 10000}, platform::ui::LineBreakMode::WordWrapping), wrapped);
}

TEST(ScrollHelpersTest, ContentAtTheBottom) {
    auto scroll = std::make_shared<platform::ui::ScrollView>(Rect(0, 0, 320, 500));
    scroll->setContentInset({0, 3, 7, 5});
    scroll->setContentSize({320, 200});
    wdx_adjustContentInsetToStickContentAtBottom(*scroll);
    // The top inset becomes the free height, 500 - 200 = 300. The bottom inset of 7 is not taken
    // off, and the other three sides keep their values.
    EXPECT_EQ(scroll->contentInset(), (platform::ui::EdgeInsets{300, 3, 7, 5}));
    scroll->setContentSize({320, 800});
    wdx_adjustContentInsetToStickContentAtBottom(*scroll);
    // Here 500 - 800 would be -300, so the inset stops at 0 and the earlier 300 is replaced, not
    // kept.
    EXPECT_EQ(scroll->contentInset().top, 0);

    // Short content is at the bottom at offset 0.
    auto shortOne = std::make_shared<platform::ui::ScrollView>(Rect(0, 0, 320, 500));
    shortOne->setContentSize({320, 100});
    EXPECT_TRUE(wdx_isScrolledToBottom(*shortOne));
    EXPECT_FALSE(wdx_isScrolledToBottom(*scroll));
    wdx_scrollToBottomAnimated(*scroll, false);
    // The lowest offset includes the bottom inset: 800 - 500 + 7 = 307. Leaving out the 7 would
    // stop short of the bottom.
    EXPECT_EQ(scroll->contentOffset().y, 800 - 500 + 7);
    EXPECT_TRUE(wdx_isScrolledToBottom(*scroll));
}

TEST(ViewHelpersTest, SubviewsAndPoints) {
    auto root = View::make(Rect(0, 0, 300, 300));
    auto parent = View::make(Rect(20, 30, 200, 200));
    root->addSubview(parent);
    auto child = View::make(Rect(10, 40, 60, 20));
    parent->addSubview(child);
    // A second child makes sure the removal below copes with more than one subview.
    parent->addSubview(View::make());
    // Half the width is added to the origin, 10 + 60 / 2 = 40, with y 40 in the parent. The root
    // adds the parent's origin (20, 30) to give (60, 70), and in the child's own space the point
    // is (30, 0).
    EXPECT_EQ(wdx_topCenterPointInView(*child, parent.get()), (Point{40, 40}));
    EXPECT_EQ(wdx_topCenterPointInView(*child, root.get()), (Point{60, 70}));
    EXPECT_EQ(wdx_topCenterPointInView(*child, child.get()), (Point{30, 0}));
    wdx_removeAllSubviews(*parent);
    EXPECT_TRUE(parent->subviews().empty());
    // The local pointer keeps the child alive after its removal, so it can still be asked for its
    // superview.
    EXPECT_FALSE(child->superview());
    EXPECT_EQ(wdx_safeAreaInsets(*parent), parent->safeAreaInsets());
}

TEST(ViewHelpersTest, ScreenshotDrawsTheViewWhole) {
    platform::ui::Application::shared().reset();
    auto root = View::make(Rect(0, 0, 200, 200));
    auto view = View::make(Rect(50, 60, 40, 20));  // not at its superview's origin
    view->setBackgroundColor(Color::fromRGB(0xFF0000));
    auto inner = View::make(Rect(20, 0, 20, 20));
    inner->setBackgroundColor(Color::fromRGB(0x0000FF));
    view->addSubview(inner);
    root->addSubview(view);
    auto image = wdx_screenshot(*view);
    ASSERT_TRUE(image);
    double scale = platform::ui::Application::shared().screen().scale;
    EXPECT_EQ(image->size(), (Size{40, 20}));
    EXPECT_EQ(image->scale(), scale);
    // Takes points and multiplies by the scale to reach pixels. It captures image by reference, so
    // after the second screenshot the same lambda reads the new bitmap.
    auto px = [&](double x, double y) {
        return image->bitmap()->pixelAt(static_cast<int>(x * scale), static_cast<int>(y * scale));
    };
    EXPECT_EQ(px(5, 10), (platform::ui::Pixel{255, 0, 0, 255}));
    // The inner view covers x 20 to 40, so x 35 is blue, while x 5 above falls on the red
    // background.
    EXPECT_EQ(px(35, 10), (platform::ui::Pixel{0, 0, 255, 255}));
    // With a transform: a half-size view drawn about its centre.
    view->setTransform(platform::ui::AffineTransform::scale(0.5, 0.5));
    image = wdx_screenshot(*view);
    EXPECT_EQ(px(5, 10), (platform::ui::Pixel{0, 0, 0, 255}));  // opaque context, black outside
    // Scaling by half about the centre (20, 10) leaves y 5 to 15 covered, so y 3 lies above the
    // view.
    EXPECT_EQ(px(20, 3), (platform::ui::Pixel{0, 0, 0, 255}));
    EXPECT_EQ(px(15, 10), (platform::ui::Pixel{255, 0, 0, 255}));  // the view over (10, 5, 20, 10)
    // The inner view shrinks along with its parent and now covers x 20 to 30.
    EXPECT_EQ(px(25, 10), (platform::ui::Pixel{0, 0, 255, 255}));
}

TEST_F(AnimatedTest, FadesInAndOut) {
    auto view = View::make(Rect(0, 0, 10, 10));
    wdx_fadeIn(*view);  // visible at alpha 1: nothing changes
    EXPECT_EQ(view->alpha(), 1);
    EXPECT_FALSE(view->isHidden());
    wdx_fadeOut(*view);
    // The alpha reads as its final value at once, although the fade is still running. Hiding waits
    // for the end of the animation.
    EXPECT_EQ(view->alpha(), 0);
    EXPECT_FALSE(view->isHidden());
    // The extra 0.01 takes the clock just past the end of the fade, so its completion has run.
    advance(kWDXFadeDuration + 0.01);
    EXPECT_TRUE(view->isHidden());
    // Fading in unhides at once and animates back from where the alpha is.
    wdx_fadeIn(*view);
    EXPECT_FALSE(view->isHidden());
    EXPECT_EQ(view->alpha(), 1);
    advance(1);
    // An interrupted fade-out leaves the view shown.
    wdx_fadeOut(*view);
    // Has to stay shorter than kWDXFadeDuration, or the fade-out would finish and nothing would be
    // interrupted.
    advance(0.1);
    wdx_fadeIn(*view);
    advance(1);
    // The completion of the interrupted fade-out must not hide the view that the later fade-in has
    // shown.
    EXPECT_FALSE(view->isHidden());
    EXPECT_EQ(view->alpha(), 1);
}

TEST(ViewHelpersTest, AddsItsOwnLayoutResource) {
    platform::ui::LayoutResources::shared().registerLayout(
        "TestCompositeView", [](platform::ui::LayoutBuildContext& context) {
            auto content = View::make(Rect(0, 0, 10, 10));
            auto badge = View::make(Rect(1, 1, 4, 4));
            content->addSubview(badge);
            context.connectOutlet("badge", badge);
            return std::vector<std::shared_ptr<View>>{content, View::make()};
        });
    auto composite = std::make_shared<Composite>(Rect(0, 0, 120, 80));
    EXPECT_TRUE(orvo_addSelfViewFromXib(*composite));
    // The layout returns two top-level views, and only the first one is added.
    ASSERT_EQ(composite->subviews().size(), 1u);
    ASSERT_TRUE(composite->badge);
    composite->layoutIfNeeded();
    // The content was built as 10 x 10, so this frame shows that it is stretched to fill the
    // composite.
    EXPECT_EQ(composite->subviews()[0]->frame(), Rect(0, 0, 120, 80));
    // The registry is shared, so the entry is taken out again. The second half also depends on
    // this: the same type name must now find no layout, report an error and add no subviews.
    platform::ui::LayoutResources::shared().unregisterLayout("TestCompositeView");

    auto missing = std::make_shared<Composite>(Rect(0, 0, 120, 80));
    platform::ErrorPtr error;
    cstest::LogCapture log;
    EXPECT_FALSE(orvo_addSelfViewFromXib(*missing, &error));
    EXPECT_TRUE(error);
    EXPECT_TRUE(missing->subviews().empty());
}

}  // namespace older_helpers_test
