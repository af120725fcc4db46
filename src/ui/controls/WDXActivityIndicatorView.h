// An image spinner: one image turned by 30 degrees every 0.07 s while it
// runs. Its timer holds the view weakly, so a spinner that is never stopped
// does not keep its view alive; releasing the view stops the timer.
#pragma once

#include <memory>

#include "CardServicesExport.h"
#include "platform/dispatch/Timer.h"
#include "platform/ui/View.h"
#include "platform/ui/controls/ImageView.h"

CARDSERVICES_API_BEGIN

class WDXActivityIndicatorView : public platform::ui::View {
public:
    static constexpr double kTickInterval = 0.07;
    static constexpr int kSteps = 12;

    WDXActivityIndicatorView(const platform::ui::Rect& frame, platform::ui::ImagePtr spinnerImage);
    static std::shared_ptr<WDXActivityIndicatorView> make(const platform::ui::Rect& frame,
                                                          platform::ui::ImagePtr spinnerImage);
    ~WDXActivityIndicatorView() override;

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return timer_.isValid(); }
    // One step of the rotation (the timer's tick).
    void rotate();

    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool hides);

    int turn() const { return turn_; }
    const std::shared_ptr<platform::ui::ImageView>& imageView() const { return imageView_; }
    std::string typeName() const override { return "WDXActivityIndicatorView"; }

private:
    void setTimer(platform::Timer timer);

    std::shared_ptr<platform::ui::ImageView> imageView_;
    platform::Timer timer_;
    int turn_ = 0;
    bool hidesWhenStopped_ = true;
};

CARDSERVICES_API_END
