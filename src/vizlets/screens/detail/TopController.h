// The controller the user sees on top: the top-most controller above the
// key window's root controller (what "the application delegate's window"
// stands for here). Empty without a key window. Main thread only.
#pragma once

#include <memory>

#include "platform/ui/ViewController.h"

namespace vizlets::detail {

std::shared_ptr<platform::ui::ViewController> topPresentViewController();

}  // namespace vizlets::detail
