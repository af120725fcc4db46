// Screens a host builds with the themed navigation controller, shown in the
// GTK window under a private Xvfb with the default theme's opaque bars, read
// from the window's pixels and driven by real clicks (xdotool): a toolbar
// standing on a tab bar keeps the screen's content above itself and follows
// the tab bar as the host hides and shows it, and a back title too long for
// the navigation bar gives way to the title and the items in left-to-right
// and right-to-left scripts, and to the whole title beside a wide item.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/dispatch/MainLoop.h"
#include "platform/storage/AppFolders.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarItemViews.h"
#include "platform/ui/Bitmap.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/layout/LayoutConstraint.h"
#include "platform/ui/window/WindowHost.h"
#include "support/LeakSuppressions.h"
#include "support/PictureChecks.h"
#include "support/TempDir.h"
#include "ui/navigation/ORVONavigationController.h"
#include "vizlets/support/DefaultTheme.h"

// Last: Xlib's macros (None, True, KeyPress...) must not reach the headers above.
#include "ui_toolkit/support/XServerInput.h"

CS_LEAK_SUPPRESSIONS_FOR_SYSTEM_LIBRARIES();

namespace bars_window_test {

using namespace platform::ui;
using ui_test::near;
using ui_test::rgb;
using ui_test::show;

namespace {

constexpr std::uint32_t kPayGreen = 0x00B898;
constexpr double kStatusArea = 20;

// A phone 375 by 667 points at scale 1, with a status area and a home indicator.
void usePhone() {
    platform::ui::Screen phone;
    phone.size = Size(375, 667);
    phone.scale = 1;
    phone.safeAreaInsets = EdgeInsets(kStatusArea, 0, 34, 0);
    Application::shared().setScreen(phone);
}

Rect inWindow(const View& v) { return v.convertRectTo(v.bounds(), nullptr); }
Rect inWindow(const std::shared_ptr<View>& v) { return inWindow(*v); }

// The user store under the default theme keeps its file in a temporary folder.
class BarsWindowTest : public ui_test::XvfbTest {
protected:
    void SetUp() override {
        ui_test::XvfbTest::SetUp();
        platform::AppFolders::setRoot(dir.path());
    }
    void TearDown() override {
        platform::MainLoop::main()->runUntilIdle();
        Application::shared().reset();
        platform::AppFolders::setRoot({});
    }
    cstest::TempDir dir;
    // Opens `window` in the GTK host and waits until it is drawn.
    std::unique_ptr<WindowHost> open(const std::shared_ptr<platform::ui::Window>& window, const std::string& title) {
        platform::ErrorPtr error;
        auto host = WindowHost::open(window, title, &error);
        EXPECT_TRUE(host) << (error ? error->description() : "");
        if (host) {
            EXPECT_TRUE(host->runUntil([&] { return host->isDrawn(); }, 20));
        }
        return host;
    }
    // The window's picture once `ready` holds for it (20 seconds at most).
    std::shared_ptr<Bitmap> shotWhen(WindowHost& host, const std::function<bool(const Bitmap&)>& ready) {
        std::shared_ptr<Bitmap> shot;
        platform::ErrorPtr error;
        host.runUntil(
            [&] {
                shot = host.screenshot(&error);
                return shot && ready(*shot);
            },
            20);
        EXPECT_TRUE(shot) << (error ? error->description() : "");
        return shot;
    }
};

// A white phone-sized window whose root is a tab bar controller with one
// tab: a navigation controller that shows its toolbar, over the "Wallet"
// screen with a "Share" toolbar item. On the screen, over what `content`
// puts there, the green "Pay" button is pinned 8 points above the safe
// area, 120 by 28 points; each tap counts in `paid`.
struct WalletTab {
    std::shared_ptr<platform::ui::Window> window;
    std::shared_ptr<ViewController> screen;
    std::shared_ptr<Button> pay;
    std::shared_ptr<ORVONavigationController> navigation;
    std::shared_ptr<TabBarController> tabs;
};

WalletTab walletTab(int& paid, const std::function<void(View&)>& content = {}) {
    WalletTab t;
    t.window = platform::ui::Window::make(Rect(0, 0, 375, 667));
    t.window->setBackgroundColor(Color::white(1));
    t.screen = std::make_shared<ViewController>();
    t.screen->setTitle("Wallet");
    t.screen->setToolbarItems({BarButtonItem::withTitle("Share", BarButtonItemStyle::Plain)});
    auto v = t.screen->view();
    v->setBackgroundColor(Color::white(1));
    if (content) content(*v);
    t.pay = Button::make();
    t.pay->setTitle("Pay");
    t.pay->setTitleColor(Color::white(1));
    t.pay->setBackgroundColor(Color::fromRGB(kPayGreen));
    t.pay->addTarget(TouchUpInside, [&paid](Control&, unsigned) { ++paid; });
    t.pay->setTranslatesAutoresizingMaskIntoConstraints(false);
    v->addSubview(t.pay);
    LayoutConstraint::activate({
        t.pay->bottomAnchor().constraintEqualTo(v->safeAreaLayoutGuide()->bottomAnchor(), -8),
        t.pay->centerXAnchor().constraintEqualTo(v->centerXAnchor()),
        t.pay->widthAnchor().constraintEqualToConstant(120),
        t.pay->heightAnchor().constraintEqualToConstant(28),
    });
    t.navigation = ORVONavigationController::make(t.screen);
    t.navigation->tabBarItem().setTitle("Wallet");
    t.tabs = std::make_shared<TabBarController>();
    t.tabs->setViewControllers({t.navigation});
    t.window->setRootController(t.tabs);
    t.navigation->setToolbarHidden(false, false);
    t.window->makeKeyAndVisible();
    return t;
}

}  // namespace

// A tab whose navigation controller shows its toolbar over the tab bar: the
// screen's "Pay" button, pinned to its safe area, shows above the toolbar
// and a real click on it runs its action.
TEST_F(BarsWindowTest, AButtonAboveAToolbarOnATabBarShowsAndTakesClicks) {
    usePhone();
    vizlettest::DefaultTheme theme;
    int paid = 0;
    auto [window, screen, pay, navigation, tabs] = walletTab(paid);
    auto v = screen->view();

    const std::string title = "toolbar on tab bar window test";
    auto host = open(window, title);
    ASSERT_TRUE(host);
    EXPECT_EQ(inWindow(tabs->tabBar()), Rect(0, 584, 375, 83));
    EXPECT_EQ(inWindow(navigation->toolbar()), Rect(0, 540, 375, 44));
    EXPECT_EQ(v->safeAreaInsets().bottom, 83 + 44);
    const Rect button = inWindow(pay);
    EXPECT_EQ(button, Rect(127.5, 540 - 8 - 28, 120, 28));

    // The button's green shows at its corners (the title is in the middle),
    // the toolbar below it keeps its own colour.
    auto shot =
        shotWhen(*host, [&](const Bitmap& b) { return b.pixelAt(132, int(minY(button)) + 3) == rgb(kPayGreen); });
    ASSERT_TRUE(shot);
    shot->writePNG((dir / "bars_toolbar_on_tab_bar.png").string());
    for (auto [x, y] : std::vector<std::pair<double, double>>{{minX(button) + 4, minY(button) + 3},
                                                              {maxX(button) - 4, minY(button) + 3},
                                                              {minX(button) + 4, maxY(button) - 3},
                                                              {maxX(button) - 4, maxY(button) - 3}}) {
        EXPECT_EQ(shot->pixelAt(int(x), int(y)), rgb(kPayGreen))
            << x << "," << y << ": " << show(shot->pixelAt(int(x), int(y)));
    }
    EXPECT_TRUE(near(shot->pixelAt(300, 560), rgb(0xF7F7F7), 2)) << show(shot->pixelAt(300, 560));

    controls_test::ServerWindow input(server.display());
    CS_FIND_SERVER_WINDOW(input, *host, title);
    input.click(platform::ui::center(button).x, platform::ui::center(button).y);
    EXPECT_TRUE(host->runUntil([&] { return paid == 1; }, 10)) << "the click did not reach the button";

    host.reset();
    window->setRootController(nullptr);
}

// The host hides the tab bar under a navigation controller's toolbar, then
// shows it again: the toolbar goes down to the window's bottom edge (over the
// home indicator) and back onto the tab bar, and the screen's panel, pinned
// to its safe area, ends at the toolbar each time. The window's pixels show
// the bars where they are, and a real click on "Pay", just above the
// toolbar, reaches it.
TEST_F(BarsWindowTest, AToolbarFollowsTheTabBarAsItHidesAndShows) {
    constexpr std::uint32_t kPanel = 0xFFF4D6, kToolbar = 0xCFE3F7, kTabBar = 0x333333;
    usePhone();
    vizlettest::DefaultTheme theme;
    int paid = 0;
    // The panel fills the screen's safe area, under "Pay".
    auto [window, screen, pay, navigation, tabs] = walletTab(paid, [](View& v) {
        auto panel = View::make();
        panel->setBackgroundColor(Color::fromRGB(kPanel));
        panel->setTranslatesAutoresizingMaskIntoConstraints(false);
        v.addSubview(panel);
        auto safe = v.safeAreaLayoutGuide();
        LayoutConstraint::activate({
            panel->topAnchor().constraintEqualTo(safe->topAnchor()),
            panel->bottomAnchor().constraintEqualTo(safe->bottomAnchor()),
            panel->leftAnchor().constraintEqualTo(v.leftAnchor()),
            panel->rightAnchor().constraintEqualTo(v.rightAnchor()),
        });
    });
    navigation->toolbar().setBarTintColor(Color::fromRGB(kToolbar));
    tabs->tabBar().setBarTintColor(Color::fromRGB(kTabBar));

    const std::string title = "toolbar follows the tab bar window test";
    auto host = open(window, title);
    ASSERT_TRUE(host);
    controls_test::ServerWindow input(server.display());
    CS_FIND_SERVER_WINDOW(input, *host, title);

    struct Step {
        const char* name;
        bool hidden;
        double toolbarTop;  // where the toolbar starts; it reaches the tab bar or the bottom edge
    };
    const Step steps[] = {{"hidden", true, 667 - 34 - 44}, {"shown", false, 584 - 44}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        tabs->tabBar().setHidden(step.hidden);
        const double t = step.toolbarTop;
        const Pixel panelColour = rgb(kPanel), toolbarColour = rgb(kToolbar);
        // The panel ends where the toolbar starts, the toolbar reaches the
        // window's bottom or the tab bar.
        auto shot = shotWhen(*host, [&](const Bitmap& b) {
            return b.pixelAt(20, int(t) - 3) == panelColour && b.pixelAt(300, int(t) + 3) == toolbarColour;
        });
        ASSERT_TRUE(shot);
        shot->writePNG((dir / (std::string("bars_tab_bar_") + step.name + ".png")).string());
        EXPECT_EQ(inWindow(navigation->toolbar()), Rect(0, t, 375, step.hidden ? 78 : 44));
        // The private Xvfb's screen ends at 640: rows below it are not read.
        for (int y : {int(t) + 3, int(t) + 22, int(t) + 40}) {
            EXPECT_EQ(shot->pixelAt(300, y), toolbarColour) << "y " << y << ": " << show(shot->pixelAt(300, y));
        }
        for (int y : {int(t) - 3, int(t) - 40}) {
            EXPECT_EQ(shot->pixelAt(20, y), panelColour) << "y " << y << ": " << show(shot->pixelAt(20, y));
        }
        if (!step.hidden) {
            EXPECT_EQ(shot->pixelAt(20, 620), rgb(kTabBar)) << show(shot->pixelAt(20, 620));
        }
        // "Pay" just above the toolbar, whole, and a real click on it.
        const Rect button(127.5, t - 8 - 28, 120, 28);
        EXPECT_EQ(inWindow(pay), button);
        EXPECT_EQ(shot->pixelAt(int(minX(button)) + 4, int(maxY(button)) - 3), rgb(kPayGreen));
        const int before = paid;
        input.click(platform::ui::center(button).x, platform::ui::center(button).y);
        EXPECT_TRUE(host->runUntil([&] { return paid == before + 1; }, 10)) << "the click did not reach the button";
    }

    host.reset();
    window->setRootController(nullptr);
}

// A root screen with a long title, then a pushed "Transaction details" with a
// right item: on the 375-point bar the back button, the title and the item
// each draw in their own place, side by side, and nothing is drawn between
// them; a right-to-left back title starts at the back button's right end, on
// the bar. The title is the screen's own: beside a wide item ("Mark all as
// read") its ink spans the whole title and the back title gives way.
TEST_F(BarsWindowTest, ALongBackTitleLeavesTheTitleAndTheItemsClear) {
    struct Direction {
        const char* name;
        std::string rootTitle;
        std::string rightItem;
    };
    const Direction directions[] = {
        {"ltr", "Transactions of the main account this month", "Edit"},
        {"rtl",
         // 50 Arabic characters.
         "\u0645\u0639\u0627\u0645\u0644\u0627\u062A \u0627\u0644\u062D\u0633\u0627\u0628 "
         "\u0627\u0644\u0631\u0626\u064A\u0633\u064A \u0644\u0647\u0630\u0627 \u0627\u0644\u0634\u0647\u0631 "
         "\u0645\u0639 \u062C\u0645\u064A\u0639 \u0627\u0644\u062A\u0641\u0627\u0635\u064A\u0644",
         "Edit"},
        {"wide_item", "Transactions of the main account", "Mark all as read"},
    };
    for (const auto& d : directions) {
        SCOPED_TRACE(d.name);
        usePhone();
        vizlettest::DefaultTheme theme;
        auto window = platform::ui::Window::make(Rect(0, 0, 375, 667));
        window->setBackgroundColor(Color::white(1));
        auto root = std::make_shared<ViewController>();
        root->setTitle(d.rootTitle);
        auto details = std::make_shared<ViewController>();
        details->setTitle("Transaction details");
        auto edit = BarButtonItem::withTitle(d.rightItem, BarButtonItemStyle::Plain);
        edit->setAccessibilityIdentifier("edit");
        details->navigationItem().setRightBarButtonItem(edit);
        auto navigation = ORVONavigationController::make(root);
        window->setRootController(navigation);
        navigation->pushViewController(details, false);
        window->makeKeyAndVisible();

        const std::string title = std::string("long back title window test ") + d.name;
        auto host = open(window, title);
        ASSERT_TRUE(host);
        auto& bar = navigation->navigationBar();
        auto back = bar.backButton();
        ASSERT_TRUE(back);
        auto titleView = bar.titleViewShown();
        auto editView = bar.viewWithAccessibilityIdentifier("edit");
        ASSERT_TRUE(titleView && editView);
        const Rect b = inWindow(back), t = inWindow(titleView), e = inWindow(editView);
        EXPECT_GE(minX(b), 0);
        EXPECT_LT(maxX(b), minX(t));
        EXPECT_LT(maxX(t), minX(e));
        EXPECT_LE(maxX(e), 375);
        EXPECT_EQ(t.size.width, titleView->sizeThatFits({0, 0}).width) << "the title shows whole";

        // Ink (the texts and the arrow) against the theme's purple, by
        // column across the bar's content.
        const Pixel purple = rgb(vizlettest::DefaultTheme::kNavigationBar);
        auto shot = shotWhen(*host, [&](const Bitmap& s) { return s.pixelAt(370, 25) == purple; });
        ASSERT_TRUE(shot);
        shot->writePNG((dir / (std::string("bars_long_back_title_") + d.name + ".png")).string());
        std::vector<bool> ink(375, false);
        for (int x = 0; x < 375; ++x) {
            for (int y = int(kStatusArea) + 2; y < int(kStatusArea + NavigationBar::kContentHeight) - 2; ++y) {
                if (!near(shot->pixelAt(x, y), purple, 40)) ink[static_cast<std::size_t>(x)] = true;
            }
        }
        auto inkBetween = [&](double from, double to) {
            int n = 0;
            for (int x = std::max(0, int(from)); x < std::min(375, int(to)); ++x) n += ink[static_cast<std::size_t>(x)];
            return n;
        };
        EXPECT_GT(inkBetween(minX(b), maxX(b)), 0) << "the back button";
        EXPECT_GT(inkBetween(minX(t), maxX(t)), 20) << "the title";
        EXPECT_GT(inkBetween(minX(e), maxX(e)), 5) << "Edit";
        EXPECT_EQ(inkBetween(0, minX(b)), 0);
        EXPECT_EQ(inkBetween(maxX(b) + 1, minX(t)), 0) << "nothing between the back button and the title";
        EXPECT_EQ(inkBetween(maxX(t) + 1, minX(e)), 0) << "nothing between the title and Edit";
        EXPECT_EQ(inkBetween(maxX(e) + 1, 375), 0);
        // The title's ink, from its first column to its last, is as wide as the whole title.
        int first = -1, last = -1;
        for (int x = int(maxX(b)) + 1; x < int(minX(e)); ++x) {
            if (!ink[static_cast<std::size_t>(x)]) continue;
            if (first < 0) first = x;
            last = x;
        }
        EXPECT_GE(last - first + 1, titleView->sizeThatFits({0, 0}).width - 4) << "the title shows whole";
        if (d.rightItem != "Edit") {
            EXPECT_NE(back->title(), "\u2039 " + d.rootTitle) << "the back title gives way";
        }
        // The arrow at the button's left end; the back title's start at its
        // left (left to right) or right (right to left) end, within the bar.
        EXPECT_GT(inkBetween(minX(b) + 6, minX(b) + 18), 0) << "the arrow";
        if (back->title() == "\u2039") {
            // The arrow alone.
        } else if (std::string(d.name) == "rtl") {
            EXPECT_GT(inkBetween(maxX(b) - 16, maxX(b) - 4), 0) << "the start of the right-to-left title";
        } else {
            EXPECT_GT(inkBetween(minX(b) + 18, minX(b) + 34), 0) << "the start of the title";
        }

        host.reset();
        window->setRootController(nullptr);
        platform::MainLoop::main()->runUntilIdle();
        Application::shared().reset();
    }
}

}  // namespace bars_window_test
