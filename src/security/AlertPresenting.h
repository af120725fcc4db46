// The alert service as the security library reaches it: a presenter the
// Vizlet runtime (or the host) registers at set-up, and the alert operation
// the key manager calls. The security library depends on no UI library.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

class ORVOAlertPresenting {
public:
    virtual ~ORVOAlertPresenting() = default;
    // Shows an alert with the title, the message and one "OK" button;
    // tapping it runs `completion` (when set) on the main queue.
    virtual void showAlertViewWithTitle(const std::string& title, const std::string& message,
                                        std::function<void()> completion) = 0;

    static std::shared_ptr<ORVOAlertPresenting> shared();
    static void setShared(std::shared_ptr<ORVOAlertPresenting> presenter);
};

// Shows the alert through the registered presenter. Without one it writes
// "Attempting to access sharedProvider before setting it up.", shows nothing,
// never runs `completion`, and answers false so the caller can go on.
bool orvo_showAlertViewWithTitle(const std::string& title, const std::string& message,
                                 std::function<void()> completion);

CARDSERVICES_API_END
