/*
 * Themes the navigation bar once the base class has finished its own loading.
 */
#include "ui/navigation/ORVONavigationController.h"

#include "ui/theme/ThemedBackgrounds.h"

void ORVONavigationController::viewDidLoad() {
    NavigationController::viewDidLoad();
    orvo_configureNavigationBarAppearance(*this);
}
