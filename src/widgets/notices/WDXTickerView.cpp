/*
 * Builds two kinds of banner and places their parts by hand. The factories create and connect the
 * subviews once, without final positions; layout then derives the frames from the current size and
 * the measured texts. A tap runs from the button's closure, which holds its banner weakly, to the
 * banner's press method and on to a delegate that is also held weakly, so a press without a live
 * delegate does nothing.
 */
#include "widgets/notices/WDXTickerView.h"

#include <algorithm>

#include "platform/core/AssertionHandler.h"
#include "platform/core/Format.h"
#include "platform/storage/Bundle.h"
#include "platform/ui/image/Image.h"
#include "platform/ui/text/Font.h"
#include "platform/ui/text/TextLayout.h"
#include "ui/additions/StringSizeHelpers.h"
#include "ui/images/WDXImageAdditions.h"
#include "ui/theme/ColorAdditions.h"

using namespace platform::ui;

namespace {

// The side inset counts twice in the width, so a 320-point ticker has 292 points for its content.
// The text gap is also taken twice, between icon and text and between text and button.
constexpr double kSideInset = 14, kTextGap = 8, kButtonY = 12, kButtonHeight = 29;

// Without a main bundle the key itself is shown, so the keys are written as readable English text.
std::string localized(std::string_view key) {
    auto bundle = platform::Bundle::mainBundle();
    return bundle ? bundle->localizedStringForKey(key, "") : std::string(key);
}

// Gives null for an image that cannot be found, and the button then gets no background for that
// state.
ImagePtr stretchable(const std::string& name) {
    auto image = Image::named(name);
    if (!image) return nullptr;
    // Left and top caps of 10; the middle point row and column stretch.
    Size s = image->size();
    // The far caps are what is left after the 10-point cap and the one stretching point: an image
    // 29 high gets 10 + 1 + 18. The clamp to 0 keeps an image under 11 points from getting a
    // negative cap.
    return image->resizableImageWithCapInsets(
        EdgeInsets{10, 10, std::max(0.0, s.height - 11), std::max(0.0, s.width - 11)}, Image::ResizingMode::Stretch);
}

}  // namespace

std::shared_ptr<WDXTickerView> WDXTickerView::make(const Rect& frame, ImagePtr iconImage, const Color& backgroundColor,
                                                   const std::optional<std::string>& title,
                                                   const std::optional<std::string>& subtitle,
                                                   const std::optional<std::string>& buttonTitle) {
    // These checks must stay ahead of the construction below, which dereferences both titles and
    // the icon without testing them again. The subtitle is not checked because a ticker without
    // one is a valid form.
    if (!PLATFORM_ASSERT_PARAM(buttonTitle)) return nullptr;
    if (!PLATFORM_ASSERT_PARAM(title)) return nullptr;
    if (!PLATFORM_ASSERT_PARAM(iconImage)) return nullptr;

    auto ticker = makeView<WDXTickerView>(frame);
    ticker->setAutoresizingMask(FlexibleWidth);
    ticker->setBackgroundColor(backgroundColor);

    // Icon, button and labels hang in this container, so the side inset is applied once and their
    // frames are in container coordinates.
    ticker->containerView_ = makeView<View>();
    ticker->containerView_->setBackgroundColor(Color::clear());
    ticker->addSubview(ticker->containerView_);

    ticker->iconView_ = makeView<ImageView>(Rect(Point{}, iconImage->size()), iconImage);
    ticker->containerView_->addSubview(ticker->iconView_);

    auto button = makeView<Button>(ButtonType::Custom);
    button->setBackgroundImage(wdx_buttonImageWithImageName("activation-signup-save-button-bg.png"),
                               ControlStateNormal);
    button->setBackgroundImage(wdx_buttonImageWithImageName("activation-signup-save-button-bg-pressed.png"),
                               ControlStateHighlighted);
    button->setTitle(*buttonTitle, ControlStateNormal);
    button->setTitleColor(wdx_colorWithIntegerValue(0xFFFFFF, 1), ControlStateNormal);
    button->titleLabel()->setFont(Font::withName("HelveticaNeue-Medium", 13));
    // The ticker owns the button and the button keeps this closure, so a strong capture would form
    // a cycle and the ticker would never be freed.
    std::weak_ptr<WDXTickerView> weak = ticker;
    button->addTarget(TouchUpInside, [weak](Control&, unsigned) {
        if (auto self = weak.lock()) self->buttonPressed();
    });
    ticker->button_ = button;
    ticker->containerView_->addSubview(button);

    auto label = makeView<Label>();
    label->setText(*title);
    label->setTextColor(wdx_colorWithIntegerValue(0x4E5154, 1));
    label->setFont(Font::withName("HelveticaNeue-Medium", 14));
    label->setBackgroundColor(Color::clear());
    ticker->label_ = label;
    ticker->containerView_->addSubview(label);

    // A missing and an empty subtitle are treated alike: the title changes to the regular weight
    // and may wrap over several lines. sublabel_ then stays null, which is how layoutSubviews
    // chooses between its two arrangements.
    if (!subtitle || subtitle->empty()) {
        label->setFont(Font::withName("HelveticaNeue", 14));
        label->setNumberOfLines(0);
    } else {
        auto sub = makeView<Label>();
        sub->setText(*subtitle);
        sub->setTextColor(wdx_colorWithIntegerValue(0x535353, 1));
        sub->setFont(Font::withName("HelveticaNeue", 12));
        sub->setBackgroundColor(Color::clear());
        ticker->sublabel_ = sub;
        ticker->containerView_->addSubview(sub);
    }
    return ticker;
}

// The label's height and vertical place depend on its text, so a new text needs a new layout pass.
void WDXTickerView::setLabelText(std::string text) {
    label_->setText(std::move(text));
    setNeedsLayout();
}

void WDXTickerView::setLabelAttributedText(AttributedString text) {
    label_->setAttributedText(std::move(text));
    setNeedsLayout();
}

void WDXTickerView::setLabelAccessibilityIdentifier(std::string id) {
    label_->setAccessibilityIdentifier(std::move(id));
}

// delegate() returns an owning pointer, which keeps the delegate alive until the call returns.
void WDXTickerView::buttonPressed() {
    if (auto d = delegate()) d->tickerViewDidPressButton(*this);
}

// Icon and button are sized first, and the text gets the width between them. With W = 320, an icon
// 24 wide and a button fitted to 50, Wb is 70 and the button starts at 222; the text starts at 32
// and is 292 - 24 - 70 - 16 = 182 wide, ending 8 points before the button.
void WDXTickerView::layoutSubviews() {
    const double W = frame().size.width, H = frame().size.height;
    const double CW = W - 2 * kSideInset;
    containerView_->setFrame(Rect(kSideInset, 0, CW, H));

    Size icon = iconView_->image() ? iconView_->image()->size() : Size{};
    iconView_->setFrame(integral(Rect(0, (H - icon.height) / 2, icon.width, icon.height)));

    // The fit has to come before the width is read, as it follows the current title. Only the
    // fitted width is used, plus 20 points; the height is fixed.
    button_->sizeToFit();
    const double Wb = button_->frame().size.width + 20;
    button_->setFrame(Rect(CW - Wb, kButtonY, Wb, kButtonHeight));

    const double Wt = CW - icon.width - Wb - kTextGap - kTextGap;
    const double x = icon.width + kTextGap;
    Size St = wdx_supersededSizeWithFont(label_->text(), label_->font(), Size{Wt, 18}, label_->lineBreakMode());
    if (sublabel_) {
        Size Ss =
            wdx_supersededSizeWithFont(sublabel_->text(), sublabel_->font(), Size{Wt, 18}, sublabel_->lineBreakMode());
        // Title and subtitle are centred as one block. With H = 60 and heights 17 and 15, the
        // title starts at (60 - 32) / 2 = 14 and the subtitle at 31, leaving 14 below.
        Rect titleFrame = integral(Rect(x, (H - St.height - Ss.height) / 2, Wt, St.height));
        label_->setFrame(titleFrame);
        sublabel_->setFrame(integral(Rect(x, (H - St.height - Ss.height) / 2 + St.height, Wt, Ss.height)));
    } else {
        // A lone title may wrap, so it is measured against the full height H instead of 18 points.
        // The label's own font must be passed in, or the measured height would not match the drawn
        // text.
        Attributes attributes;
        attributes[std::string(attr::kFont)] = label_->font();
        attributes[std::string(attr::kParagraphStyle)] = ParagraphStyle{};
        Rect bounding = integral(boundingRectWithSize(AttributedString(label_->text(), attributes), Size{Wt, H}));
        double Ht = bounding.size.height;
        label_->setFrame(integral(Rect(x, (H - Ht) / 2, Wt, Ht)));
    }
}

std::shared_ptr<WDXInviteTickerView> WDXInviteTickerView::make(std::string individualName) {
    auto banner = makeView<WDXInviteTickerView>();
    banner->individualName_ = std::move(individualName);
    // Runs after makeView because build() reaches shared_from_this(), which fails until a
    // shared_ptr owns the banner; it cannot move into the constructor.
    banner->build();
    return banner;
}

// An absent titleColor leaves the button's default colour. The action receives the banner as an
// argument instead of capturing it, so the weak pointer here is the only link back.
std::shared_ptr<Button> WDXInviteTickerView::buttonWithTitle(const std::string& title, std::optional<Color> titleColor,
                                                             std::function<void(WDXInviteTickerView&)> action,
                                                             ImagePtr normal, ImagePtr highlighted) {
    auto button = makeView<Button>(ButtonType::Custom);
    std::weak_ptr<WDXInviteTickerView> weak = std::static_pointer_cast<WDXInviteTickerView>(shared_from_this());
    button->addTarget(TouchUpInside, [weak, action](Control&, unsigned) {
        if (auto self = weak.lock()) action(*self);
    });
    button->setTitle(title, ControlStateNormal);
    button->titleLabel()->setFont(Font::withName("HelveticaNeue", 14));
    if (titleColor) button->setTitleColor(*titleColor, ControlStateNormal);
    button->setBackgroundImage(std::move(normal), ControlStateNormal);
    button->setBackgroundImage(std::move(highlighted), ControlStateHighlighted);
    return button;
}

void WDXInviteTickerView::build() {
    inviteLabel_ = makeView<Label>();
    inviteLabel_->setFont(Font::withName("HelveticaNeue", 14));
    inviteLabel_->setBackgroundColor(Color::clear());
    inviteLabel_->setTextColor(wdx_colorWithIntegerValue(0x525252, 1));
    // Cutting in the middle keeps both the start and the end of the sentence readable when a long
    // name does not fit.
    inviteLabel_->setLineBreakMode(LineBreakMode::TruncatingMiddle);
    inviteLabel_->setNumberOfLines(1);

    // The bounds are still empty here, so the flexible width and height are what make the
    // background fill the banner later. It is added first to lie beneath the label and buttons.
    auto background = makeView<ImageView>(bounds(), Image::named("ticker-invite-ticker-background.png"));
    background->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    background->setContentMode(ContentMode::ScaleToFill);
    addSubview(background);
    addSubview(inviteLabel_);

    inviteButton_ = buttonWithTitle(
        localized("Invite to Vantor"), std::nullopt, [](WDXInviteTickerView& v) { v.inviteButtonPressed(); },
        stretchable("ticker-invite-ticker-button-invite.png"),
        stretchable("ticker-invite-ticker-button-invite-pressed.png"));
    addSubview(inviteButton_);
    laterButton_ = buttonWithTitle(
        localized("Later"), wdx_colorWithIntegerValue(0x525252, 1),
        [](WDXInviteTickerView& v) { v.laterButtonPressed(); }, stretchable("ticker-invite-ticker-button-later.png"),
        stretchable("ticker-invite-ticker-button-later-pressed.png"));
    addSubview(laterButton_);
}

std::string WDXInviteTickerView::labelTextForIndividualName(const std::string& name) const {
    // The translated text is itself the format, so a translation has to keep the %@ for the name
    // to appear.
    return platform::format(localized("Know when %@ reads your messages."), name);
}

void WDXInviteTickerView::inviteButtonPressed() {
    if (auto d = delegate()) d->inviteTickerViewDidPressInviteButton(*this);
}

void WDXInviteTickerView::laterButtonPressed() {
    if (auto d = delegate()) d->inviteTickerViewDidPressLaterButton(*this);
}

// Writes the text on every layout, which is where a changed individualName_ reaches the label. The
// height is that of the text measured without a width limit; the width is taken as given.
void WDXInviteTickerView::updateLabelWithMaxLabelWidth(double width, double marginY) {
    std::string text = labelTextForIndividualName(individualName_);
    double height = wdx_supersededSizeWithFont(text, inviteLabel_->font()).height;
    inviteLabel_->setText(text);
    inviteLabel_->setFrame(integral(Rect(11, marginY, width, height)));
}

void WDXInviteTickerView::layoutSubviews() {
    const double W = bounds().size.width, H = bounds().size.height;
    if (W <= WDXInviteTickerViewSingleLineWidthThreshold) {
        // Two lines: the label above, the buttons from 38 to 67. Invite spans 11 to 137 and later
        // starts at 142, a gap of 5.
        inviteButton_->setFrame(Rect(11, 38, 126, 29));
        laterButton_->setFrame(Rect(142, 38, 71, 29));
        updateLabelWithMaxLabelWidth(W - 22, 13);
    } else {
        // 197 is the two button widths, 126 + 71, and 5 the gap between them. With W = 400, invite
        // spans 187 to 313 and later 318 to 389, leaving 11 at the right edge.
        inviteButton_->setFrame(Rect(W - 11 - 197 - 5, 14, 126, 29));
        laterButton_->setFrame(Rect(W - 11 - 71, 14, 71, 29));
        double Ht =
            wdx_supersededSizeWithFont(labelTextForIndividualName(individualName_), inviteLabel_->font()).height;
        // The label ends 11 points before the invite button: with W = 400 it is 165 wide and runs
        // from 11 to 176.
        updateLabelWithMaxLabelWidth(W - 11 - 22 - 197 - 5, (H - Ht) / 2);
    }
}
