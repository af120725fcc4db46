/*
 * Finds, presents and leaves view controllers, and gives them menu and back buttons. Buttons come
 * in two forms: items in the controller's navigation item, and a button laid out inside its view.
 * The default actions hold the controller weakly and return to this code when tapped, where the
 * back action picks between pop and dismiss and the menu action toggles the enclosing drawer. No
 * state is kept here: what is set lives in the controllers, their items and their views.
 */
#include "ui/navigation/ViewControllerAdditions.h"

#include <algorithm>
#include <map>

#include "foundation/WDXLog.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/controls/SideDrawerView.h"
#include "platform/ui/layout/VisualFormat.h"
#include "ui/additions/NavigationControllerAdditions.h"

using namespace platform::ui;

namespace {

// Containers nest a few levels deep; more means a container answers a
// controller above itself.
constexpr int kMaxContainerDepth = 64;

// The capture is weak because the button belongs to the controller's own item or view; a strong
// one would form a cycle that keeps the controller alive. A tap after the controller has gone does
// nothing.
ORVOControllerAction backAction(ViewController& controller) {
    std::weak_ptr<ViewController> weak = controller.weak_from_this();
    return [weak] {
        if (auto c = weak.lock()) orvo_onBackButtonTapped(*c);
    };
}

// An empty action is accepted and gives an item that does nothing when tapped.
BarButtonItemPtr plainImageItem(ImagePtr image, ORVOControllerAction action) {
    return BarButtonItem::withImage(std::move(image), BarButtonItemStyle::Plain, [action](BarButtonItem&) {
        if (action) action();
    });
}

void toggleDrawer(ViewController& controller, SideDrawerView::Side side) {
    // Uses only a view that is already loaded, so a toggle never causes loading. Without a view or
    // an enclosing drawer the call has no effect.
    auto view = controller.viewIfLoaded();
    auto drawer = view ? SideDrawerView::enclosing(*view) : nullptr;
    if (drawer) drawer->toggleDrawerSide(side, true);
}

}  // namespace

// Each round follows presented controllers to the end, then steps into a selected tab, then into
// the top of a navigation stack. A tab bar whose selected tab is a navigation controller with the
// stack A, B gives B. Only an ORVOContainerViewController starts another round, from its own top
// controller. An empty tab bar or stack is itself the answer, and the depth limits end the walk if
// containers refer to each other in a circle.
std::shared_ptr<ViewController> orvo_topPresentViewController(const std::shared_ptr<ViewController>& controller) {
    auto c = controller;
    for (int depth = 0; c && depth < kMaxContainerDepth; ++depth) {
        for (int hops = 0; hops < kMaxContainerDepth; ++hops) {
            auto presented = c->presentedViewController();
            if (!presented || presented == c) break;
            c = presented;
        }
        if (auto tab = std::dynamic_pointer_cast<TabBarController>(c)) {
            if (auto selected = tab->selectedViewController()) c = selected;
        }
        if (auto nav = std::dynamic_pointer_cast<NavigationController>(c)) {
            if (auto top = nav->topViewController()) c = top;
        }
        auto* container = dynamic_cast<ORVOContainerViewController*>(c.get());
        if (!container) return c;
        auto top = container->topViewController();
        // A container with nothing on top, or one that names itself, is the result; going on would
        // lose the controller or repeat the same round.
        if (!top || top == c) return c;
        c = top;
    }
    return c;
}

// Presents full screen, first removing whatever the receiver already presents. The new controller
// is held strongly until then, but the receiver only weakly, so a receiver that goes away during
// the dismissal is not kept alive. In that case nothing is presented and the completion is not
// called; the same holds for an empty controller.
void presentViewControllerAndDismissAnyVCIfPresent(const std::shared_ptr<ViewController>& receiver,
                                                   std::shared_ptr<ViewController> controller, bool animated,
                                                   std::function<void()> completion) {
    if (!receiver) return;
    std::weak_ptr<ViewController> weak = receiver;
    auto present = [weak, controller, animated, completion]() mutable {
        auto self = weak.lock();
        if (!self || !controller) return;
        controller->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
        self->presentViewController(controller, animated, std::move(completion));
    };
    if (receiver->presentedViewController()) {
        // The presentation runs as the completion of the dismissal, because the receiver can
        // present the next controller only after the current one is gone. The dismissal is not
        // animated, so only the new screen is seen moving.
        receiver->dismissViewController(false, std::move(present));
    } else {
        present();
    }
}

// Pops when the controller has another one below it in its navigation stack, otherwise dismisses.
// Leaving B in the stack A, B, C pops to A and so removes C as well. The root of a stack, or a
// controller nested inside a stack member, is not popped.
void orvo_leaveViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                              std::function<void()> completion) {
    if (!controller) return;
    if (auto nav = controller->navigationController()) {
        const auto& stack = nav->viewControllers();
        auto it = std::find(stack.begin(), stack.end(), controller);
        if (it != stack.end() && it != stack.begin()) {
            // Takes its own strong reference, since the pop changes the stack and may invalidate
            // the iterator.
            const std::shared_ptr<ViewController> below = *(it - 1);
            orvo_popToViewController(*nav, below, animated, std::move(completion));
            return;
        }
    }
    controller->dismissViewController(animated, std::move(completion));
}

// Follows presented controllers only and does not look inside tab bars, navigation stacks or
// containers, unlike orvo_topPresentViewController. The result is empty when the window's root is
// missing or is no ViewController.
std::shared_ptr<ViewController> orvo_topViewController(const Window& window) {
    auto c = std::dynamic_pointer_cast<ViewController>(window.rootController());
    for (int hops = 0; c && hops < kMaxContainerDepth; ++hops) {
        auto presented = c->presentedViewController();
        if (!presented || presented == c) break;
        c = presented;
    }
    return c;
}

// Adapts a block without arguments to the hook's signature and passes on the number that
// addHookAfter returns. An empty block is accepted and does nothing.
int orvo_hookAfterSelector(ViewController& controller, ViewControllerEvent event, std::function<void()> block) {
    return controller.addHookAfter(event, [block = std::move(block)](ViewController&) {
        if (block) block();
    });
}

int orvo_hookAfterViewDidLayoutSubviewWithBlock(ViewController& controller, std::function<void()> block) {
    return orvo_hookAfterSelector(controller, ViewControllerEvent::ViewDidLayoutSubviews, std::move(block));
}

void orvo_clearNavigationMenuItems(ViewController& controller) {
    controller.navigationItem().setLeftBarButtonItems({});
    controller.navigationItem().setRightBarButtonItems({});
}

void orvo_addLeftNavigationMenuItemWithImage(ViewController& controller, ImagePtr image, ORVOControllerAction action) {
    auto items = controller.navigationItem().leftBarButtonItems();
    // Inserts at the front, so the newest item comes first: adding B to a list holding A gives B,
    // A. The list is a copy and takes effect only through the setter below.
    items.insert(items.begin(), plainImageItem(std::move(image), std::move(action)));
    controller.navigationItem().setLeftBarButtonItems(std::move(items));
}

void orvo_addLeftNavigationMenuItemWithSelector(ViewController& controller, ORVOControllerAction action) {
    orvo_addLeftNavigationMenuItemWithImage(controller, Image::named(ORVOHamburgerMenuImageName), std::move(action));
}

void orvo_addLeftNavigationMenuItem(ViewController& controller) {
    std::weak_ptr<ViewController> weak = controller.weak_from_this();
    orvo_addLeftNavigationMenuItemWithSelector(controller, [weak] {
        if (auto c = weak.lock()) orvo_leftNavigationMenuItemTapped(*c);
    });
}

void addRightNavigationMenuItem(ViewController& controller, BarButtonItemPtr item) {
    auto items = controller.navigationItem().rightBarButtonItems();
    items.insert(items.begin(), std::move(item));
    controller.navigationItem().setRightBarButtonItems(std::move(items));
}

void orvo_leftNavigationMenuItemTapped(ViewController& controller) {
    toggleDrawer(controller, SideDrawerView::Side::Left);
}

void orvo_inboxRightNavigationMenuItemTapped(ViewController& controller) {
    toggleDrawer(controller, SideDrawerView::Side::Right);
}

void orvo_closeDrawerItemTapped(ViewController& controller) {
    auto view = controller.viewIfLoaded();
    auto drawer = view ? SideDrawerView::enclosing(*view) : nullptr;
    // Toggling the side that is open closes it. The test for None keeps this call from opening a
    // closed drawer, which the two toggling functions above can do.
    if (drawer && drawer->openSide() != SideDrawerView::Side::None) drawer->toggleDrawerSide(drawer->openSide(), true);
}

// Chooses by the controller's place in the navigation stack. Without a navigation controller it
// dismisses itself; as the root it dismisses the whole navigation controller, since there is
// nothing below to return to; otherwise the top of the stack is popped. The test for an empty
// stack must come before front().
void orvo_onBackButtonTapped(ViewController& controller) {
    auto nav = controller.navigationController();
    if (!nav) {
        controller.dismissViewController(true);
    } else if (!nav->viewControllers().empty() && nav->viewControllers().front().get() == &controller) {
        nav->dismissViewController(true);
    } else {
        nav->popViewController(true);
    }
}

void orvo_setLightNavigationBackButton(ViewController& controller) {
    orvo_setLightNavigationBackButtonWithSelector(controller, backAction(controller));
}

// Sets the single left item instead of inserting into the list. An empty action leaves a button
// that does nothing here; it does not fall back to the back action as the in-view buttons do.
void orvo_setLightNavigationBackButtonWithSelector(ViewController& controller, ORVOControllerAction action) {
    controller.navigationItem().setLeftBarButtonItem(
        plainImageItem(Image::named(ORVOLightBackArrowImageName), std::move(action)));
}

void orvo_setSwipeDownNavigationButtonWithSelector(ViewController& controller, ORVOControllerAction action) {
    controller.navigationItem().setLeftBarButtonItem(
        plainImageItem(Image::named(ORVOSwipeDownArrowImageName), std::move(action)));
}

std::shared_ptr<Button> orvo_addNavigationBackButtonWithImageName(ViewController& controller,
                                                                  const std::string& imageName, int topSpace,
                                                                  ORVOControllerAction action) {
    auto button = Button::make(ButtonType::Custom);
    button->setTitle(std::nullopt);
    button->setImage(Image::named(imageName));
    auto view = controller.view();
    view->addSubview(button);
    // Without this the button's frame would be turned into constraints of its own, which would
    // conflict with those added below. The button is already a subview at that point, as
    // constraints between it and the view require.
    button->setTranslatesAutoresizingMaskIntoConstraints(false);
    // The button is 44 by 44 at the view's leading edge, topSpace below the top layout guide: 0
    // puts it directly beneath the guide, 20 leaves a gap of 20.
    const std::map<std::string, double> metrics = {
        {"space", topSpace}, {"backButtonHeight", 44}, {"backButtonWidth", 44}};
    const std::map<std::string, LayoutItem> views = {{"topLayoutGuide", LayoutItem(controller.topLayoutGuide())},
                                                     {"backButton", LayoutItem(std::shared_ptr<View>(button))}};
    for (const char* format :
         {"V:[topLayoutGuide]-(space)-[backButton(backButtonHeight)]", "H:|-0-[backButton(backButtonWidth)]"}) {
        platform::ErrorPtr error;
        auto constraints = constraintsWithVisualFormat(format, metrics, views, &error);
        // A format that fails is logged and the loop goes on, so the other axis still gets its
        // constraints.
        if (error) WDXLogError("Cannot lay out the back button with %@: %@", format, error->description());
        view->addConstraints(constraints);
    }
    // The default must be in place before the closure below copies the action, because that
    // closure calls it without testing for empty.
    if (!action) action = backAction(controller);
    button->addTarget(TouchUpInside, [action](Control&, unsigned) { action(); });
    return button;
}

void orvo_addLightNavigationBackButton(ViewController& controller) {
    // The null action selects the default back behaviour, and the returned button is not needed
    // because the view holds it.
    orvo_addNavigationBackButtonWithImageName(controller, ORVOLightBackArrowImageName, 0, nullptr);
}

std::shared_ptr<Button> orvo_addLightNavigationBackButtonWithSelector(ViewController& controller,
                                                                      ORVOControllerAction action) {
    return orvo_addNavigationBackButtonWithImageName(controller, ORVOLightBackArrowImageName, 0, std::move(action));
}

void orvo_addDarkNavigationBackButton(ViewController& controller) {
    orvo_addNavigationBackButtonWithImageName(controller, ORVODarkBackArrowImageName, 0, nullptr);
}

void orvo_addDarkNavigationBackButtonWithSelector(ViewController& controller, ORVOControllerAction action) {
    orvo_addNavigationBackButtonWithImageName(controller, ORVODarkBackArrowImageName, 0, std::move(action));
}

// The only dark variant that passes on a distance from the top; the others use 0. An empty action
// again means the default back behaviour.
void orvo_addDarkNavigationBackButtonWithTopSpace(ViewController& controller, int topSpace,
                                                  ORVOControllerAction action) {
    orvo_addNavigationBackButtonWithImageName(controller, ORVODarkBackArrowImageName, topSpace, std::move(action));
}
