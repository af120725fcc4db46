/*
 * Sizes toast boxes to their content and drives their fades. The factories measure the texts,
 * stack the parts and set the box size, while the position is left to the moment of showing. A
 * timed show replaces the last toast, centres itself in the key window and fades in; the end of
 * that fade starts the delayed fade-out, whose end removes the view. Each of these steps carries
 * the toast's generation_ and is dropped if the toast has been shown again since. A spinner toast
 * has no such chain and waits for hideSpinnerToast or the next toast.
 */
#include "widgets/notices/WDXToastView.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/core/AssertionHandler.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/ActivityIndicatorView.h"
#include "ui/additions/StringSizeHelpers.h"
#include "ui/theme/ColorAdditions.h"

using namespace platform::ui;

namespace {

// The two equal heights are independent: the first is the least height of a finished box, the
// second limits a text that has no line count.
constexpr double kMinimumBoxHeight = 157;
constexpr double kMessageHeightLimit = 157;
constexpr double kFadeSeconds = 0.2;
// These names come back in animationDidStop, which picks the next step by them, so an animation
// started under another name would end without effect.
const char* const kFadeIn = "fade_in";
const char* const kFadeOut = "fade_out";
const char* const kSpinnerFadeOut = "spinner_fade_out";

// The owning pointer matters: the animations hold the toast weakly, so this keeps it alive between
// fades even when the caller drops it. It is returned by reference so that becomeShownToast can
// replace it.
std::shared_ptr<WDXToastView>& lastShown() {
    static std::shared_ptr<WDXToastView> toast;
    return toast;
}

// The transparency is in the background colour, not in the view's alpha, so the content is not
// dimmed and alpha stays free for the fades.
void styleBox(View& box) {
    box.layer().setCornerRadius(10);
    box.setBackgroundColor(wdx_colorWithIntegerValue(0x000000, 0.6));
}

// The label is made exactly as large as the measured text. Font, line count and break mode must be
// the same for measuring and drawing, or the text could be cut or leave a gap.
std::shared_ptr<Label> labelWithText(const std::string& text, const FontPtr& font, int lines, LineBreakMode mode,
                                     double width) {
    Size size = WDXToastView::sizeForText(text, font, lines, mode, width);
    auto label = std::make_shared<Label>(Rect{{0, 0}, size});
    label->setFont(font);
    label->setTextAlignment(TextAlignment::Center);
    label->setTextColor(wdx_colorWithIntegerValue(0xFFFFFF, 1.0));
    label->setBackgroundColor(Color::clear());
    label->setAlpha(1.0);
    label->setNumberOfLines(lines);
    label->setLineBreakMode(mode);
    label->setShadowColor(wdx_colorWithIntegerValue(0x000000, 0.4));
    label->setShadowOffset({0, 1});
    label->setText(text);
    return label;
}

}  // namespace

WDXToastView::WDXToastView() : View(Rect{}) {}

std::shared_ptr<WDXToastView> WDXToastView::make() { return std::make_shared<WDXToastView>(); }

std::shared_ptr<WDXToastView> WDXToastView::previouslyShownToastView() { return lastShown(); }

Size WDXToastView::sizeForText(const std::string& text, const FontPtr& font, int lines, LineBreakMode mode,
                               double width) {
    // With lines = 0 the text may wrap up to the fixed limit; otherwise the limit is that many
    // single-line heights, so 2 lines of 17 points give 34.
    double limit = kMessageHeightLimit;
    if (lines != 0) limit = lines * wdx_supersededSizeWithFont(text, font).height;
    // A narrow width is reported but not corrected: if the handler returns, measuring goes on with
    // the width as given.
    if (width < WDXToastViewMinWidth)
        PLATFORM_ASSERT_FAILURE("Width given: %f should be >= WDXToastViewMinWidth: %f", width, WDXToastViewMinWidth);
    // The 20 points are the box's side margins, which widthToAccomodateAllComponents adds back: a
    // width of 157 gives 137 for the text and again a box of 157.
    return wdx_supersededSizeWithFont(text, font, {width - 20, limit}, mode);
}

std::shared_ptr<Label> WDXToastView::labelWithMessage(const std::string& message, double width) {
    return labelWithText(message, Font::withName("HelveticaNeue", 15), 0, LineBreakMode::WordWrapping, width);
}

// Unlike the message, the subject is kept to one line and cut at its end.
std::shared_ptr<Label> WDXToastView::labelWithSubject(const std::string& subject, double width) {
    return labelWithText(subject, Font::withName("HelveticaNeue-Bold", 14), 1, LineBreakMode::TruncatingTail, width);
}

// 137 is the least content width, so an empty list gives 157, while a widest view of 247 gives
// 267. The views must not be null.
double WDXToastView::widthToAccomodateAllComponents(const std::vector<std::shared_ptr<View>>& views) {
    double width = 137;
    for (const auto& v : views) width = std::max(width, v->frame().size.width);
    return width + 20;
}

std::shared_ptr<WDXToastView> WDXToastView::makeWithImage(ImagePtr image, std::optional<std::string> message,
                                                          std::optional<std::string> subject,
                                                          WDXToastViewDisplayOrder order, double width) {
    std::shared_ptr<View> imageView;
    if (image) {
        // Only the size, 65 by 47, lasts; makeWithComponents replaces the origin. The image is
        // scaled to fit inside without distortion.
        auto iv = std::make_shared<ImageView>(Rect{10, 36, 65, 47}, image);
        iv->setContentMode(ContentMode::ScaleAspectFit);
        imageView = iv;
    }
    // A text that is absent leaves its pointer null, and makeWithImageView then skips it and
    // closes the gap.
    std::shared_ptr<View> messageLabel, subjectLabel;
    if (message) messageLabel = labelWithMessage(*message, width);
    if (subject) subjectLabel = labelWithSubject(*subject, width);
    switch (order) {
        case WDXToastViewDisplayOrderMessageFirst:
            return makeWithImageView(imageView, messageLabel, subjectLabel);
        case WDXToastViewDisplayOrderSubjectFirst:
            return makeWithImageView(imageView, subjectLabel, messageLabel);
        // The order is a plain integer, so values outside the two constants can arrive. Both
        // labels are then dropped, even if they were built above.
        default:
            PLATFORM_ASSERT_FAILURE("unexpected WDXToastViewDisplayOrder %d", order);
            return makeWithImageView(imageView, nullptr, nullptr);
    }
}

std::shared_ptr<WDXToastView> WDXToastView::makeWithMessage(std::optional<std::string> message, ImagePtr image) {
    return makeWithImage(std::move(image), std::move(message), std::nullopt, WDXToastViewDisplayOrderMessageFirst,
                         WDXToastViewWidthNormal);
}

std::shared_ptr<WDXToastView> WDXToastView::makeWithImageView(std::shared_ptr<View> imageView,
                                                              std::shared_ptr<View> firstLabel,
                                                              std::shared_ptr<View> secondLabel) {
    // Each view is pushed together with its gap, so both lists keep the same length and index.
    // Picture and two texts give gaps of 36, 15 and 0; a lone text gives 36.
    std::vector<std::shared_ptr<View>> views;
    std::vector<float> gaps;
    if (imageView) {
        views.push_back(imageView);
        gaps.push_back(36);
    }
    if (firstLabel) {
        views.push_back(firstLabel);
        gaps.push_back(imageView ? 15 : 36);
    }
    if (secondLabel) {
        views.push_back(secondLabel);
        // The second text sits directly under the first, or takes the first one's place when there
        // is none.
        gaps.push_back(firstLabel ? 0 : imageView ? 15 : 36);
    }
    return makeWithComponents(views, gaps);
}

// Moves the given views into the toast and overwrites their origins; their sizes must already be
// set. For a picture 47 high and a text 18 high with gaps 36 and 15, y runs 36, 83, 98, 116 and
// reaches 146 with the bottom margin.
std::shared_ptr<WDXToastView> WDXToastView::makeWithComponents(const std::vector<std::shared_ptr<View>>& components,
                                                               const std::vector<float>& paddings) {
    auto toast = make();
    styleBox(*toast);
    double w = widthToAccomodateAllComponents(components);
    double y = 0;
    for (std::size_t i = 0; i < components.size(); ++i) {
        auto& c = components[i];
        Size s = c->frame().size;
        // A component without a matching padding follows the previous one with no gap.
        y += i < paddings.size() ? paddings[i] : 0.0f;
        c->setFrame(integral({{w / 2 - s.width / 2, y}, s}));
        y += s.height;
        toast->addSubview(c);
    }
    y += 30;
    // A low box is raised to the minimum and the whole stack moves down by half the difference,
    // which keeps the spacing apart from rounding. With y = 146 the shift is 5.5.
    if (y < kMinimumBoxHeight) {
        double shift = (kMinimumBoxHeight - y) / 2;
        for (auto& c : components) {
            Rect f = c->frame();
            f.origin.y += shift;
            c->setFrame(integral(f));
        }
        y = kMinimumBoxHeight;
    }
    toast->setFrame(integral({0, 0, w, y}));
    return toast;
}

std::shared_ptr<WDXToastView> WDXToastView::makeWithMessageForAddingGroupMember(std::optional<std::string> text) {
    auto toast = make();
    styleBox(*toast);
    // These stay 0 without a text, which gives an empty box of 20 by 20.
    float labelWidth = 0, labelHeight = 0;
    std::shared_ptr<Label> label;
    if (text) {
        label = std::make_shared<Label>(Rect{0, 0, 300, 20});
        label->setFont(Font::withName("HelveticaNeue", 14));
        label->setTextAlignment(TextAlignment::Center);
        label->setTextColor(wdx_colorWithIntegerValue(0xFFFFFF, 1.0));
        label->setBackgroundColor(Color::clear());
        // No line limit, so that the fitting below can wrap the text instead of measuring one
        // line.
        label->setNumberOfLines(0);
        label->setAlpha(1.0);
        label->setText(*text);
        label->setShadowColor(wdx_colorWithIntegerValue(0x000000, 0.4));
        label->setShadowOffset({0, 1});
        // Fitted to its text, wrapping at its 300-point width.
        Size fitted = label->sizeThatFits({300, 0});
        label->setFrame({{0, 0}, fitted});
        labelWidth = static_cast<float>(fitted.width);
        labelHeight = static_cast<float>(fitted.height);
    }
    // 10 points on each side: a text of 120 by 17 gives a box of 140 by 37 with the label at (10,
    // 10).
    float boxWidth = labelWidth + 20.0f, boxHeight = labelHeight + 20.0f;
    toast->setFrame({0, 0, boxWidth, boxHeight});
    if (label) {
        label->setFrame(integral({{(boxWidth - labelWidth) / 2.0f, 10}, {labelWidth, labelHeight}}));
        toast->addSubview(label);
    }
    return toast;
}

// The toast must be owned by a shared_ptr. Showing the same toast twice is allowed: it is taken
// off here and added again by placeOnScreen.
void WDXToastView::becomeShownToast() {
    auto& last = lastShown();
    if (last) last->removeFromSuperview();
    last = std::static_pointer_cast<WDXToastView>(shared_from_this());
    // Makes the pending animation steps of this toast's earlier shows stale.
    ++generation_;
}

// Needs the final box size, since centring reads it from the frame. Without a key window the toast
// is positioned but attached to nothing.
void WDXToastView::placeOnScreen() {
    if (auto window = Application::shared().keyWindow()) window->addSubview(shared_from_this());
    // Must precede the frame change, because a frame is only meaningful under the identity
    // transform.
    setTransform(AffineTransform::identity());
    Size screen = Application::shared().screen().size;
    Size box = frame().size;
    setFrame(integral({{(screen.width - box.width) / 2, (screen.height - box.height) / 2}, box}));
    // Four flexible margins keep the box centred at its own size when the window changes size.
    setAutoresizingMask(FlexibleLeftMargin | FlexibleRightMargin | FlexibleTopMargin | FlexibleBottomMargin);
}

void WDXToastView::show() { showForDuration(3.0f); }

void WDXToastView::showForDuration(float seconds) {
    // Kept for animationDidStop, which uses it as the delay of the fade-out. It counts from the
    // end of the fade-in, so 3 seconds means about 3.4 in all.
    duration_ = seconds;
    becomeShownToast();
    placeOnScreen();
    // Set outside the animation block to give the fade its starting point; only the change to 1
    // below is animated.
    setAlpha(0);
    auto self = std::static_pointer_cast<WDXToastView>(shared_from_this());
    Animation::beginAnimations(kFadeIn, platform::Value(static_cast<long long>(generation_)));
    Animation::setAnimationDuration(kFadeSeconds);
    Animation::setAnimationCurve(AnimationCurve::EaseOut);
    Animation::setAnimationDelegate(std::weak_ptr<AnimationDelegate>(self));
    setAlpha(1.0);
    Animation::commitAnimations();
}

// The finished flag is ignored, so an interrupted fade-in still leads to the fade-out and the
// toast cannot stay up for lack of it.
void WDXToastView::animationDidStop(const std::string& animationID, bool, const platform::Value& context) {
    // Steps of an earlier show (or hide) of this toast are stale.
    if (context.asInt64() != generation_) return;
    auto self = std::static_pointer_cast<WDXToastView>(shared_from_this());
    if (animationID == kFadeIn) {
        // The same generation is passed on, so a new show during the delay also stops this step
        // from removing the toast.
        Animation::beginAnimations(kFadeOut, platform::Value(static_cast<long long>(generation_)));
        Animation::setAnimationDelay(duration_);
        Animation::setAnimationDuration(kFadeSeconds);
        Animation::setAnimationCurve(AnimationCurve::EaseIn);
        Animation::setAnimationDelegate(std::weak_ptr<AnimationDelegate>(self));
        setAlpha(0);
        Animation::commitAnimations();
    } else if (animationID == kFadeOut || animationID == kSpinnerFadeOut) {
        removeFromSuperview();
    }
}

void WDXToastView::showSpinnerToastWithTitle(std::optional<std::string> title) {
    // Also raises the generation, so a timed show of this toast that is still running cannot
    // remove the spinner.
    becomeShownToast();
    setTransform(AffineTransform::identity());
    auto spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorStyle::WhiteLarge);
    spinner->setFrame({10, 16, 40, 40});
    spinner->startAnimating();
    float ws = static_cast<float>(spinner->frame().size.width), hs = static_cast<float>(spinner->frame().size.height);
    std::shared_ptr<Label> label;
    float wl = 0, hl = 0;
    if (title) {
        auto font = Font::withName("HelveticaNeue", 15);
        label = std::make_shared<Label>();
        label->setFont(font);
        label->setTextAlignment(TextAlignment::Center);
        label->setTextColor(wdx_colorWithIntegerValue(0xFFFFFF, 1.0));
        label->setBackgroundColor(Color::clear());
        label->setAlpha(1.0);
        label->setText(*title);
        label->setShadowColor(wdx_colorWithIntegerValue(0x000000, 0.4));
        label->setShadowOffset({0, 1});
        label->setNumberOfLines(1);
        Size s = wdx_supersededSizeWithFont(*title, font);
        label->setFrame({{0, 0}, s});
        wl = static_cast<float>(s.width);
        hl = static_cast<float>(s.height);
    }
    // At least 120 wide: a title of 80 gives 100 and so 120, one of 150 gives 170.
    float boxWidth = std::max(std::max(wl, ws) + 20.0f, 120.0f);
    // 16 above the spinner, 7 below it and 15 at the bottom. A spinner 40 high and a title 18 high
    // give 96; without a title the 7 still counts, giving 78.
    float boxHeight = 16.0f + hs + 7.0f + hl + 15.0f;
    setFrame({0, 0, boxWidth, boxHeight});
    spinner->setFrame(integral({{(boxWidth - ws) / 2.0f, 16}, {ws, hs}}));
    addSubview(spinner);
    if (label) {
        label->setFrame(integral({{(boxWidth - wl) / 2.0f, 16.0f + hs + 7.0f}, {wl, hl}}));
        addSubview(label);
    }
    setBackgroundColor(Color::black().withAlpha(0.6));
    // hideSpinnerToast finds the toast by this tag.
    setTag(kSpinnerToastTag);
    layer().setCornerRadius(10);
    placeOnScreen();
    setAlpha(0);
    AnimationOptions options;
    options.curve = AnimationCurve::EaseOut;
    std::weak_ptr<View> weak = shared_from_this();
    // This fade has no delegate, so its end triggers nothing and the toast stays.
    Animation::animate(kFadeSeconds, options, [weak] {
        if (auto self = weak.lock()) self->setAlpha(1.0);
    });
}

void WDXToastView::hideSpinnerToast() {
    auto found = viewWithTag(kSpinnerToastTag);
    if (!found) return;
    auto toast = std::dynamic_pointer_cast<WDXToastView>(found);
    // The current generation goes along, so if the toast is shown again during this fade, the late
    // callback does not remove it.
    Animation::beginAnimations(kSpinnerFadeOut,
                               toast ? platform::Value(static_cast<long long>(toast->generation_)) : platform::Value());
    Animation::setAnimationDuration(kFadeSeconds);
    Animation::setAnimationCurve(AnimationCurve::EaseIn);
    if (toast) Animation::setAnimationDelegate(std::weak_ptr<AnimationDelegate>(toast));
    found->setAlpha(0);
    Animation::commitAnimations();
    // Iterates over a copy because each removal changes the view's own list. The content goes at
    // once while the box fades, which leaves the toast bare for another show.
    auto subviews = found->subviews();
    for (auto& v : subviews) v->removeFromSuperview();
}
