// One page showing one encoded image: fitted into the page and centred at
// first (a small image is never enlarged), zoomed by a pinch or a double
// tap up to a maximum tied to the screen's scale, a GIF played as an
// animation. A spinner in the middle tells that the owner is still loading;
// only the owner starts and stops it. Decoding runs synchronously inside
// setImageData. Main thread only.
#pragma once

#include <memory>

#include "CardServicesExport.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"
#include "platform/ui/controls/ActivityIndicatorView.h"
#include "platform/ui/controls/AnimatedImageView.h"
#include "widgets/media/WDXImageMIMEDetection.h"

CARDSERVICES_API_BEGIN

class WDXZoomableImageView : public platform::ui::View,
                             public platform::ui::ScrollViewDelegate,
                             public platform::ui::GestureRecognizerDelegate {
public:
    // Builds the page with its scroll view, image view, spinner and
    // double-tap recogniser.
    static std::shared_ptr<WDXZoomableImageView> make(const platform::ui::Rect& frame = {});
    explicit WDXZoomableImageView(const platform::ui::Rect& frame);

    const WDXImageData& imageData() const { return imageData_; }
    // Stores the data and shows it at the fit scale. Empty data resets the
    // zoom and content size and clears the image view.
    void setImageData(WDXImageData data);
    // Back to the no-data state; the spinner is left alone.
    void prepareForReuse();
    void showActivityIndicator(bool show);
    // Resets the zoom: minimum and current scale the fit scale, maximum the
    // screen's (never below the minimum).
    void setMaxMinZoomScalesForCurrentBounds();
    // The base behaviour, then the spinner is centred.
    void setFrame(const platform::ui::Rect& frame);

    // The size of the still image decoded from the data (zero without).
    platform::ui::Size photoSize() const;
    // The size of what the image view shows (zero when nothing).
    platform::ui::Size photoImageViewImageSize() const;
    // Fit scale of an image in a page: the smaller ratio, or 1 when the
    // image is smaller than the page both ways.
    static double minScaleForBoundsSize(platform::ui::Size bounds, platform::ui::Size image);
    // 2 over the main screen's scale (2 when it has none).
    static double maximumZoomScaleForScreen();

    const std::shared_ptr<platform::ui::ScrollView>& scrollView() const { return scrollView_; }
    const std::shared_ptr<platform::ui::AnimatedImageView>& photoImageView() const { return photoImageView_; }
    const std::shared_ptr<platform::ui::ActivityIndicatorView>& spinner() const { return spinner_; }
    const std::shared_ptr<platform::ui::TapGestureRecognizer>& doubleTapRecognizer() const { return doubleTap_; }

    // The double tap: to the maximum scale around the point (image view
    // coordinates), or back to the minimum when already at the maximum.
    void viewDoubleTapped(platform::ui::Point pointInImageView);

    // ScrollViewDelegate
    std::shared_ptr<platform::ui::View> viewForZoomingInScrollView(platform::ui::ScrollView&) override;
    void scrollViewDidZoom(platform::ui::ScrollView&) override;
    // GestureRecognizerDelegate: always together with other recognisers.
    std::optional<bool> shouldRecognizeSimultaneously(platform::ui::GestureRecognizer&,
                                                      platform::ui::GestureRecognizer&) override {
        return true;
    }

    std::string typeName() const override { return "WDXZoomableImageView"; }

protected:
    void layoutSubviews() override;

private:
    void build();
    void displayImage();
    void centerPhotoImageView();
    void moveImageView(platform::ui::Point origin);
    void placeViewAtCenter(platform::ui::View& view);

    WDXImageData imageData_;
    platform::ui::Size photoSize_;
    std::shared_ptr<platform::ui::ScrollView> scrollView_;
    std::shared_ptr<platform::ui::AnimatedImageView> photoImageView_;
    std::shared_ptr<platform::ui::ActivityIndicatorView> spinner_;
    std::shared_ptr<platform::ui::TapGestureRecognizer> doubleTap_;
};

CARDSERVICES_API_END
