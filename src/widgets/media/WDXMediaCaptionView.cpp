/*
 * Builds a caption strip around a single label and measures it. The factory is the step that
 * creates the label and adds it, and both the caption setter and the measuring code dereference
 * it, so a view has to come from make before either is used.
 */
#include "widgets/media/WDXMediaCaptionView.h"

#include "ui/additions/StringSizeHelpers.h"
#include "ui/theme/ColorAdditions.h"

using namespace platform::ui;

std::shared_ptr<WDXMediaCaptionView> WDXMediaCaptionView::make(std::optional<std::string> caption) {
    auto view = std::make_shared<WDXMediaCaptionView>(caption);
    view->label_ = view->labelWithCaption(caption);
    view->addSubview(view->label_);
    return view;
}

WDXMediaCaptionView::WDXMediaCaptionView(std::optional<std::string> caption)
    : View(Rect{0, 0, 320, 44}), caption_(std::move(caption)) {
    setBackgroundColor(wdx_colorWithIntegerValue(0xEBEBEB, 1.0));
    setAutoresizingMask(FlexibleLeftMargin | FlexibleWidth | FlexibleRightMargin | FlexibleTopMargin);
}

std::shared_ptr<Label> WDXMediaCaptionView::labelWithCaption(const std::optional<std::string>& caption) {
    Size s = bounds().size;
    // With the initial 320 by 44 bounds this gives a label 300 wide at x 10; the flexible width
    // then keeps both insets as the strip is resized.
    auto label = std::make_shared<Label>(Rect{10, 0, s.width - 20, s.height});
    label->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    label->setBackgroundColor(Color::clear());
    label->setTextAlignment(TextAlignment::Center);
    label->setLineBreakMode(LineBreakMode::WordWrapping);
    label->setNumberOfLines(LabelNumberOfLines);
    label->setTextColor(wdx_colorWithIntegerValue(0x787878, 1.0));
    label->setFont(Font::withName("HelveticaNeue-Medium", 13));
    label->setText(caption.value_or(""));
    return label;
}

void WDXMediaCaptionView::setCaption(std::optional<std::string> caption) {
    caption_ = std::move(caption);
    label_->setText(caption_.value_or(""));
}

Size WDXMediaCaptionView::sizeThatFits(Size size) const {
    // Read from the label, not from LabelNumberOfLines, so a limit changed through label() also
    // changes the measurement. Zero or less counts as no limit, with 9999 as the height bound.
    int lines = label_->numberOfLines();
    // Three lines of the font's line height (what the platform font calls its
    // leading): the toolkit's `leading` is the gap between lines alone.
    double limit = lines <= 0 ? 9999 : label_->font()->lineHeight() * lines;
    // The width must match the label's insets: an offered 320 measures text at 300, as it will
    // wrap on screen.
    Size text =
        wdx_supersededSizeWithFont(label_->text(), label_->font(), {size.width - 20, limit}, label_->lineBreakMode());
    return {size.width, text.height + 20};
}
