// A screen showing one picture on a zoomable page, with a confirm button on
// the right of the navigation bar and, on request, a cancel button on the
// left. It tells its delegate what the user chose and never dismisses
// itself. Texts are the host's. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/image/Image.h"
#include "widgets/media/WDXZoomableImageView.h"

CARDSERVICES_API_BEGIN

class WDXImagePreviewController;

// Every method is optional: the defaults do nothing.
class WDXImagePreviewControllerDelegate {
public:
    virtual ~WDXImagePreviewControllerDelegate() = default;
    // Confirm tapped: first the bytes shown...
    virtual void imagePreviewControllerDidSelectImageWithData(WDXImagePreviewController&, const WDXImageData&) {}
    // ...then, for a delegate that answers it, the decoded still image.
    virtual bool answersDidSelectImage() const { return false; }
    virtual void imagePreviewControllerDidSelectImage(WDXImagePreviewController&, platform::ui::ImagePtr) {}
    virtual void imagePreviewControllerDidTapCancelButton(WDXImagePreviewController&) {}
};

class WDXImagePreviewController : public platform::ui::ViewController {
public:
    // Reported ("Invalid parameter not satisfying: imageData" or "title")
    // and empty without data or confirmation title.
    static std::shared_ptr<WDXImagePreviewController> make(WDXImageData imageData,
                                                           std::optional<std::string> confirmationButtonTitle,
                                                           std::optional<std::string> controllerTitle);
    // The same with the image's PNG encoding ("image" when it is missing).
    static std::shared_ptr<WDXImagePreviewController> makeWithImage(platform::ui::ImagePtr image,
                                                                    std::optional<std::string> confirmationButtonTitle,
                                                                    std::optional<std::string> controllerTitle);
    WDXImagePreviewController(WDXImageData imageData, std::string confirmationButtonTitle);

    std::shared_ptr<WDXImagePreviewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WDXImagePreviewControllerDelegate> d) { delegate_ = std::move(d); }
    const WDXImageData& imageData() const { return imageData_; }
    const std::string& confirmationButtonTitleString() const { return confirmationTitle_; }
    // Read when setShowCancelButton(true) is called.
    std::string cancelButtonText;
    void setShowCancelButton(bool show);
    const std::shared_ptr<WDXZoomableImageView>& imagePreviewPage() const { return page_; }

    void sendButtonPressed();
    void cancelButtonPressed();

    std::string typeName() const override { return "WDXImagePreviewController"; }

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    std::weak_ptr<WDXImagePreviewControllerDelegate> delegate_;
    WDXImageData imageData_;
    std::string confirmationTitle_;
    std::shared_ptr<WDXZoomableImageView> page_;
};

CARDSERVICES_API_END
