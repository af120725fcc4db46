// The zoomable image page: fit scale, centring, the double-tap zoom and the
// screen's maximum, GIF data played as an animation, nil data, refitting on
// a size change; and the image type detection by first bytes checked against
// independent prefix checks in Python.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "platform/ui/Application.h"
#include "platform/ui/EventInjector.h"
#include "platform/ui/Window.h"
#include "support/TempDir.h"
#include "support/WidgetTestImages.h"
#include "ui_toolkit/support/UITestFixture.h"
#include "widgets/media/WDXZoomableImageView.h"

namespace zoomable_image_page_test {

using namespace platform::ui;

namespace {

// Writes two lower-case digits for each byte, high four bits first, so 0x0D becomes "0d" with its
// leading zero kept. Empty input gives an empty string.
std::string hex(const platform::Bytes& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (auto c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

TEST(ImageMIMEDetection, MatchesPrefixChecksWrittenFromTheTable) {
    const std::vector<platform::Bytes> cases = {
        {0xFF, 0xD8, 0xFF, 0xE0, 0x00},        // JFIF
        {0xFF, 0xD8, 0xFF, 0xE1},              // Exif, exactly four bytes
        {0xFF, 0xD8, 0xFF, 0xEF},              // last application marker
        {0xFF, 0xD8, 0xFF, 0xDB, 0x00},        // no application marker
        {0xFF, 0xD8, 0xFF, 0xF0},              // past the markers
        {0xFF, 0xD8, 0xFF},                    // too short
        {0x89, 'P', 'N', 'G'},                 // PNG, four bytes
        {0x89, 'P', 'N', 'G', 0x0D, 0x0A},     // PNG signature start
        {0x89, 'P', 'N'},                      // too short
        {0x88, 'P', 'N', 'G'},                 // wrong first byte
        {'G', 'I', 'F', '8', '9', 'a'},        // GIF89a
        {'G', 'I', 'F', '8', '7', 'a', 0x01},  // GIF87a
        {'G', 'I', 'F', '8', '8', 'a'},        // GIF88a
        {'G', 'I', 'F', '8', '9'},             // five bytes
        {'G', 'I', 'F', '8', '9', 'b'},        // wrong last byte
        {'g', 'i', 'f', '8', '9', 'a'},        // lower case
        {},                                    // empty
    };
    std::string args;
    // The "x" before the digits keeps the empty case as an argument of its own. Without it that
    // case would vanish between two spaces, and the output lines, which are matched to the cases
    // by position, would no longer line up.
    for (const auto& c : cases) args += " x" + hex(c);
    int status = 0;
    std::string out = cstest::runCommand(
        "/usr/bin/python3 " + std::string(CS_TEST_DIR) + "/support/mime_reference.py" + args, &status);
    // A failed script stops the test here with its output shown, before any line is compared.
    ASSERT_EQ(status, 0) << out;
    std::istringstream lines(out);
    for (const auto& c : cases) {
        std::string expected;
        // One output line is taken per case, in the order of the arguments. Too few lines end the
        // test instead of comparing against an empty string.
        ASSERT_TRUE(std::getline(lines, expected));
        auto got = wdx_MIMEType(c);
        // An absent type is spelled "nil" to match the script's word for it. On such a line the
        // three checks below must all be false as well.
        EXPECT_EQ(got.value_or("nil"), expected) << hex(c);
        EXPECT_EQ(wdx_isJPEG(c), expected == "image/jpeg") << hex(c);
        EXPECT_EQ(wdx_isPNG(c), expected == "image/png") << hex(c);
        EXPECT_EQ(wdx_isGIF(c), expected == "image/gif") << hex(c);
    }
}

// Puts one 320 by 480 page in a window of the same size. The fit scales and origins expected in
// the tests are worked out from these numbers, so changing the size here means recalculating them.
class ZoomablePageTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        window = std::make_shared<Window>(Rect{0, 0, 320, 480});
        page = WDXZoomableImageView::make({0, 0, 320, 480});
        window->addSubview(page);
        window->layoutIfNeeded();
    }
    void TearDown() override {
        page.reset();
        window.reset();
        UITest::TearDown();
    }
    // Runs the layout straight after setting the data, so a test can read scales and frames as
    // soon as this returns. Passing nullptr stands for nil data.
    void show(WDXImageData data) {
        page->setImageData(std::move(data));
        window->layoutIfNeeded();
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<WDXZoomableImageView> page;
};

TEST_F(ZoomablePageTest, FitScaleAndCentringOfTheExamples) {
    struct Case {
        int w, h;
        double fit;
        // Expected frame of the image view after fitting. For 2000 by 1000 the scale is the
        // smaller of 320/2000 and 480/1000, so 0.16. The height becomes 160, and (480 - 160) / 2
        // leaves 160 above it.
        Rect shown;
    } cases[] = {
        {2000, 1000, 0.16, {0, 160, 320, 160}},  // wide: fitted to the width, centred vertically
        {100, 100, 1.0, {110, 190, 100, 100}},   // small: never enlarged
        {320, 960, 0.5, {80, 0, 160, 480}},      // tall: fitted to the height
        {321, 50, 320.0 / 321, {0, 215, 320, 50}},
    };
    // The same page takes the images one after another, so each case also shows that no scale or
    // offset of the previous image is left.
    for (const auto& c : cases) {
        show(widgets_test::pngOfSize(c.w, c.h));
        auto sv = page->scrollView();
        EXPECT_NEAR(sv->minimumZoomScale(), c.fit, 1e-9) << c.w << "x" << c.h;
        EXPECT_NEAR(sv->zoomScale(), c.fit, 1e-9) << c.w << "x" << c.h;
        Rect f = page->photoImageView()->frame();
        EXPECT_NEAR(f.origin.x, c.shown.origin.x, 1e-6) << c.w << "x" << c.h;
        // The origin must be a whole number. The 321 by 50 image is about 49.84 high when fitted,
        // which would centre at 215.08, yet 215 is expected within 1e-6. The size below has the
        // looser tolerance of 0.5.
        EXPECT_NEAR(f.origin.y, c.shown.origin.y, 1e-6) << c.w << "x" << c.h;
        EXPECT_NEAR(f.size.width, c.shown.size.width, 0.5) << c.w << "x" << c.h;
        EXPECT_NEAR(f.size.height, c.shown.size.height, 0.5) << c.w << "x" << c.h;
        EXPECT_EQ(page->photoSize(), Size(c.w, c.h));
    }
    EXPECT_DOUBLE_EQ(WDXZoomableImageView::minScaleForBoundsSize({320, 480}, {2000, 1000}), 0.16);
    // An empty image size has no ratio to compute, so the expected scale is 1.
    EXPECT_DOUBLE_EQ(WDXZoomableImageView::minScaleForBoundsSize({320, 480}, {}), 1.0);
}

TEST_F(ZoomablePageTest, MaximumFollowsTheScreenAndNeverFallsBelowTheMinimum) {
    struct Case {
        double screenScale;
        int w, h;
        // The expected value is 2 divided by the screen scale, with a scale of 0 counted as 1, and
        // raised to the fit scale where that is larger.
        double maximum;
    } cases[] = {
        {2, 2000, 1000, 1.0},
        {3, 2000, 1000, 2.0 / 3},
        {0, 2000, 1000, 2.0},
        {3, 100, 100, 1.0},  // 2/3 would be below the fit scale of 1
    };
    for (const auto& c : cases) {
        Screen screen = Application::shared().screen();
        screen.scale = c.screenScale;
        // The screen has to be changed before show(), so that the new scale is in place when the
        // page works out its limits.
        Application::shared().setScreen(screen);
        show(widgets_test::pngOfSize(c.w, c.h));
        EXPECT_NEAR(page->scrollView()->maximumZoomScale(), c.maximum, 1e-9) << c.screenScale << " " << c.w;
        EXPECT_GE(page->scrollView()->maximumZoomScale(), page->scrollView()->minimumZoomScale());
    }
}

TEST_F(ZoomablePageTest, DoubleTapZoomsToTheMaximumAroundThePointAndBack) {
    Screen screen = Application::shared().screen();
    // A screen scale of 2 puts the maximum at 1.0, so once zoomed in, content coordinates equal
    // image coordinates.
    screen.scale = 2;
    Application::shared().setScreen(screen);
    show(widgets_test::pngOfSize(2000, 1000));
    EventInjector inject(window, clock_);
    auto sv = page->scrollView();
    inject.tap({160, 240}, 2);
    // Moves the test's time on far enough for the zoom to have ended before it is read.
    advance(1.0);
    EXPECT_NEAR(sv->zoomScale(), 1.0, 1e-9);
    // The middle of the image is in the middle of the page.
    Point centre{sv->contentOffset().x + 160, sv->contentOffset().y + 240};
    // The offset plus half the page is the content point in the middle of the page. For the
    // image's centre at (1000, 500) the offset has to be about (840, 260).
    EXPECT_NEAR(centre.x, 1000, 1.0);
    EXPECT_NEAR(centre.y, 500, 1.0);
    // At full size the image is larger than the page both ways, so no centring margin remains.
    EXPECT_EQ(page->photoImageView()->frame().origin, Point(0, 0));
    inject.tap({160, 240}, 2);
    advance(1.0);
    EXPECT_NEAR(sv->zoomScale(), 0.16, 1e-9);
    EXPECT_NEAR(page->photoImageView()->frame().origin.y, 160, 1e-6);
}

TEST_F(ZoomablePageTest, ResizeRefitsButOtherLayoutKeepsTheZoom) {
    show(widgets_test::pngOfSize(2000, 1000));
    auto sv = page->scrollView();
    // 0.3 lies above the fit scale of 0.16, so an unwanted refit in the next layout would show as
    // a changed zoom.
    sv->setZoomScale(0.3);
    page->setNeedsLayout();
    window->layoutIfNeeded();
    EXPECT_NEAR(sv->zoomScale(), 0.3, 1e-9);
    // A turn to landscape: the fit scale changes and the image is refitted.
    page->setFrame({0, 0, 480, 320});
    window->layoutIfNeeded();
    // The new fit scale is the smaller of 480/2000 and 320/1000, so 0.24. The zoom of 0.3 is still
    // above it but must be dropped all the same. The image is then 240 high, leaving 40 above it.
    EXPECT_NEAR(sv->minimumZoomScale(), 0.24, 1e-9);
    EXPECT_NEAR(sv->zoomScale(), 0.24, 1e-9);
    EXPECT_NEAR(page->photoImageView()->frame().origin.y, 40, 1e-6);
}

TEST_F(ZoomablePageTest, GIFPlaysAndZoomsLikeAStillImage) {
    show(widgets_test::twoFrameGIF(640, 100));
    auto image = page->photoImageView()->image();
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->isAnimated());
    EXPECT_EQ(page->photoImageViewImageSize(), Size(640, 100));
    EXPECT_NEAR(page->scrollView()->zoomScale(), 0.5, 1e-9);
    EXPECT_TRUE(page->photoImageView()->isAnimating());
    std::size_t first = page->photoImageView()->currentFrameIndex();
    // With two frames the step must end on the other one. A longer step could come round to the
    // first frame again and fail the check.
    advance(0.15);
    EXPECT_NE(page->photoImageView()->currentFrameIndex(), first);
    // Still data in the same view: no animation left over.
    show(widgets_test::jpegOfSize(64, 64));
    ASSERT_TRUE(page->photoImageView()->image());
    // The image is fetched from the view again because the local variable still holds the GIF.
    EXPECT_FALSE(page->photoImageView()->image()->isAnimated());
}

TEST_F(ZoomablePageTest, NilOrUndecodableDataLeavesAnEmptyPageAtScaleOne) {
    show(widgets_test::pngOfSize(2000, 1000));
    // Makes sure there is a picture to lose, so that the later check proves it was removed.
    ASSERT_TRUE(page->photoImageView()->image());
    show(nullptr);
    auto sv = page->scrollView();
    EXPECT_EQ(sv->zoomScale(), 1.0);
    EXPECT_EQ(sv->minimumZoomScale(), 1.0);
    EXPECT_EQ(sv->maximumZoomScale(), 1.0);
    EXPECT_EQ(sv->contentSize(), Size());
    // The recycled page no longer shows its old picture.
    EXPECT_FALSE(page->photoImageView()->image());
    // FF D8 FF DB passes no test and goes to the still decoder, which fails here.
    show(std::make_shared<const platform::Bytes>(platform::Bytes{0xFF, 0xD8, 0xFF, 0xDB, 1, 2, 3}));
    EXPECT_FALSE(page->photoImageView()->image());
    EXPECT_EQ(sv->zoomScale(), 1.0);
    EXPECT_EQ(page->photoSize(), Size());
}

TEST_F(ZoomablePageTest, SpinnerIsTheOwnersAndStaysCentred) {
    auto spinner = page->spinner();
    EXPECT_FALSE(spinner->isAnimating());
    page->showActivityIndicator(true);
    // Setting an image must not stop the spinner, and neither must prepareForReuse() below. It
    // runs until showActivityIndicator(false) is called.
    show(widgets_test::pngOfSize(10, 10));
    EXPECT_TRUE(spinner->isAnimating());
    Size s = spinner->frame().size;
    EXPECT_EQ(spinner->frame().origin, Point(std::floor((320 - s.width) / 2), std::floor((480 - s.height) / 2)));
    page->setFrame({0, 0, 201, 101});
    // No layout is run between setFrame() and this check, so the spinner must already be centred
    // when its frame is read. The odd sizes exercise the rounding down: a spinner 20 wide would
    // give 90.5 and sit at 90.
    EXPECT_EQ(spinner->frame().origin, Point(std::floor((201 - s.width) / 2), std::floor((101 - s.height) / 2)));
    page->prepareForReuse();
    EXPECT_TRUE(spinner->isAnimating());
    page->showActivityIndicator(false);
    EXPECT_FALSE(spinner->isAnimating());
}

}  // namespace

}  // namespace zoomable_image_page_test
