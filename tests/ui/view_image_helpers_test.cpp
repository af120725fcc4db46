// View, image and text helpers: the attributed-text builders, button and
// label setters, pops with a completion, screen tests, the merged text
// signal, expand and collapse, the view decorations, and the image helpers
// checked against independent references (PIL for blur and Rec. 709 luma,
// zbarimg for the QR code and the barcode).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/TextField.h"
#include "platform/ui/image/ImageOperations.h"
#include "platform/ui/text/TextLayout.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/ThemeTestSupport.h"
#include "ui/additions/AttributedStringAdditions.h"
#include "ui/additions/ControlAdditions.h"
#include "ui/additions/ImageAdditions.h"
#include "ui/additions/NavigationControllerAdditions.h"
#include "ui/additions/ORVOBarcodeGenerator.h"
#include "ui/additions/ScreenAdditions.h"
#include "ui/additions/TextFieldSignals.h"
#include "ui/additions/ViewAnimations.h"
#include "ui/additions/ViewDecorations.h"
#include "ui/navigation/ORVOPartialBlockingView.h"
#include "ui_toolkit/support/UITestFixture.h"

namespace view_image_helpers_test {

using namespace platform::ui;

namespace {

// Each test gets its own fixture object from gtest, and with it its own dir_, so the picture files
// are written to a directory that belongs to the running test.
class ViewImageHelpersTest : public UITest {
protected:
    // The result is pasted into command lines, unquoted for image_reference.py and in single
    // quotes for zbarimg, so names must stay free of spaces and quotes. An absolute name would
    // replace the directory instead of being added to it.
    std::string tempPath(const std::string& name) { return (std::filesystem::path(dir_.path()) / name).string(); }
    cstest::TempDir dir_;
};

// Reads the style at index 0 only. A missing style is recorded as a failure, and a default style
// is returned so that the caller's checks can go on without touching an empty optional.
ParagraphStyle paragraphOf(const AttributedString& s) {
    auto p = s.attributeAs<ParagraphStyle>(attr::kParagraphStyle, 0);
    EXPECT_TRUE(p);
    return p.value_or(ParagraphStyle{});
}

TEST_F(ViewImageHelpersTest, AttributedTextBuilders) {
    auto font = Font::systemFont(16);
    const Color red = Color::rgba(1, 0, 0), blue = Color::rgba(0, 0, 1);

    auto centred = orvo_attributedStringWithString("Hello", font, red);
    EXPECT_EQ(paragraphOf(centred).alignment, TextAlignment::Center);
    // This is the float 1.4 widened to double. The comparison is exact, so the literal 1.4 would
    // not match.
    EXPECT_EQ(paragraphOf(centred).lineHeightMultiple, 1.399999976158142);
    // Index 4 is the last character of "Hello", so the colour has to reach the end of the text.
    EXPECT_EQ(*centred.attributeAs<Color>(attr::kForegroundColor, 4), red);
    // The line height is given in points and stored as a multiple of the font size: 24 over 16
    // gives 1.5.
    EXPECT_EQ(paragraphOf(orvo_attributedStringWithStringLineHeight("x", font, red, TextAlignment::Left, 24))
                  .lineHeightMultiple,
              1.5);
    auto plain = orvo_attributedStringWithNoLineHeightForString("x", font, red, TextAlignment::Right);
    EXPECT_EQ(paragraphOf(plain).alignment, TextAlignment::Right);
    EXPECT_EQ(paragraphOf(plain).lineHeightMultiple, 0);

    // Attributes of every run of the source cover the whole text; the last run wins.
    AttributedString source("abcd");
    // Ranges are a start and a length: red covers characters 0 and 1, blue covers 2 and 3, and the
    // font covers character 0 alone. Blue must replace red in the copy, while the font survives
    // because no later run sets another.
    source.addAttribute(attr::kForegroundColor, red, {0, 2});
    source.addAttribute(attr::kForegroundColor, blue, {2, 2});
    source.addAttribute(attr::kFont, font, {0, 1});
    // The new text has five characters against four in the source, so its last one has no
    // counterpart to take attributes from.
    auto copied = orvo_attributedStringWithString("wxyz!", source);
    TextRange run;
    EXPECT_EQ(*copied.attributeAs<Color>(attr::kForegroundColor, 0), blue);
    copied.attributesAt(0, &run);
    // One run over all five characters shows that the source's run boundaries are not carried
    // over.
    EXPECT_EQ(run, (TextRange{0, 5}));
    EXPECT_TRUE(copied.attributeAs<FontPtr>(attr::kFont, 4));
    EXPECT_TRUE(orvo_attributedStringWithString("t", AttributedString()).attributesAt(0).empty());

    // The dictionary's font gives way to the argument; its other keys stay; the caller's dictionary is untouched.
    Attributes given{{std::string(attr::kFont), Font::systemFont(30)},
                     {std::string(attr::kKern), platform::Value(2.0)}};
    // The argument's 16 points must win over the 30 points in the dictionary. The last check of
    // this group reads the dictionary again to show that it still holds 30.
    auto both = orvo_attributedStringWithStringBackgroundForeground("ab", font, red, blue, given);
    EXPECT_EQ((*both.attributeAs<FontPtr>(attr::kFont, 0))->pointSize(), 16);
    EXPECT_EQ(*both.attributeAs<Color>(attr::kBackgroundColor, 1), red);
    EXPECT_EQ(*both.attributeAs<Color>(attr::kForegroundColor, 1), blue);
    EXPECT_TRUE(both.attributeAt(attr::kKern, 0));
    EXPECT_EQ(std::get<FontPtr>(given[std::string(attr::kFont)])->pointSize(), 30);

    auto underlined = orvo_underlinedStringWithString("u", font, red);
    EXPECT_EQ(underlined.attributeAs<platform::Value>(attr::kUnderlineStyle, 0)->int64Value(), 1);
    EXPECT_EQ(paragraphOf(underlined).alignment, TextAlignment::Center);
    // Without a font and a colour just one attribute is set, so this form cannot carry a centred
    // paragraph style beside the underline as the longer form does.
    EXPECT_EQ(orvo_underlinedStringWithString("u").attributesAt(0).size(), 1u);

    // Copies with one attribute added or removed leave the receiver alone.
    auto added = orvo_attributedStringByAddingAttribute(centred, attr::kBackgroundColor, blue, {1, 2});
    // The range {1, 2} covers characters 1 and 2, which makes index 0 the nearest one that must
    // stay without the background.
    EXPECT_TRUE(added.attributeAt(attr::kBackgroundColor, 1));
    EXPECT_FALSE(added.attributeAt(attr::kBackgroundColor, 0));
    EXPECT_FALSE(centred.attributeAt(attr::kBackgroundColor, 1));
    auto removed = orvo_attributedStringByRemovingAttribute(centred, attr::kFont);
    EXPECT_FALSE(removed.attributeAt(attr::kFont, 2));
    EXPECT_TRUE(centred.attributeAt(attr::kFont, 2));

    // The logo prefix: attachment, a blank carrying the text's attributes, the text.
    auto logo = orvo_orvoLogoPrefixedAttributedString(centred);
    // Fatal on a mismatch, because the lines below index the first two units directly. For "Hello"
    // the length is 2 + 5 = 7.
    ASSERT_EQ(logo.length(), 2 + centred.length());
    EXPECT_EQ(logo.utf16()[0], kAttachmentCharacter);
    EXPECT_TRUE(logo.attributeAt(attr::kAttachment, 0));
    EXPECT_EQ(logo.utf16()[1], u' ');
    EXPECT_EQ(*logo.attributeAs<Color>(attr::kForegroundColor, 1), red);
    // Compared from the end, since the attachment character may take more than one byte in the
    // string and a fixed offset from the front would depend on that.
    EXPECT_EQ(logo.string().substr(logo.string().size() - 5), "Hello");
}

TEST_F(ViewImageHelpersTest, ButtonAndLabelSetters) {
    auto button = Button::make();
    auto image = imageWithColor(Color::black(), {4, 4}, 1);
    // An image has to be there before the helper runs, or the null image passed below would have
    // nothing to preserve.
    button->setImage(image);
    auto font = Font::systemFont(13);
    orvo_setImage(*button, nullptr, "Go", font, Color::rgba(0, 1, 0));
    EXPECT_EQ(button->imageForState(ControlStateNormal), image) << "no image keeps the current one";
    EXPECT_EQ(button->titleForState(ControlStateNormal), "Go");
    EXPECT_EQ(button->titleLabel()->font(), font);
    int taps = 0;
    orvo_addTarget(*button, [&] { ++taps; });
    // No pump follows, so the closure must run within this call for the count to be right on the
    // next line.
    button->sendActionsForControlEvents(TouchUpInside);
    EXPECT_EQ(taps, 1);

    auto label = makeView<Label>();
    orvo_setFont(*label, font, Color::rgba(0, 0, 1), "text");
    EXPECT_EQ(label->font(), font);
    EXPECT_EQ(label->textColor(), Color::rgba(0, 0, 1));
    EXPECT_EQ(label->text(), "text");
}

TEST_F(ViewImageHelpersTest, PopsRunTheirClosureWhenTheTransitionHasFinished) {
    auto window = Window::make(Rect(0, 0, 320, 480));
    auto first = std::make_shared<ViewController>();
    auto nav = NavigationController::make(first);
    window->setRootController(nav);
    window->makeKeyAndVisible();
    pump();
    EXPECT_EQ(orvo_rootViewController(*nav), first);
    // A controller without a root has an empty stack, and the helper answers null for it.
    EXPECT_FALSE(orvo_rootViewController(*NavigationController::make(nullptr)));

    int done = 0;
    // The counter runs on through all three pops, so each later check also shows that no earlier
    // closure ran a second time.
    orvo_popToRootViewControllerAnimated(*nav, true, [&] { ++done; });  // a stack of one: still runs
    pump();
    EXPECT_EQ(done, 1);

    // Pushed without animation, so that the stack is three deep and at rest before the timed pops.
    // The first pop leaves two controllers, and the pop to the first controller then removes one
    // more.
    nav->pushViewController(std::make_shared<ViewController>(), false);
    nav->pushViewController(std::make_shared<ViewController>(), false);
    pump();
    orvo_popViewControllerAnimated(*nav, true, [&] { ++done; });
    // Half a transition here and a whole one below make one and a half, so the second check lies
    // well past the end of the slide.
    advance(NavigationController::kTransitionDuration / 2);
    EXPECT_EQ(done, 1) << "not before the slide has finished";
    advance(NavigationController::kTransitionDuration);
    EXPECT_EQ(done, 2);
    orvo_popToViewController(*nav, first, true, [&] { ++done; });
    advance(NavigationController::kTransitionDuration + 0.01);
    EXPECT_EQ(done, 3);
    EXPECT_EQ(nav->topViewController(), first);
}

TEST_F(ViewImageHelpersTest, ScreenTests) {
    struct Case {
        double scale, height;
        bool nonRetina, retina, retinaHD, small;
    };
    // The scales are matched exactly and not as ranges: 2.5 is none of the three kinds. The height
    // test is as strict, for 479 and 480.0000001 both fail where 480 passes.
    for (const Case& c : {Case{1, 480, true, false, false, true}, Case{2, 480.0000001, false, true, false, false},
                          Case{3, 844, false, false, true, false}, Case{2.5, 479, false, false, false, false}}) {
        Screen screen;
        screen.scale = c.scale;
        screen.size = {320, c.height};
        // The helpers take no screen argument and read the shared application's screen, so it must
        // be replaced before the checks of each case.
        Application::shared().setScreen(screen);
        EXPECT_EQ(orvo_isNonRetina(), c.nonRetina) << c.scale;
        EXPECT_EQ(orvo_isRetina(), c.retina) << c.scale;
        EXPECT_EQ(orvo_isRetinaHD(), c.retinaHD) << c.scale;
        EXPECT_EQ(orvo_is3_5InchIPhone(), c.small) << c.height;
        EXPECT_EQ(orvo_screenHeight(), c.height);
    }
}

TEST_F(ViewImageHelpersTest, MergedTextSignalHearsEditsAndAssignments) {
    auto field = makeView<TextField>();
    field->setText("start");
    std::vector<std::string> seen;
    auto token = orvo_mergedTextSignals(field).subscribe([&](const std::string& t) { seen.push_back(t); });
    // Two signals are merged, one for edits and one for assignments, and each delivers the current
    // text on subscription. That is why "start" arrives twice, while the assignment below adds a
    // single value.
    EXPECT_EQ(seen, (std::vector<std::string>{"start", "start"}));
    field->setText("assigned");
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen.back(), "assigned");
    field->insertText("!");  // a typed edit: one editing-changed event
    EXPECT_EQ(seen.back(), "assigned!");
    // Taken after the typed edit, so the last check does not depend on how many values that edit
    // produced.
    const auto count = seen.size();
    // The token keeps the subscription alive. Once it is released, the assignment that follows
    // must add nothing.
    token.reset();
    field->setText("after");
    EXPECT_EQ(seen.size(), count);
}

TEST_F(ViewImageHelpersTest, ExpandAndCollapseToTheRight) {
    // Only the width of the reference matters here: the view keeps its own y of 5 and height of 20
    // throughout.
    const Rect reference(0, 0, 50, 10);
    auto view = View::make(Rect(200, 5, 0, 20));
    view->setHidden(true);
    // The right edge stays put while x moves left by the reference width. The first call goes from
    // x 200 to 150, and the second starts at 150 and ends at 100.
    expandViewFromRightWithAnimation(*view, false, 0.3, reference);
    expandViewFromRightWithAnimation(*view, false, 0.3, reference);
    EXPECT_FALSE(view->isHidden());
    EXPECT_EQ(view->frame(), Rect(100, 5, 50, 20)) << "each expansion starts at the current x";
    EXPECT_EQ(view->alpha(), 1);

    collapseViewToRightWithAnimation(*view, false, 0.3, reference);
    // The reverse step: x goes from 100 to 100 + 50 = 150 and the width returns to 0.
    EXPECT_EQ(view->frame(), Rect(150, 5, 0, 20));
    EXPECT_EQ(view->alpha(), 0);
    EXPECT_FALSE(view->isHidden()) << "without animation the view stays unhidden";

    // The expansion sets its target x of 100 at once, and the collapse counts from there back to
    // 150. Had it started from a position halfway through the animation, the final frame would
    // differ.
    expandViewFromRightWithAnimation(*view, true, 0.3, reference);
    collapseViewToRightWithAnimation(*view, true, 0.3, reference);  // interrupts the expansion
    // Just past the 0.3 seconds of the animation, as the view is hidden only once the collapse has
    // ended.
    advance(0.31);
    EXPECT_TRUE(view->isHidden()) << "animated, the view ends hidden";
    EXPECT_EQ(view->frame(), Rect(150, 5, 0, 20));
}

TEST_F(ViewImageHelpersTest, ViewDecorations) {
    auto window = Window::make(Rect(0, 0, 300, 400));
    auto view = View::make(Rect(40, 60, 40, 30));
    window->addSubview(view);
    orvo_createCircularBoundary(*view);
    // Half of the shorter side: 30 / 2 = 15, not 40 / 2 = 20.
    EXPECT_EQ(view->layer().cornerRadius(), 15);

    auto dim = orvo_addDimmingLayerOutsideWithFillColor(*view, Color::white(0, 0.5));
    EXPECT_EQ(dim->frame(), window->bounds());
    // With the even-odd rule the area enclosed by both the window's outline and the view's counts
    // as outside, which leaves the hole.
    EXPECT_EQ(dim->fillRule(), FillRule::EvenOdd);
    EXPECT_EQ(dim->superlayer().get(), &window->layer());
    // Rendered: dark around the view, the hole clear.
    auto canvas = renderImage({300, 400}, 1, false, [&](DrawingContext& c) { dim->drawInContext(c); });
    // Half opacity comes to about 128 of 255, so the bound of 100 leaves room for rounding.
    EXPECT_GT(canvas->bitmap()->pixelAt(10, 10).a, 100);
    // The point is the centre of the view, which spans 40 to 80 across and 60 to 90 down. It lies
    // in the hole whatever the shape of the corners.
    EXPECT_EQ(canvas->bitmap()->pixelAt(60, 75).a, 0);

    auto stroke = orvo_addStrokeLayer(*view, Color::rgba(1, 0, 0), 2);
    // The path is in the window's coordinates, so its bounds are the view's place in the window
    // and do not start at zero.
    EXPECT_EQ(stroke->path()->bounds(), Rect(40, 60, 40, 30));
    EXPECT_EQ(*stroke->strokeColor(), Color::rgba(1, 0, 0));
    EXPECT_FALSE(stroke->fillColor());
    EXPECT_EQ(stroke->lineWidth(), 2);

    auto blocking = orvo_addBlockingView(*view);
    EXPECT_EQ(blocking->superview(), window);
    EXPECT_EQ(blocking->interactableUIView(), view);
    // The point lies inside the view, which must still receive touches although the blocking view
    // was added to the window after it.
    EXPECT_EQ(window->hitTest({50, 70}, nullptr), view);
    EXPECT_NE(window->hitTest({10, 10}, nullptr), window);

    auto lonely = View::make(Rect(0, 0, 10, 10));  // in no window: made, not added
    EXPECT_FALSE(orvo_addBlockingView(*lonely)->superview());
    EXPECT_FALSE(orvo_addStrokeLayer(*lonely, Color::black(), 1)->superlayer());

    auto blur = orvo_addBlurView(*view, BlurView::Style::Dark);
    // The blur is a subview of the view itself, so it takes the bounds, which start at zero, and
    // not the frame at (40, 60).
    EXPECT_EQ(blur->frame(), view->bounds());
    EXPECT_EQ(blur->autoresizingMask(), 18u);
    EXPECT_EQ(view->subviews().back(), blur);
}

TEST_F(ViewImageHelpersTest, ImageSizesAndScales) {
    auto source = imageWithColor(Color::rgba(0, 0, 1), {10, 10}, 2);
    auto padded = imageWithInsets(*source, EdgeInsets{1, 2, 3, 4});
    ASSERT_TRUE(padded);
    // The insets are top 1, left 2, bottom 3 and right 4: the width is 10 + 2 + 4 = 16 and the
    // height 10 + 1 + 3 = 14.
    EXPECT_EQ(padded->size(), Size(16, 14));
    EXPECT_EQ(padded->scale(), 2);
    // At scale 2 the source starts at pixel (4, 2), so pixel (3, 2) is the last column of the left
    // margin.
    EXPECT_EQ(padded->bitmap()->pixelAt(2 * 2 - 1, 2 * 1).a, 0);  // margin
    EXPECT_EQ(padded->bitmap()->pixelAt(2 * 2, 2 * 1).b, 255);    // the source at (2, 1)

    Application::shared().setScreen(Screen{{320, 480}, 3, {}});
    auto filled = orvo_imageWithColor(Color::rgba(1, 0, 0, 0.5), {4, 2});
    // The helper has no scale argument and takes the scale of the screen set above.
    EXPECT_EQ(filled->scale(), 3);
    EXPECT_TRUE(filled->hasAlpha());

    auto grey = orvo_desaturateImage(*imageWithColor(Color::rgba(1, 0, 0), {100, 100}, 2));
    // The pixels are kept and the scale is dropped: 100 points at scale 2 become 200 points at
    // scale 1.
    EXPECT_EQ(grey->size(), Size(200, 200));
    EXPECT_EQ(grey->scale(), 1);

    // A 20 x 20 image above a title, 4 points apart, colour multiplied with the image.
    Application::shared().setScreen(Screen{{320, 480}, 1, {}});
    Attributes titleAttributes{{std::string(attr::kFont), Font::systemFont(12)},
                               {std::string(attr::kForegroundColor), Color::black()}};
    const Size titleSize = boundingRectWithSize(AttributedString("A longer title", titleAttributes), {0, 0}).size;
    // The title has to be the wider of the two. Otherwise the canvas would be as wide as the icon,
    // with no clear strip beside it to look at.
    ASSERT_GT(titleSize.width, 20);
    auto icon = imageWithColor(Color::white(1), {20, 20}, 1);
    auto captioned =
        orvo_imageWithImage(*icon, Color::rgba(1, 0, 0), BlendMode::Multiply, "A longer title", titleAttributes, 4);
    ASSERT_TRUE(captioned);
    // The canvas is max(20, title width) x (title height + 20 + 4), in whole pixels.
    EXPECT_EQ(captioned->size(), Size(std::ceil(titleSize.width), std::ceil(titleSize.height + 24)));
    // The icon is centred over the title, so half of the spare width lies on each side. With the
    // screen at scale 1, points can be used as pixel positions.
    const double left = (titleSize.width - 20) / 2;
    Pixel inImage = captioned->bitmap()->pixelAt(static_cast<int>(left + 10), 10);
    // Red multiplied with a white icon gives pure red: red stays at 255 and green falls to 0.
    EXPECT_EQ(inImage.r, 255);
    EXPECT_EQ(inImage.g, 0);
    EXPECT_EQ(captioned->bitmap()->pixelAt(static_cast<int>(left) - 2, 10).a, 0) << "beside the image";
}

TEST_F(ViewImageHelpersTest, JPEGDataOfAScaledImage) {
    auto data = orvo_JPEGDataWithCompression(*imageWithColor(Color::rgba(0.2, 0.4, 0.6), {8, 8}, 2), 0.5);
    ASSERT_TRUE(data);
    auto decoded = Image::withData(*data);
    ASSERT_TRUE(decoded);
    // The picture is encoded at its pixel size: 8 points at scale 2 make 16 pixels.
    EXPECT_EQ(decoded->pixelWidth(), 16);
    // Blue is 0.6 x 255 = 153. JPEG is lossy, hence the tolerance of 4 levels.
    EXPECT_NEAR(decoded->bitmap()->pixelAt(8, 8).b, 153, 4);
}

// A colourful 24 x 16 picture with sharp edges.
ImagePtr testPicture() {
    return renderImage({24, 16}, 1, true, [](DrawingContext& c) {
        c.setFillColor(Color::rgba(0.9, 0.1, 0.2));
        // The first fill covers the whole canvas, so no pixel is left transparent and alpha plays
        // no part in the luma comparison. Later rectangles paint over earlier ones, as the blue
        // one does over the green.
        c.fillRect(Rect(0, 0, 24, 16));
        c.setFillColor(Color::rgba(0.1, 0.8, 0.3));
        c.fillRect(Rect(4, 2, 10, 8));
        c.setFillColor(Color::rgba(0.2, 0.3, 1.0));
        c.fillRect(Rect(12, 6, 10, 9));
        c.setFillColor(Color::white(0.95));
        c.fillRect(Rect(1, 12, 5, 3));
    });
}

TEST_F(ViewImageHelpersTest, DesaturationMatchesRec709Luma) {
    auto picture = testPicture();
    const std::string path = tempPath("colour.png");
    // PNG is lossless, so the Python reference computes its values from the same pixels as the
    // helper.
    ASSERT_TRUE(picture->bitmap()->writePNG(path));
    auto grey = orvo_desaturateImage(*picture);
    auto expected = ui_test::runPythonJSON("image_reference.py", "luma " + path);
    // The loop below relies on this width, because the reference values are one flat list in row
    // order: pixel (3, 2) is entry 2 * 24 + 3 = 51.
    ASSERT_EQ(expected["width"].int64Value(), 24);
    int worst = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) {
            Pixel p = grey->bitmap()->pixelAt(x, y);
            const double want = expected["values"][static_cast<std::size_t>(y * 24 + x)].doubleValue();
            EXPECT_EQ(p.r, p.g);
            EXPECT_EQ(p.g, p.b);
            // Rounded up, so that a difference of 1.2 counts as 2 and fails instead of passing as
            // 1.
            worst = std::max(worst, static_cast<int>(std::ceil(std::abs(p.r - want))));
        }
    EXPECT_LE(worst, 1) << "within one level of the Rec. 709 luma";
}

TEST_F(ViewImageHelpersTest, BlurMatchesPILGaussianBlur) {
    // A grey picture (saturation leaves grey alone): a bright square on dark.
    auto picture = renderImage({48, 48}, 1, true, [](DrawingContext& c) {
        c.setFillColor(Color::white(0.15));
        c.fillRect(Rect(0, 0, 48, 48));
        c.setFillColor(Color::white(0.9));
        c.fillRect(Rect(16, 12, 14, 20));
        c.setFillColor(Color::white(0.5));
        c.fillRect(Rect(34, 30, 6, 6));
    });
    const std::string path = tempPath("grey.png");
    ASSERT_TRUE(picture->bitmap()->writePNG(path));
    const double radius = 3;
    auto blurred = orvo_blurWithRadius(*picture, radius);
    ASSERT_TRUE(blurred);
    // The radius is written out in the command and must be changed together with the constant
    // above.
    auto expected = ui_test::runPythonJSON("image_reference.py", "blur " + path + " 3");
    // Away from the edges (where the two treat the outside differently) the
    // box-blur approximations agree within 6 levels of 255.
    int worst = 0;
    // Three radii make 9 pixels, so columns and rows 9 to 38 are compared.
    const int margin = static_cast<int>(3 * radius);
    for (int y = margin; y < 48 - margin; ++y)
        for (int x = margin; x < 48 - margin; ++x) {
            const double want = expected["values"][static_cast<std::size_t>(y * 48 + x)].doubleValue();
            // Green stands for all channels, as the picture is grey. The difference is rounded to
            // the nearest level here, so 6.4 still passes.
            worst = std::max(worst, static_cast<int>(std::lround(std::abs(blurred->bitmap()->pixelAt(x, y).g - want))));
        }
    EXPECT_LE(worst, 6);
}

// Reads the code in a picture file with the zbarimg tool. The tool ends its output with a line
// break, which is removed so that callers can compare the text exactly. If nothing is decoded the
// text is empty and the caller's comparison fails.
std::string zbar(const std::string& path) {
    int status = -1;
    std::string out = cstest::runCommand("zbarimg --raw -q '" + path + "' 2>/dev/null", &status);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST_F(ViewImageHelpersTest, QRCodeDecodesToItsMessage) {
    const std::string message = "orvo://wallet/cards?id=42";
    std::atomic<bool> done{false};
    std::atomic<bool> onMain{true};
    ImagePtr qr;
    const auto mainThread = std::this_thread::get_id();
    // The span covers the message's bytes without a terminating zero, and the closure writes to
    // locals of this test by reference. Both have to stay alive until the closure has run, which
    // the loop below waits for.
    orvo_imageFromQRCodeData(std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()), 200,
                             [&](ImagePtr image) {
                                 onMain = std::this_thread::get_id() == mainThread;
                                 qr = std::move(image);
                                 // Set last: the atomic store publishes the image, so the test
                                 // thread may read qr once it has seen done.
                                 done = true;
                             });
    // Waits for up to 2000 x 5 ms = 10 seconds. It only sleeps and does not run the main loop, so
    // a result posted to the main loop would not arrive here.
    for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(done);
    EXPECT_FALSE(onMain) << "handed over on a background thread";
    ASSERT_TRUE(qr);
    EXPECT_EQ(qr->size(), Size(200, 200));
    EXPECT_EQ(qr->scale(), 1);
    const std::string path = tempPath("qr.png");
    ASSERT_TRUE(qr->bitmap()->writePNG(path));
    EXPECT_EQ(zbar(path), message);
    // The QR image encodes as JPEG too.
    EXPECT_TRUE(orvo_JPEGDataWithCompression(*qr, 0.9));
}

TEST_F(ViewImageHelpersTest, BarcodeDecodesToItsTextAndFailsWithAnInfoLine) {
    constexpr int kCode128 = 20, kEAN13 = 13;
    // The fractions tell truncation from rounding: 399.9 x 120.7 must give 399 x 120, where
    // rounding would give 400 x 121.
    auto barcode = ORVOBarcodeGenerator::generateBarcodeFromString("CARD-0042-X", kCode128, 399.9, 120.7);
    ASSERT_TRUE(barcode);
    EXPECT_EQ(barcode->pixelWidth(), 399) << "sizes are truncated";
    EXPECT_EQ(barcode->pixelHeight(), 120);
    EXPECT_EQ(barcode->scale(), 1);
    const std::string path = tempPath("barcode.png");
    ASSERT_TRUE(barcode->bitmap()->writePNG(path));
    EXPECT_EQ(zbar(path), "CARD-0042-X");

    // Capturing starts after the successful barcode, so the single INFO line counted below belongs
    // to the failure.
    cstest::LogCapture log;
    // EAN-13 encodes digits only, so the letters make the conversion fail and the result is null.
    EXPECT_FALSE(ORVOBarcodeGenerator::generateBarcodeFromString("letters 4111", kEAN13, 300, 100));
    // Fatal on a mismatch, because the next check reads the first message.
    ASSERT_EQ(log.messages("INFO").size(), 1u);
    EXPECT_EQ(log.messages("INFO")[0].rfind("Error while converting ", 0), 0u);
    EXPECT_FALSE(log.anyLineContains("4111")) << "the text itself stays out of the log";
    EXPECT_TRUE(log.errorWarningLines().empty());
}

}  // namespace

}  // namespace view_image_helpers_test
