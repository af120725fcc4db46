#include "widgets/media/WDXZoomableImageView.h"

#include <cmath>
#include <limits>

#include "platform/ui/Application.h"
#include "platform/ui/image/Image.h"

using namespace platform::ui;

std::shared_ptr<WDXZoomableImageView> WDXZoomableImageView::make(const Rect& frame) {
    auto page = std::make_shared<WDXZoomableImageView>(frame);
    page->build();
    return page;
}

WDXZoomableImageView::WDXZoomableImageView(const Rect& frame) : View(frame) {}

void WDXZoomableImageView::build() {
    auto self = std::static_pointer_cast<WDXZoomableImageView>(shared_from_this());
    scrollView_ = ScrollView::make(bounds());
    scrollView_->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    scrollView_->setDelegate(std::weak_ptr<ScrollViewDelegate>(self));
    scrollView_->setBackgroundColor(Color::clear());
    scrollView_->setShowsHorizontalScrollIndicator(false);
    scrollView_->setShowsVerticalScrollIndicator(false);
    scrollView_->setDecelerationRate(ScrollView::kDecelerationRateFast);
    addSubview(scrollView_);

    photoImageView_ = std::make_shared<AnimatedImageView>(Rect{});
    photoImageView_->setContentMode(ContentMode::Center);
    photoImageView_->setBackgroundColor(Color::clear());
    scrollView_->addSubview(photoImageView_);

    std::weak_ptr<WDXZoomableImageView> weak = self;
    doubleTap_ = TapGestureRecognizer::make([weak](GestureRecognizer& recognizer) {
        auto page = weak.lock();
        if (!page || recognizer.state() != GestureRecognizer::Recognized) return;
        page->viewDoubleTapped(recognizer.locationInView(page->photoImageView_.get()));
    });
    doubleTap_->setNumberOfTapsRequired(2);
    doubleTap_->setDelegate(std::weak_ptr<GestureRecognizerDelegate>(self));
    addGestureRecognizer(doubleTap_);

    spinner_ = std::make_shared<ActivityIndicatorView>(ActivityIndicatorStyle::White);
    spinner_->sizeToFit();
    addSubview(spinner_);
    placeViewAtCenter(*spinner_);
}

void WDXZoomableImageView::setImageData(WDXImageData data) {
    imageData_ = std::move(data);
    displayImage();
}

void WDXZoomableImageView::prepareForReuse() { setImageData(nullptr); }

void WDXZoomableImageView::showActivityIndicator(bool show) {
    if (show)
        spinner_->startAnimating();
    else
        spinner_->stopAnimating();
}

void WDXZoomableImageView::displayImage() {
    scrollView_->setMaximumZoomScale(1);
    scrollView_->setMinimumZoomScale(1);
    scrollView_->setZoomScale(1);
    scrollView_->setContentSize({});
    scrollView_->setScrollEnabled(false);
    photoSize_ = {};
    if (!imageData_) {
        // A recycled page must not show its last item while it waits for
        // the next one's data.
        photoImageView_->setImage(nullptr);
        return;
    }
    wdx_setImageWithData(*photoImageView_, *imageData_);
    photoImageView_->setHidden(false);
    // The image view holds what was just decoded from these bytes: its size
    // is the photo's, with no second decode.
    photoSize_ = photoImageViewImageSize();
    Size size = photoSize_;
    photoImageView_->setFrame({{0, 0}, size});
    scrollView_->setContentSize(size);
    setMaxMinZoomScalesForCurrentBounds();
    setNeedsLayout();
}

double WDXZoomableImageView::minScaleForBoundsSize(Size b, Size image) {
    double x = b.width / image.width;
    double y = b.height / image.height;
    if (x > 1 && y > 1) return 1;
    return std::min(x, y);
}

double WDXZoomableImageView::maximumZoomScaleForScreen() {
    double scale = Application::shared().screen().scale;
    return scale > 0 ? 2.0 / scale : 2.0;
}

void WDXZoomableImageView::setMaxMinZoomScalesForCurrentBounds() {
    scrollView_->setMaximumZoomScale(1);
    scrollView_->setMinimumZoomScale(1);
    scrollView_->setZoomScale(1);
    if (!photoImageView_->image()) return;
    double fit = minScaleForBoundsSize(bounds().size, photoImageView_->frame().size);
    // A small image on a dense screen would get a maximum below its fit
    // scale; the maximum is kept at the minimum at least so that the range
    // stays a range and a double tap has a scale to go to.
    double maximum = std::max(maximumZoomScaleForScreen(), fit);
    scrollView_->setMaximumZoomScale(maximum);
    scrollView_->setMinimumZoomScale(fit);
    scrollView_->setZoomScale(fit);
    moveImageView({0, 0});
    setNeedsLayout();
}

void WDXZoomableImageView::setFrame(const Rect& frame) {
    View::setFrame(frame);
    placeViewAtCenter(*spinner_);
}

Size WDXZoomableImageView::photoSize() const { return photoSize_; }

Size WDXZoomableImageView::photoImageViewImageSize() const {
    const auto& image = photoImageView_->image();
    return image ? image->size() : Size{};
}

std::shared_ptr<View> WDXZoomableImageView::viewForZoomingInScrollView(ScrollView&) { return photoImageView_; }

void WDXZoomableImageView::scrollViewDidZoom(ScrollView&) { centerPhotoImageView(); }

void WDXZoomableImageView::layoutSubviews() {
    View::layoutSubviews();
    placeViewAtCenter(*spinner_);
    centerPhotoImageView();
    double fit = minScaleForBoundsSize(bounds().size, photoImageViewImageSize());
    if (std::abs(fit - scrollView_->minimumZoomScale()) > 0.000001) {
        setMaxMinZoomScalesForCurrentBounds();
        // What the pass it asks for would do, done now.
        centerPhotoImageView();
    }
}

void WDXZoomableImageView::centerPhotoImageView() {
    Size b = bounds().size;
    Rect f = photoImageView_->frame();
    Rect centred = f;
    centred.origin.x = f.size.width < b.width ? std::floor((b.width - f.size.width) / 2) : 0;
    centred.origin.y = f.size.height < b.height ? std::floor((b.height - f.size.height) / 2) : 0;
    if (!(centred == f)) moveImageView(centred.origin);
    // A page whose image fits lets drags through to an enclosing pager
    // (the media browser's); a zoomed image takes them to move about.
    Size content = scrollView_->contentSize();
    scrollView_->setScrollEnabled(content.width > b.width + 0.5 || content.height > b.height + 0.5);
}

void WDXZoomableImageView::moveImageView(Point origin) {
    // The image view carries the zoom as a scale transform, so it is moved
    // by its centre: setting the frame would also set its unscaled size.
    Size s = photoImageView_->frame().size;
    photoImageView_->setCenter({origin.x + s.width / 2, origin.y + s.height / 2});
}

void WDXZoomableImageView::placeViewAtCenter(View& view) {
    Size b = bounds().size;
    Size s = view.frame().size;
    view.setFrame({{std::floor((b.width - s.width) / 2), std::floor((b.height - s.height) / 2)}, s});
}

void WDXZoomableImageView::viewDoubleTapped(Point p) {
    if (scrollView_->zoomScale() != scrollView_->maximumZoomScale())
        scrollView_->zoomToRect({p, {1, 1}}, true);
    else
        scrollView_->setZoomScale(scrollView_->minimumZoomScale(), true);
}
