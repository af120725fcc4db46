/*
 * Lays out the themed demo page and supplies the window, colour and navigation bar helpers that
 * other example pages can share. Colours that a theme may leave undefined pass through one
 * fallback function, so the page can be drawn before any theme is set up. Building the page sets
 * the shared application's screen first, then creates the window from it, puts the controller in a
 * styled navigation controller and forces a layout. That layout also triggers the gradient, which
 * needs the view's final size.
 */
#include "ThemeScreen.h"

#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/controls/Label.h"
#include "ui/additions/ViewConstraints.h"
#include "ui/theme/ColorAdditions.h"
#include "ui/theme/ORVOColor.h"
#include "ui/theme/ORVOFont.h"
#include "ui/theme/ORVOThemeConfig.h"
#include "ui/theme/ThemedBackgrounds.h"

using namespace platform::ui;

namespace theme_example {

namespace {

Color themed(std::optional<Color> colour, const char* key) { return themedOrDefault(std::move(colour), key); }

// The screen: its view carries the theme gradient, rebuilt when its size changes.
class ThemeScreenController : public ViewController {
public:
    // The title hangs from the top of the view and the card from the title, while the swatches and
    // caption use fixed offsets from the top. A taller card therefore does not push the swatches
    // down, so longer body text could run into them.
    void viewDidLoad() override {
        setTitle("Card services");
        auto root = view();
        auto title = std::make_shared<Label>();
        title->setText("Your cards");
        title->setFont(orvo_H4Bold());
        title->setTextColor(themed(orvo_textOnBackgroundWithOpacity(1), ORVOThemeColorTextOnBackground));
        orvo_addSubView(*root, title, 100.0, 20.0, std::nullopt, 20.0);

        auto card = View::make();
        card->setBackgroundColor(Color::white(1));
        card->layer().setCornerRadius(12);
        card->setTranslatesAutoresizingMaskIntoConstraints(false);
        root->addSubview(card);
        orvo_alignChildToLeft(*root, card, 20);
        orvo_alignChildToRight(*root, card, 20);
        orvo_placeVerticallyChild1(*root, title, card, 16);
        auto body = std::make_shared<Label>();
        body->setNumberOfLines(0);
        body->setFont(orvo_H1());
        body->setTextColor(orvo_G7());
        body->setText(
            "Every colour and font on this page comes from the theme in force. The gradient behind it "
            "runs from the theme's primary top colour to its primary bottom colour.");
        // The card gets no height constraint of its own; its height comes from this label and the
        // margins of 16 around it.
        orvo_placeCentrallyAlignedSubView(*card, body, 16, 16);

        std::shared_ptr<View> previous;
        // The braced list needs a single element type, so the optional theme colours are unwrapped
        // by themed() while the red is already a plain colour.
        for (auto colour : {themed(orvo_P1(), ORVOThemeColorPrimaryTop), themed(orvo_purple12(), ORVOThemeColorAccent),
                            themed(orvo_yellow(), ORVOThemeColorSecondary),
                            themed(orvo_trelvaneButtonGreen(), ORVOThemeColorPostive), orvo_red()}) {
            auto swatch = View::make();
            swatch->setBackgroundColor(colour);
            swatch->layer().setCornerRadius(8);
            swatch->layer().setBorderWidth(2);
            swatch->layer().setBorderColor(orvo_whiteWithOpacity(1));
            swatch->setTranslatesAutoresizingMaskIntoConstraints(false);
            root->addSubview(swatch);
            orvo_addWidthConstraint(*swatch, kSwatchSize);
            orvo_addAspectRatioConstraint(*swatch, 1);
            orvo_alignChildToTop(*root, swatch, kSwatchTop);
            // The first swatch is pinned to the left edge and each later one to its predecessor.
            // With a width of 48 and a gap of 12 the left edges fall at 20, 80, 140, 200 and 260,
            // so the row ends at 308 of the 360 points.
            if (previous)
                orvo_placeHorizontallyChild1(*root, previous, swatch, kSwatchSpacing);
            else
                orvo_alignChildToLeft(*root, swatch, kSwatchLeft);
            previous = swatch;
        }

        auto caption = std::make_shared<Label>();
        caption->setNumberOfLines(0);
        caption->setFont(orvo_H0());
        caption->setTextColor(orvo_whiteWithOpacity(0.8));
        caption->setText("Primary, accent, secondary, positive and a fixed red.");
        // Comes to 290 + 48 + 12 = 350, which is 12 points below the swatches.
        orvo_addSubView(*root, caption, kSwatchTop + kSwatchSize + 12, 20.0, std::nullopt, 20.0);
    }
    void viewDidLayoutSubviews() override { orvo_setThemeGradientBackground(*this); }
};

}  // namespace

// Tries the given colour, then the default theme's entry for the key, and ends with a transparent
// colour, so an unknown key draws nothing instead of failing.
Color themedOrDefault(std::optional<Color> colour, const char* key) {
    if (colour) return *colour;
    return ORVOThemeConfig::defaultConfig()->getColor(key).value_or(Color::clear());
}

void configureExampleNavigationBar(NavigationController& nav) {
    orvo_configureNavigationBarAppearance(nav);
    // Only the case without a theme colour for the bar is handled here; otherwise the background
    // set by the call above stays.
    if (!orvo_navigationBar())
        nav.navigationBar().setBackgroundImage(wdx_imageWithColor(themed(std::nullopt, ORVOThemeColorNavigationBar)));
    // The title in the theme's colour for text on the toolbar (the host's choice).
    nav.navigationBar().setTitleColor(themed(orvo_textOnToolbar(), ORVOThemeColorTextOnToolbar));
}

// Changes the screen of the shared Application, so the effect reaches beyond the returned window.
// The screen is set before the window is made, and both use the same bounds.
std::shared_ptr<Window> makeExampleWindow(double scale) {
    Screen screen;
    screen.size = {kScreenWidth, kScreenHeight};
    screen.scale = scale;
    screen.safeAreaInsets = {24, 0, 0, 0};
    Application::shared().setScreen(screen);
    return Window::make(screen.bounds());
}

std::shared_ptr<Window> buildThemeScreenWindow(double scale) {
    auto window = makeExampleWindow(scale);
    window->setBackgroundColor(Color::white(1));
    auto nav = NavigationController::make(std::make_shared<ThemeScreenController>());
    configureExampleNavigationBar(*nav);
    window->setRootController(nav);
    window->makeKeyAndVisible();
    // Settles all frames before returning, so a caller can render the window to an image without
    // running an event loop first.
    window->layoutIfNeeded();
    return window;
}

}  // namespace theme_example
