/*
 * Passes the key window to one navigation helper and that helper's result to a second.
 */
#include "vizlets/screens/detail/TopController.h"

#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "ui/navigation/ViewControllerAdditions.h"

namespace vizlets::detail {

std::shared_ptr<platform::ui::ViewController> topPresentViewController() {
    auto window = platform::ui::Application::shared().keyWindow();
    // Test window first, because the inner call dereferences it.
    return window ? orvo_topPresentViewController(orvo_topViewController(*window)) : nullptr;
}

}  // namespace vizlets::detail
