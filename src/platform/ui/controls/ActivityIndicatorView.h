// An activity indicator: twelve spokes turning one step every twelfth of a
// second while it animates (steps counted on the shared clock). The large
// white style is 37 points wide, the white and grey styles 20; a colour set
// on the indicator replaces the style's. Stopped, it hides unless
// `hidesWhenStopped` is off.
#pragma once

#include <optional>

#include "CardServicesExport.h"
#include "platform/dispatch/Timer.h"
#include "platform/ui/View.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

enum class ActivityIndicatorStyle { WhiteLarge, White, Gray };

class ActivityIndicatorView : public View {
public:
    static constexpr int kSpokes = 12;
    static constexpr double kStepInterval = 1.0 / 12;

    explicit ActivityIndicatorView(ActivityIndicatorStyle style = ActivityIndicatorStyle::White);
    ~ActivityIndicatorView() override;

    ActivityIndicatorStyle style() const { return style_; }
    void setStyle(ActivityIndicatorStyle style);
    Color color() const;
    void setColor(std::optional<Color> color);
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool hides);

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }
    // The spoke drawn brightest now (0 to 11, clockwise from the top).
    int currentStep() const;

    Size intrinsicContentSize() const override;
    Size sizeThatFits(Size) const override { return intrinsicContentSize(); }
    void draw(DrawingContext& context, const Rect& rect) override;
    std::string typeName() const override { return "ActivityIndicatorView"; }

private:
    void scheduleStep();
    void stepEveryInterval();

    ActivityIndicatorStyle style_;
    std::optional<Color> color_;
    bool hidesWhenStopped_ = true;
    bool animating_ = false;
    double start_ = 0;
    int stoppedStep_ = 0;
    int drawnStep_ = -1;   // the step the last drawing showed
    int tickedStep_ = -1;  // the step the last timer tick found
    platform::Timer timer_;
};

}  // namespace platform::ui

CARDSERVICES_API_END
