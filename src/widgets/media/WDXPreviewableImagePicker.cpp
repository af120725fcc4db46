/*
 * Routes the platform picker's callbacks to one delegate. A camera result is passed straight on;
 * for other sources the media information is stored, the image bytes are fetched or encoded, and a
 * preview is pushed whose confirmation sends the stored information. A failed fetch or a preview
 * that can't be made ends in the same report as a user's cancel.
 */
#include "widgets/media/WDXPreviewableImagePicker.h"

#include "foundation/WDXLog.h"
#include "platform/ui/image/ImageEncoder.h"
#include "widgets/media/WDXAssetsLibrary.h"

using namespace platform::ui;

std::shared_ptr<WDXPreviewableImagePicker> WDXPreviewableImagePicker::make() {
    auto wrapper = std::make_shared<WDXPreviewableImagePicker>();
    wrapper->picker_ = ImagePickerController::make();
    // The wrapper owns the picker, so the picker gets a weak reference back; a strong one would
    // keep both alive for good. It needs the finished shared pointer, which a constructor could
    // not supply.
    wrapper->picker_->setPickerDelegate(std::weak_ptr<ImagePickerControllerDelegate>(wrapper));
    return wrapper;
}

void WDXPreviewableImagePicker::setSourceType(int type) {
    // sourceType_ starts at 0, so a first call with 0 is not passed on and the picker keeps the
    // source it was made with.
    if (type == sourceType_) return;
    sourceType_ = type;
    picker_->setSourceType(static_cast<ImagePickerSourceType>(type));
}

bool WDXPreviewableImagePicker::isSourceTypeAvailable(int type) {
    return ImagePickerController::isSourceTypeAvailable(static_cast<ImagePickerSourceType>(type));
}

bool WDXPreviewableImagePicker::didFinishPickingMediaWithInfo(ImagePickerController& picker,
                                                              const platform::Value& info) {
    // The source is asked of the picker that reports, not taken from sourceType_.
    if (picker.sourceType() == ImagePickerSourceType::Camera) {
        WDXLogInfo("User has clicked photo from camera");
        if (auto d = delegate()) d->previewableImagePickerDidFinishPickingMediaWithInfo(*this, info);
        return true;
    }
    WDXLogInfo("User picked image from photo library");
    // Kept until the preview is confirmed, as that callback brings no media information; a later
    // library pick overwrites it.
    currentMediaInfo_ = info;
    const platform::Value reference = info[ImagePickerReferenceURLKey];
    // The reference may be a URL value or a plain string. The pointer refers to text held by the
    // value, so `reference` has to outlive its use.
    const std::string* url = reference.asUrl() ? &reference.asUrl()->text : reference.asString();
    std::weak_ptr<WDXPreviewableImagePicker> weak = shared_from_this();
    if (url) {
        // The weak capture lets the host drop the wrapper while the data is being fetched; the
        // result is then ignored and nothing is reported.
        wdx_getDataAtAssetsLibraryURL(*url, [weak](WDXImageData data) {
            auto self = weak.lock();
            if (!self) return;
            if (data)
                self->showImagePreviewControllerWithImageData(std::move(data));
            else
                self->reportCancel();
        });
        return true;
    }
    WDXImageData data;
    // Without a reference URL the picked image itself is encoded as PNG. With no image, or when
    // encoding gives nothing, data stays null and is handed on that way.
    if (auto image = info[ImagePickerOriginalImageKey].objectAs<Image>())
        if (auto png = pngData(*image)) data = std::make_shared<const platform::Bytes>(std::move(*png));
    showImagePreviewControllerWithImageData(std::move(data));
    return true;
}

bool WDXPreviewableImagePicker::didCancel(ImagePickerController&) {
    WDXLogInfo("User cancelled picking image");
    reportCancel();
    return true;
}

void WDXPreviewableImagePicker::reportCancel() {
    if (auto d = delegate()) d->previewableImagePickerDidCancel(*this);
}

void WDXPreviewableImagePicker::showImagePreviewControllerWithImageData(WDXImageData data) {
    auto preview = WDXImagePreviewController::make(std::move(data), imagePreviewConfirmationButtonTitle,
                                                   imagePreviewControllerTitle);
    // The preview reported its broken precondition; the pick ends as a cancel
    // rather than leaving the user on the picker with nothing happening.
    if (!preview) {
        reportCancel();
        return;
    }
    preview->cancelButtonText = imagePickerControllerCancelButtonText;
    preview->setDelegate(std::weak_ptr<WDXImagePreviewControllerDelegate>(shared_from_this()));
    picker_->pushViewController(preview, true);
}

void WDXPreviewableImagePicker::imagePreviewControllerDidSelectImageWithData(WDXImagePreviewController&,
                                                                             const WDXImageData&) {
    // The chosen bytes are not forwarded: the delegate receives the information stored when the
    // picture was picked.
    if (auto d = delegate()) d->previewableImagePickerDidFinishPickingMediaWithInfo(*this, currentMediaInfo_);
}
