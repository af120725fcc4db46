// Application state as the security subsystem reads it: the host's active,
// inactive or background state and the notification the host posts when the
// application becomes active. The host installs a state provider at set-up;
// without one the application counts as active.
#pragma once

#include <functional>

enum class ORVOApplicationState : int { Active = 0, Inactive = 1, Background = 2 };

// "ORVOApplicationDidBecomeActiveNotification": posted by the host, any sender.
extern const char* const ORVOApplicationDidBecomeActiveNotification;

ORVOApplicationState ORVOCurrentApplicationState();
// Installs the provider (empty: always active).
void ORVOSetApplicationStateProvider(std::function<ORVOApplicationState()> provider);
