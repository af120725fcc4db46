// Operations on view controllers and windows with which screens are shown,
// left and found: the top-most controller, presenting after dismissing
// whatever is presented, running a closure after a controller's layout
// passes, bar-button menu items that drive the side drawer, and back
// buttons with the default back action. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "CardServicesExport.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/image/Image.h"

CARDSERVICES_API_BEGIN

// A container controller other than the toolkit's navigation and tab bar
// controllers; orvo_topPresentViewController descends into it.
class ORVOContainerViewController {
public:
    virtual ~ORVOContainerViewController() = default;
    virtual std::shared_ptr<platform::ui::ViewController> topViewController() const = 0;
};

// Image names of the host's resources.
inline constexpr const char* ORVOHamburgerMenuImageName = "hamburger_menu";
inline constexpr const char* ORVOLightBackArrowImageName = "vantor_white_arrow";
inline constexpr const char* ORVODarkBackArrowImageName = "vantor-back-arrow-black";
inline constexpr const char* ORVOSwipeDownArrowImageName = "vantor-down-arrow";

// An action run for a bar item or button (the "selector" whose target is
// the receiver).
using ORVOControllerAction = std::function<void()>;

// --- finding and presenting

// The controller the user sees on top: along the presented chain, into the
// selected tab, the navigation controller's top screen and the top of any
// ORVOContainerViewController. A container whose top is empty or itself
// ends the search there, and so does a chain that comes back on itself.
std::shared_ptr<platform::ui::ViewController> orvo_topPresentViewController(
    const std::shared_ptr<platform::ui::ViewController>& controller);

// Presents `controller` full screen from `receiver`; when the receiver
// presents something, that is dismissed first without animation. Nothing
// is presented when the receiver is gone by then.
void presentViewControllerAndDismissAnyVCIfPresent(const std::shared_ptr<platform::ui::ViewController>& receiver,
                                                   std::shared_ptr<platform::ui::ViewController> controller,
                                                   bool animated, std::function<void()> completion = {});

// Takes a screen away the way it was shown: a screen pushed above the root
// of a navigation controller is popped, with any screen pushed above it;
// any other screen is dismissed (the root of a presented navigation
// controller goes with it). `completion` runs once the transition has
// finished.
void orvo_leaveViewController(const std::shared_ptr<platform::ui::ViewController>& controller, bool animated,
                              std::function<void()> completion = {});

// The window's root controller followed along its presented chain (not into
// containers); empty when the root is no view controller.
std::shared_ptr<platform::ui::ViewController> orvo_topViewController(const platform::ui::Window& window);

// --- hooks after a controller's own callbacks (the toolkit's observer list)

// Runs `block` after each `event` of this controller, for its life (an empty
// block does nothing). The token removes it (ViewController::removeHook).
int orvo_hookAfterSelector(platform::ui::ViewController& controller, platform::ui::ViewControllerEvent event,
                           std::function<void()> block);
int orvo_hookAfterViewDidLayoutSubviewWithBlock(platform::ui::ViewController& controller, std::function<void()> block);

// --- bar-button menu items and the side drawer

void orvo_clearNavigationMenuItems(platform::ui::ViewController& controller);
// A plain image item placed left-most of the left items.
void orvo_addLeftNavigationMenuItemWithImage(platform::ui::ViewController& controller, platform::ui::ImagePtr image,
                                             ORVOControllerAction action);
void orvo_addLeftNavigationMenuItemWithSelector(platform::ui::ViewController& controller, ORVOControllerAction action);
// The hamburger item that toggles the drawer's left side.
void orvo_addLeftNavigationMenuItem(platform::ui::ViewController& controller);
// Placed first of the right items (right-most).
void addRightNavigationMenuItem(platform::ui::ViewController& controller, platform::ui::BarButtonItemPtr item);
// Toggle the enclosing drawer's left or right side, animated; the close
// item closes whichever side is open.
void orvo_leftNavigationMenuItemTapped(platform::ui::ViewController& controller);
void orvo_inboxRightNavigationMenuItemTapped(platform::ui::ViewController& controller);
void orvo_closeDrawerItemTapped(platform::ui::ViewController& controller);

// --- back buttons

// The default back action: without a navigation controller the receiver
// dismisses itself; as the first screen of one it dismisses the navigation
// controller; deeper it is popped. Animated.
void orvo_onBackButtonTapped(platform::ui::ViewController& controller);

// The navigation item's single left item.
void orvo_setLightNavigationBackButton(platform::ui::ViewController& controller);
void orvo_setLightNavigationBackButtonWithSelector(platform::ui::ViewController& controller,
                                                   ORVOControllerAction action);
void orvo_setSwipeDownNavigationButtonWithSelector(platform::ui::ViewController& controller,
                                                   ORVOControllerAction action);

// A 44 x 44 button at the left edge of the view, `topSpace` below the top
// layout guide, showing the named image; the action (default: back) runs on
// touch-up-inside.
std::shared_ptr<platform::ui::Button> orvo_addNavigationBackButtonWithImageName(
    platform::ui::ViewController& controller, const std::string& imageName, int topSpace, ORVOControllerAction action);
void orvo_addLightNavigationBackButton(platform::ui::ViewController& controller);
std::shared_ptr<platform::ui::Button> orvo_addLightNavigationBackButtonWithSelector(
    platform::ui::ViewController& controller, ORVOControllerAction action);
void orvo_addDarkNavigationBackButton(platform::ui::ViewController& controller);
void orvo_addDarkNavigationBackButtonWithSelector(platform::ui::ViewController& controller,
                                                  ORVOControllerAction action);
void orvo_addDarkNavigationBackButtonWithTopSpace(platform::ui::ViewController& controller, int topSpace,
                                                  ORVOControllerAction action);

CARDSERVICES_API_END
