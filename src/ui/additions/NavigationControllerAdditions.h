// Pops that run a closure once the transition has finished (through a
// transaction around the pop, so the closure runs also when nothing
// animates), and the navigation controller's root. Main thread.
#pragma once

#include <functional>
#include <memory>

#include "CardServicesExport.h"
#include "platform/ui/NavigationController.h"

CARDSERVICES_API_BEGIN

void orvo_popViewControllerAnimated(platform::ui::NavigationController& navigation, bool animated,
                                    std::function<void()> completion);
void orvo_popToViewController(platform::ui::NavigationController& navigation,
                              const std::shared_ptr<platform::ui::ViewController>& controller, bool animated,
                              std::function<void()> completion);
void orvo_popToRootViewControllerAnimated(platform::ui::NavigationController& navigation, bool animated,
                                          std::function<void()> completion);
// The first child controller; empty when there is none.
std::shared_ptr<platform::ui::ViewController> orvo_rootViewController(
    const platform::ui::NavigationController& navigation);

CARDSERVICES_API_END
