/*
 * Stacks the image, texts and button from the top of a container view, then centres that container
 * in the view. build creates the children once, in their normal state; the setters and the two
 * loading calls work on those same children. layoutSubviews then measures the sub-text, moves the
 * button below it and fits the container to the height in use, so a change of content reaches the
 * positions at the next layout pass.
 */
#include "widgets/tables/WDXEmptyScreenView.h"

#include <limits>

#include "platform/device/Device.h"
#include "platform/ui/image/Image.h"
#include "platform/ui/text/Font.h"
#include "ui/additions/StringSizeHelpers.h"
#include "ui/controls/ButtonAdditions.h"
#include "ui/theme/ColorAdditions.h"

using namespace platform::ui;

namespace {
bool isPad() { return platform::Device::current().userInterfaceIdiom() == platform::Device::Idiom::Pad; }
double lineHeight(const FontPtr& font) { return font ? font->lineHeight() : 0; }
}  // namespace

bool WDXContainerView::pointInside(Point point, const TouchEvent*) const {
    Rect b = bounds();
    b.size.height += kExtraHitHeight;
    return contains(b, point);
}

std::shared_ptr<WDXEmptyScreenView> WDXEmptyScreenView::make(const Rect& frame) {
    // build runs after makeView because it calls shared_from_this, which needs a shared owner
    // already in place.
    auto view = makeView<WDXEmptyScreenView>(frame);
    view->build();
    return view;
}

void WDXEmptyScreenView::build() {
    const bool pad = isPad();
    const double W = frame().size.width, H = frame().size.height;
    setBackgroundColor(Color::rgba(1, 1, 1));

    containerView_ = makeView<WDXContainerView>(Rect(0, 0, W, H));
    addSubview(containerView_);

    double w = pad ? 200 : 122, h = pad ? 200 : 106;
    imageView_ = makeView<ImageView>(integral(Rect((W - w) / 2, 0, w, h)));
    imageView_->setAutoresizingMask(FlexibleLeftMargin | FlexibleRightMargin);
    imageView_->setContentMode(ContentMode::Center);
    containerView_->addSubview(imageView_);

    spinnerView_ = WDXActivityIndicatorView::make(Rect(), Image::named("spinner-normal.png"));
    // Shares the image's top edge. On a phone it ends at 112, above the label that starts at 106 +
    // 22 = 128, so swapping the two moves no text.
    spinnerView_->setFrame(integral(Rect((W - 112) / 2, 0, 112, 112)));
    spinnerView_->setAutoresizingMask(FlexibleLeftMargin | FlexibleRightMargin);
    containerView_->addSubview(spinnerView_);

    label_ = makeView<Label>();
    label_->setTextAlignment(TextAlignment::Center);
    label_->setTextColor(wdx_colorWithIntegerValue(0x959595, 1));
    label_->setAutoresizingMask(FlexibleWidth);
    label_->setFont(Font::withName("HelveticaNeue-Bold", pad ? 32 : 20));
    label_->setAdjustsFontSizeToFitWidth(true);
    label_->setFrame(integral(Rect(0, maxY(imageView_->frame()) + 22, W, lineHeight(label_->font()))));
    containerView_->addSubview(label_);

    double s = pad ? 400 : 260;
    subLabel_ = makeView<Label>();
    subLabel_->setTextAlignment(TextAlignment::Center);
    subLabel_->setTextColor(wdx_colorWithIntegerValue(0x959595, 1));
    subLabel_->setAutoresizingMask(FlexibleLeftMargin | FlexibleRightMargin);
    subLabel_->setFont(Font::withName("HelveticaNeue", pad ? 22 : 14));
    subLabel_->setNumberOfLines(0);
    // One line high for now; layoutSubviews replaces this with the measured height.
    subLabel_->setFrame(integral(Rect((W - s) / 2, maxY(label_->frame()) + 12, s, lineHeight(subLabel_->font()))));
    containerView_->addSubview(subLabel_);

    std::string empty, bg = "groups-screen-create-group-button-bg.png",
                       bgActive = "groups-screen-create-group-button-bg-pressed.png";
    button_ = wdx_buttonWithFrame(integral(Rect((W - 150) / 2, maxY(subLabel_->frame()) + 14, 150, 42)), &empty,
                                  0x40454B, &bg, &bgActive);
    button_->setHidden(true);
    button_->titleLabel()->setFont(Font::withName("HelveticaNeue-Bold", 15));
    // Held weakly: the view owns the button, so a strong capture in the button's handler would
    // keep both alive for good.
    std::weak_ptr<WDXEmptyScreenView> weak = std::static_pointer_cast<WDXEmptyScreenView>(shared_from_this());
    button_->addTarget(TouchUpInside, [weak](Control&, unsigned) {
        if (auto self = weak.lock()) self->buttonPressed();
    });
    containerView_->addSubview(button_);

    spinnerView_->stopAnimating();
    spinnerView_->setHidden(true);
}

void WDXEmptyScreenView::setImage(ImagePtr image) {
    image_ = image;
    imageView_->setImage(std::move(image));
}

void WDXEmptyScreenView::setNormalStateText(std::string text) {
    // Kept as well as shown: showLoadingState overwrites the label, and hideLoadingState restores
    // it from this copy.
    normalStateText_ = std::move(text);
    label_->setText(normalStateText_);
}

void WDXEmptyScreenView::setNormalStateSubText(std::string text) {
    normalStateSubText_ = std::move(text);
    subLabel_->setText(normalStateSubText_);
}

void WDXEmptyScreenView::setBottomPadding(double padding) {
    bottomPadding_ = padding;
    setNeedsLayout();
}

void WDXEmptyScreenView::setButtonTitle(std::optional<std::string> title) {
    button_->setTitle(std::move(title), ControlStateNormal);
    button_->setHidden(false);
    button_->setUserInteractionEnabled(true);
    setUserInteractionEnabled(true);
}

void WDXEmptyScreenView::showLoadingState() {
    imageView_->setHidden(true);
    spinnerView_->setHidden(false);
    spinnerView_->startAnimating();
    label_->setText(loadingStateText_);
    subLabel_->setText(loadingStateSubText_);
    // Hides the button but leaves its title, which hideLoadingState reads to decide whether to
    // bring it back.
    button_->setHidden(true);
    setNeedsLayout();
}

void WDXEmptyScreenView::hideLoadingState() {
    imageView_->setHidden(false);
    spinnerView_->stopAnimating();
    spinnerView_->setHidden(true);
    label_->setText(normalStateText_);
    subLabel_->setText(normalStateSubText_);
    auto title = button_->titleForState(ControlStateNormal);
    if (title && !title->empty()) button_->setHidden(false);
    // The texts and the button decide the block's height, so it has to be centred again.
    setNeedsLayout();
}

void WDXEmptyScreenView::buttonPressed() {
    if (auto d = delegate()) d->emptyScreenViewDidPressButton(*this);
}

void WDXEmptyScreenView::layoutSubviews() {
    const double s = isPad() ? 400 : 260;
    // Width fixed, height unlimited: the text wraps at 400 or 260 points and the result is the
    // height it needs.
    Size measured =
        wdx_supersededSizeWithFont(subLabel_->text(), subLabel_->font(), Size{s, std::numeric_limits<double>::max()});
    const bool labelEmpty = label_->text().empty();
    // An empty label gives up its room, and the sub-text moves up to 12 points below the image.
    // The image's frame counts even while it is hidden.
    double top = maxY(labelEmpty ? imageView_->frame() : label_->frame()) + 12;
    subLabel_->setFrame(Rect((containerView_->bounds().size.width - s) / 2, top, s, measured.height));
    double block = maxY(subLabel_->frame());
    if (!button_->isHidden()) {
        Size b = button_->frame().size;
        button_->setFrame(Rect((bounds().size.width - 150) / 2, maxY(subLabel_->frame()) + 14, b.width, b.height));
        block = maxY(button_->frame());
    }
    // Half the free height, less half the bottom padding: with a height of 480, a block of 200 and
    // padding 40, y is 140 - 20 = 120. A block taller than the view gives a negative y.
    double y = (bounds().size.height - block) / 2 - bottomPadding_ / 2;
    containerView_->setFrame(Rect(0, y, frame().size.width, block));
}
