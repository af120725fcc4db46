// A progress overlay over a view while work runs: a spinner with an
// optional label, or a horizontal progress bar. Each overlay stays at least
// one second once it has appeared (an earlier hide waits), appears zooming
// in and goes zooming out. A spinner toast makes a new overlay at every
// show; a progress-bar toast has its one overlay, which leaves the view
// when hidden. Hiding hides every overlay of the view, other toasts' too.
// Main thread, except hideOnMainThreadWithCompletionBlock.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/ui/View.h"
#include "platform/ui/controls/ProgressHUD.h"

CARDSERVICES_API_BEGIN

class ORVOToast : public std::enable_shared_from_this<ORVOToast> {
public:
    static constexpr double kMinimumDisplayTime = 1.0;

    // Nothing shows until `show`.
    static std::shared_ptr<ORVOToast> toastWithText(std::optional<std::string> text,
                                                    const std::shared_ptr<platform::ui::View>& view);
    static std::shared_ptr<ORVOToast> toastWithActivityIndicatorOverView(
        const std::shared_ptr<platform::ui::View>& view);
    // Its overlay is made and added to the view at once (filling it), hidden.
    static std::shared_ptr<ORVOToast> toastWithProgressBarOverView(const std::shared_ptr<platform::ui::View>& view);

    ORVOToast(std::optional<std::string> text, const std::shared_ptr<platform::ui::View>& view)
        : view_(view), text_(std::move(text)) {}

    void show();
    void hide();
    // The view's top-most overlay runs `completion` once hidden; nothing
    // runs when the view is gone or carries no overlay.
    void hideWithCompletionBlock(std::function<void()> completion);
    // Any thread: hides on the main queue, if the toast still exists then.
    void hideOnMainThreadWithCompletionBlock(std::function<void()> completion);
    // The progress-bar toast's overlay only.
    void setLabelText(const std::string& text);
    void setProgress(double progress);

    std::shared_ptr<platform::ui::View> view() const { return view_.lock(); }
    const std::optional<std::string>& text() const { return text_; }
    const std::shared_ptr<platform::ui::ProgressHUD>& HUD() const { return hud_; }

private:
    std::weak_ptr<platform::ui::View> view_;
    std::optional<std::string> text_;
    std::shared_ptr<platform::ui::ProgressHUD> hud_;
};

CARDSERVICES_API_END
