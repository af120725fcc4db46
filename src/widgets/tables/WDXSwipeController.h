// Table rows that the user drags to the left to uncover a strip of buttons
// behind them, with at most one row open at a time: the swipeable cell, its
// button strip and the table controller that turns horizontal pans into row
// movement and closes the open row when the user scrolls, selects, starts a
// pan elsewhere, leaves the screen or the application resigns active.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "CardServicesExport.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/TaskHandle.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/controls/Button.h"

CARDSERVICES_API_BEGIN

class WDXSwipeCell : public platform::ui::TableViewCell {
public:
    static constexpr double kBounceLimit = 100;
    static constexpr double kPhaseDuration = 0.2;

    explicit WDXSwipeCell(std::string reuseIdentifier = {},
                          const platform::ui::Rect& frame = platform::ui::Rect(0, 0, 320, 44));

    // The row's content; the owner adds it to the content view.
    std::shared_ptr<platform::ui::View> customView;
    const std::shared_ptr<platform::ui::View>& menuView() const { return menuView_; }
    // Inserted just below customView, which must already be in the content view.
    void setMenuView(std::shared_ptr<platform::ui::View> view);
    bool isSwipable = true;
    bool isAnimating = false;

    void redisplay();
    bool isMenuViewVisible() const;
    void showMenuViewPartiallyWithWidth(double width);
    void showMenuView(bool animated);
    void hideMenuView(bool animated);
    static double bounceLimitForDisplacement(double displacement);
    std::string typeName() const override { return "WDXSwipeCell"; }

private:
    void finishClosing();
    std::shared_ptr<platform::ui::View> menuView_;
};

// The button strip behind a row: square 44-point buttons, each centred in
// an equal share of the width. Touches that begin or are cancelled on it go
// no further.
class WDXSwipeMenuView : public platform::ui::View {
public:
    static constexpr double kButtonSize = 44;
    WDXSwipeMenuView(const platform::ui::Rect& frame, std::vector<std::shared_ptr<platform::ui::Button>> buttons);
    static std::shared_ptr<WDXSwipeMenuView> make(const platform::ui::Rect& frame,
                                                  std::vector<std::shared_ptr<platform::ui::Button>> buttons);
    const std::vector<std::shared_ptr<platform::ui::Button>>& buttons() const { return buttons_; }
    void touchesBegan(const platform::ui::TouchList&, const platform::ui::TouchEvent&) override {}
    void touchesCancelled(const platform::ui::TouchList&, const platform::ui::TouchEvent&) override {}
    std::string typeName() const override { return "WDXSwipeMenuView"; }

protected:
    void layoutSubviews() override;

private:
    std::vector<std::shared_ptr<platform::ui::Button>> buttons_;
};

class WDXSwipeController : public platform::ui::ViewController,
                           public platform::ui::TableViewDataSource,
                           public platform::ui::TableViewDelegate,
                           public platform::ui::GestureRecognizerDelegate {
public:
    static constexpr double kOpenThreshold = -130;
    static constexpr double kFastStep = 10;
    static constexpr double kDidCloseDelay = 1.0;

    // observesResignActive: the table-style initialiser's behaviour (the
    // controller closes the open row when the application resigns active).
    explicit WDXSwipeController(bool observesResignActive = true);
    ~WDXSwipeController() override;

    std::shared_ptr<platform::ui::TableView> tableView();

    void loadView() override;
    void viewDidLoad() override;
    void viewDidDisappear(bool animated) override;

    // Placeholders a subclass replaces.
    std::optional<std::size_t> numberOfSectionsInTableView(platform::ui::TableView&) override { return 0; }
    std::size_t numberOfRowsInSection(platform::ui::TableView&, std::size_t) override { return 0; }
    std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(platform::ui::TableView& table,
                                                                       const platform::IndexPath& path) override;

    std::shared_ptr<WDXSwipeMenuView> viewForSwipeWithButtons(
        std::vector<std::shared_ptr<platform::ui::Button>> buttons);
    void hideSwipeView(bool animated);
    virtual void swipeViewDidClose() {}
    // The pan action; the second form takes the pan's values directly (table coordinates).
    void draggedToSwipe(platform::ui::PanGestureRecognizer& pan);
    void draggedToSwipe(platform::ui::GestureRecognizer::State state, platform::ui::Point location,
                        platform::ui::Point translation, platform::ui::Point velocity);
    void endSwipe();

    std::optional<platform::IndexPath> willSelectRowAtIndexPath(platform::ui::TableView&,
                                                                const platform::IndexPath& path) override;
    void scrollViewWillBeginDragging(platform::ui::ScrollView&) override;
    std::optional<bool> scrollViewShouldScrollToTop(platform::ui::ScrollView&) override;
    std::optional<bool> shouldRecognizeSimultaneously(platform::ui::GestureRecognizer& a,
                                                      platform::ui::GestureRecognizer& b) override;
    void applicationWillResignActive();

    std::shared_ptr<platform::ui::PanGestureRecognizer> dragGestureRecognizer;
    std::optional<platform::IndexPath> swipingOnIndexPath;
    std::weak_ptr<WDXSwipeCell> swipingCell;
    int swipeDirection = 0;  // 0: towards the left, 1: towards the right
    double translationInX = 0;
    double deltaX = 0;
    std::weak_ptr<WDXSwipeCell> lastSwipedCell;
    std::optional<platform::IndexPath> lastSwipedIndexPath;
    bool isSwipeViewVisible = false;
    bool isSwiping = false;

private:
    void forgetSwipe();
    platform::NotificationToken resignToken_;
    bool observes_;
};

CARDSERVICES_API_END
