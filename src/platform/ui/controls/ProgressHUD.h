// A progress overlay: a view that covers a host view and shows, in a
// rounded box at its centre, a spinner or a horizontal progress bar with an
// optional label. It appears and goes with a fade or a zoom (in: from small
// to full size and out to large; out: from large and out to small), stays
// at least `minShowTime` once shown (an earlier hide waits for it), and can
// leave its superview when hidden; the completion runs once it is hidden.
// Main thread only: any other thread is reported to the assertion handler
// and the call does nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/dispatch/TaskHandle.h"
#include "platform/ui/View.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class Label;
class ActivityIndicatorView;

class ProgressHUD : public View {
public:
    enum class Mode { Indeterminate, HorizontalBar };
    enum class AnimationType { Fade, ZoomIn, ZoomOut };
    static constexpr double kAnimationDuration = 0.3;

    // A hidden overlay the size of `view`'s bounds (not added to it).
    static std::shared_ptr<ProgressHUD> make(const View& view);
    // A new overlay added to `view` and shown.
    static std::shared_ptr<ProgressHUD> showHUDAddedTo(const std::shared_ptr<View>& view, bool animated);
    // The overlay added last to `view` that is not on its way out, if any.
    static std::shared_ptr<ProgressHUD> HUDForView(const View& view);
    static std::vector<std::shared_ptr<ProgressHUD>> allHUDsForView(const View& view);
    // Hides every overlay of `view`; the number hidden.
    static std::size_t hideAllHUDsForView(const View& view, bool animated);

    explicit ProgressHUD(const Rect& frame = {});
    ~ProgressHUD() override;

    Mode mode() const { return mode_; }
    void setMode(Mode mode);
    AnimationType animationType() const { return animationType_; }
    void setAnimationType(AnimationType type) { animationType_ = type; }
    const std::string& labelText() const { return labelText_; }
    void setLabelText(std::string text);
    double progress() const { return progress_; }
    void setProgress(double progress);  // clamped to 0 ... 1
    double minShowTime() const { return minShowTime_; }
    void setMinShowTime(double seconds) { minShowTime_ = seconds; }
    bool removeFromSuperViewOnHide() const { return removeOnHide_; }
    void setRemoveFromSuperViewOnHide(bool remove) { removeOnHide_ = remove; }
    // Runs once the overlay has been hidden (replaced by a later setting).
    void setCompletionBlock(std::function<void()> completion) { completion_ = std::move(completion); }

    void show(bool animated);
    void hide(bool animated);
    // Shown, or on its way in; false once a hide has begun.
    bool isShowing() const { return showing_; }
    // The box with the content at the centre.
    const std::shared_ptr<View>& bezelView() const { return bezel_; }
    std::string typeName() const override { return "ProgressHUD"; }

protected:
    void layoutSubviews() override;

private:
    void setup();
    void updateContent();
    void finishHiding();
    AffineTransform zoom(bool appearing) const;
    static bool onMainThread(const char* function);

    Mode mode_ = Mode::Indeterminate;
    AnimationType animationType_ = AnimationType::Fade;
    std::string labelText_;
    double progress_ = 0;
    double minShowTime_ = 0;
    bool removeOnHide_ = false;
    std::function<void()> completion_;
    bool showing_ = false;
    bool hidePending_ = false;
    double shownAt_ = 0;
    int generation_ = 0;  // counts show/hide cycles so stale completions do nothing
    platform::TaskHandle delayedHide_;
    std::shared_ptr<View> bezel_;
    std::shared_ptr<ActivityIndicatorView> spinner_;
    std::shared_ptr<View> bar_;
    std::shared_ptr<Label> label_;
};

}  // namespace platform::ui

CARDSERVICES_API_END
