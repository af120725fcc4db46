/*
 * Builds the failure view and places its parts by hand. make creates the subviews and ties each
 * button to its callback; layoutSubviews then computes every frame from the current bounds.
 * Instances must come from make, because layout dereferences the image view, the message and the
 * first button, and allows only the cancel button to be null.
 */
#include "webapps/page/detail/PageFailureView.h"

#include <algorithm>

#include "foundation/BundleAdditions.h"
#include "platform/ui/image/Image.h"
#include "ui/controls/ORVOButton.h"
#include "ui/theme/ORVOFont.h"

using namespace platform::ui;

namespace webapps::detail {

std::shared_ptr<PageFailureView> PageFailureView::make(std::function<void()> onTryAgain,
                                                       std::function<void()> onCancel) {
    auto view = std::make_shared<PageFailureView>();
    view->setBackgroundColor(Color::clear());
    view->image_ = std::make_shared<ImageView>(Rect(), Image::named("no-network"));
    view->image_->setContentMode(ContentMode::ScaleAspectFit);
    view->addSubview(view->image_);

    view->message_ = std::make_shared<Label>();
    view->message_->setText(ORVOLocalizedString("Oops, something went wrong", ""));
    view->message_->setTextColor(Color::white(1));
    view->message_->setFont(orvo_H2Semibold());
    view->message_->setTextAlignment(TextAlignment::Center);
    view->message_->setNumberOfLines(0);
    view->addSubview(view->message_);

    auto tryAgain = std::make_shared<ORVODoneButton>();
    // Half the height, 48 / 2 = 24, gives fully rounded ends.
    tryAgain->setCornerRadius(kButtonHeight / 2);
    tryAgain->setTitle(ORVOLocalizedString("Try again", ""));
    tryAgain->titleLabel()->setFont(orvo_H2Semibold());
    // The button's handler keeps the callback, and whatever it captures, for as long as the
    // handler lives.
    tryAgain->addTarget(TouchUpInside, [action = std::move(onTryAgain)](Control&, unsigned) {
        if (action) action();
    });
    view->tryAgain_ = tryAgain;
    view->addSubview(tryAgain);

    if (onCancel) {
        auto cancel = Button::make(ButtonType::Custom);
        cancel->setTitle(ORVOLocalizedString("Cancel", ""));
        cancel->setTitleColor(Color::white(1));
        cancel->titleLabel()->setFont(orvo_H2Semibold());
        cancel->addTarget(TouchUpInside, [action = std::move(onCancel)](Control&, unsigned) { action(); });
        view->cancel_ = cancel;
        view->addSubview(cancel);
    }
    return view;
}

void PageFailureView::layoutSubviews() {
    View::layoutSubviews();
    const Size size = bounds().size;
    const double width = std::max(0.0, size.width - 2 * kSideMargin);
    Size picture = image_->image() ? image_->image()->size() : Size();
    // Width and height are capped separately; the scale-aspect-fit mode keeps the picture
    // undistorted inside the resulting frame.
    picture.width = std::min(picture.width, 120.0);
    picture.height = std::min(picture.height, 120.0);
    // The huge height lets the message wrap to as many lines as the width needs.
    const Size text = message_->sizeThatFits(Size{width, 1e6});
    // Must match the steps added to y below, or the group is off centre. With a 120-point picture,
    // 30-point text and a cancel button the total is 120 + 24 + 30 + 32 + 48 + 60 = 314; in a
    // 600-point view the group starts at y = 143 and ends at 457.
    double total = picture.height + (picture.height > 0 ? 24 : 0) + text.height + 32 + kButtonHeight;
    if (cancel_) total += 12 + kButtonHeight;
    // A group taller than the view starts at the top and runs past the bottom.
    double y = std::max(0.0, (size.height - total) / 2);
    image_->setFrame(Rect((size.width - picture.width) / 2, y, picture.width, picture.height));
    if (picture.height > 0) y += picture.height + 24;
    message_->setFrame(Rect(kSideMargin, y, width, text.height));
    y += text.height + 32;
    tryAgain_->setFrame(Rect(kSideMargin, y, width, kButtonHeight));
    y += kButtonHeight + 12;
    if (cancel_) cancel_->setFrame(Rect(kSideMargin, y, width, kButtonHeight));
}

}  // namespace webapps::detail
