/*
 * Lays a dimming overlay over the key window with the content view centred in it. The overlay is
 * built anew on each show and stays referenced after hiding, while the content view is reused from
 * one show to the next. Size changes and taps both work against the current overlay.
 */
#include "widgets/notices/WDXCardViewManager.h"

#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "ui/theme/ColorAdditions.h"

using namespace platform::ui;

std::shared_ptr<WDXCardViewManager> WDXCardViewManager::make(std::shared_ptr<View> contentView, Size contentSize) {
    auto manager = std::make_shared<WDXCardViewManager>();
    manager->contentView_ = std::move(contentView);
    manager->contentSize_ = contentSize;
    if (manager->contentView_)
        manager->contentView_->setAutoresizingMask(FlexibleLeftMargin | FlexibleRightMargin | FlexibleTopMargin |
                                                   FlexibleBottomMargin);
    manager->dismissOnTap_ = false;
    return manager;
}

void WDXCardViewManager::setContentSize(Size size) {
    if (size == contentSize_) return;
    contentSize_ = size;
    updateContentViewFrame();
}

void WDXCardViewManager::updateContentViewFrame() {
    // Before the first show there is no overlay to centre in, so a new content size is only stored
    // and takes effect when show calls this again.
    if (!translucentView_ || !contentView_) return;
    Size overlay = translucentView_->bounds().size;
    // A 280 by 200 card in a 320 by 480 overlay lands at (20, 140).
    contentView_->setFrame(
        integral(Rect((overlay.width - contentSize_.width) / 2, (overlay.height - contentSize_.height) / 2,
                      contentSize_.width, contentSize_.height)));
}

void WDXCardViewManager::show() {
    // An overlay still on screen from an earlier show goes first, so that
    // one hide always clears the screen.
    if (translucentView_) translucentView_->removeFromSuperview();
    auto overlay = makeView<View>(Application::shared().screen().bounds());
    overlay->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    overlay->setBackgroundColor(wdx_colorWithIntegerValue(0x000000, 0.7));
    translucentView_ = overlay;
    std::weak_ptr<WDXCardViewManager> weak = weak_from_this();
    // A strong capture would close a cycle from manager to overlay to recogniser and back to the
    // manager.
    auto tap = TapGestureRecognizer::make([weak](GestureRecognizer& r) {
        if (auto self = weak.lock()) self->tapDetected(r);
    });
    tap->setDelegate(weak_from_this());
    // Has to follow the assignment of translucentView_, whose bounds it centres in.
    updateContentViewFrame();
    if (contentView_) overlay->addSubview(contentView_);
    overlay->addGestureRecognizer(tap);
    // Without a key window the overlay is still built and kept, but it is not put on screen.
    if (auto window = Application::shared().keyWindow()) window->addSubview(overlay);
}

void WDXCardViewManager::tapDetected(GestureRecognizer& recognizer) {
    if (!dismissOnTap_ || !translucentView_) return;
    // The card's frame is in the overlay's coordinates, so the tap is taken in the same ones. With
    // no content view, a tap anywhere hides the overlay.
    Point p = recognizer.locationInView(translucentView_.get());
    if (!contentView_ || !contains(contentView_->frame(), p)) hide();
}

void WDXCardViewManager::hide() {
    if (translucentView_) translucentView_->removeFromSuperview();
}
