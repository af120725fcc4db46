// The window toast: a dark rounded box centred on the screen that fades in
// (0.2 s), stays `duration` seconds and fades out (0.2 s). Three kinds: the
// component toast (an optional picture and up to two texts stacked in a box
// of at least 157 × 157 points), the compact text toast (one block of text
// with a 10-point margin) and the spinner toast (shown until hidden). One
// toast is on screen at a time: showing any toast takes the last one off the
// screen at once. Each show has its own generation, so a fade step left over
// from an earlier show of the same toast changes nothing. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/Animation.h"
#include "platform/ui/View.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"

CARDSERVICES_API_BEGIN

inline constexpr double WDXToastViewMinWidth = 157.0;
inline constexpr double WDXToastViewWidthNormal = 157.0;
inline constexpr double WDXToastViewWidthWide = 267.0;

using WDXToastViewDisplayOrder = std::int32_t;
inline constexpr WDXToastViewDisplayOrder WDXToastViewDisplayOrderMessageFirst = 0;
inline constexpr WDXToastViewDisplayOrder WDXToastViewDisplayOrderSubjectFirst = 1;

class WDXToastView : public platform::ui::View, public platform::ui::AnimationDelegate {
public:
    // The spinner toast's tag.
    static constexpr long kSpinnerToastTag = 91325;

    // A bare toast; the spinner toast is made from it.
    static std::shared_ptr<WDXToastView> make();
    // The component toast. An order other than 0 or 1 is reported and gives
    // the picture alone.
    static std::shared_ptr<WDXToastView> makeWithImage(platform::ui::ImagePtr image, std::optional<std::string> message,
                                                       std::optional<std::string> subject,
                                                       WDXToastViewDisplayOrder order, double width);
    // No subject, message first, width 157.
    static std::shared_ptr<WDXToastView> makeWithMessage(std::optional<std::string> message,
                                                         platform::ui::ImagePtr image);
    static std::shared_ptr<WDXToastView> makeWithImageView(std::shared_ptr<platform::ui::View> imageView,
                                                           std::shared_ptr<platform::ui::View> firstLabel,
                                                           std::shared_ptr<platform::ui::View> secondLabel);
    // The views stacked in list order, each `paddings[i]` below the previous.
    static std::shared_ptr<WDXToastView> makeWithComponents(
        const std::vector<std::shared_ptr<platform::ui::View>>& components, const std::vector<float>& paddings);
    // The compact text toast: the text wraps at 300 points.
    static std::shared_ptr<WDXToastView> makeWithMessageForAddingGroupMember(std::optional<std::string> text);

    WDXToastView();

    double duration() const { return duration_; }
    // showForDuration(3).
    void show();
    void showForDuration(float seconds);
    // Turns a bare toast into the spinner toast and fades it in.
    void showSpinnerToastWithTitle(std::optional<std::string> title);
    // Fades out the spinner toast of the receiver and removes it; nothing
    // when the receiver holds no spinner toast.
    void hideSpinnerToast();

    // The toast shown last (kept until another one is shown).
    static std::shared_ptr<WDXToastView> previouslyShownToastView();

    // Measuring and label building, as the toast does them.
    static platform::ui::Size sizeForText(const std::string& text, const platform::ui::FontPtr& font, int lines,
                                          platform::ui::LineBreakMode mode, double width);
    static std::shared_ptr<platform::ui::Label> labelWithMessage(const std::string& message, double width);
    static std::shared_ptr<platform::ui::Label> labelWithSubject(const std::string& subject, double width);
    static double widthToAccomodateAllComponents(const std::vector<std::shared_ptr<platform::ui::View>>& views);

    // AnimationDelegate
    void animationDidStop(const std::string& animationID, bool finished, const platform::Value& context) override;

    std::string typeName() const override { return "WDXToastView"; }

private:
    // Takes the last toast off the screen and makes this one the last.
    void becomeShownToast();
    void placeOnScreen();
    std::int64_t generation_ = 0;
    double duration_ = 0;
};

CARDSERVICES_API_END
