// A wrapper around the platform image picker: a camera picture is reported
// at once; a library picture is read in full, shown on an image preview
// pushed inside the picker, and reported (with the picker's media
// information) only when the user confirms it. Neither the wrapper nor the
// preview dismisses anything: the host dismisses `pickerController` after
// either report, and keeps the wrapper alive while the picker is shown.
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Value.h"
#include "platform/ui/ImagePickerController.h"
#include "widgets/media/WDXImagePreviewController.h"

CARDSERVICES_API_BEGIN

class WDXPreviewableImagePicker;

class WDXPreviewableImagePickerDelegate {
public:
    virtual ~WDXPreviewableImagePickerDelegate() = default;
    // A camera picture was taken, or a library picture confirmed.
    virtual void previewableImagePickerDidFinishPickingMediaWithInfo(WDXPreviewableImagePicker& picker,
                                                                     const platform::Value& info) = 0;
    // The user cancelled, or a library picture could not be read.
    virtual void previewableImagePickerDidCancel(WDXPreviewableImagePicker& picker) = 0;
};

class WDXPreviewableImagePicker : public platform::ui::ImagePickerControllerDelegate,
                                  public WDXImagePreviewControllerDelegate,
                                  public std::enable_shared_from_this<WDXPreviewableImagePicker> {
public:
    static std::shared_ptr<WDXPreviewableImagePicker> make();

    std::shared_ptr<WDXPreviewableImagePickerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WDXPreviewableImagePickerDelegate> d) { delegate_ = std::move(d); }
    // The preview's texts: the confirmation title must be set before a
    // library pick.
    std::optional<std::string> imagePreviewConfirmationButtonTitle;
    std::optional<std::string> imagePreviewControllerTitle;
    std::string imagePickerControllerCancelButtonText;

    int sourceType() const { return sourceType_; }
    // Passed on to the platform picker only when it changes.
    void setSourceType(int type);
    static bool isSourceTypeAvailable(int type);
    const std::shared_ptr<platform::ui::ImagePickerController>& pickerController() const { return picker_; }
    const platform::Value& currentMediaInfo() const { return currentMediaInfo_; }

    // ImagePickerControllerDelegate
    bool didFinishPickingMediaWithInfo(platform::ui::ImagePickerController& picker,
                                       const platform::Value& info) override;
    bool didCancel(platform::ui::ImagePickerController& picker) override;
    // WDXImagePreviewControllerDelegate
    void imagePreviewControllerDidSelectImageWithData(WDXImagePreviewController&, const WDXImageData&) override;

private:
    void showImagePreviewControllerWithImageData(WDXImageData data);
    void reportCancel();

    std::weak_ptr<WDXPreviewableImagePickerDelegate> delegate_;
    int sourceType_ = 0;
    std::shared_ptr<platform::ui::ImagePickerController> picker_;
    platform::Value currentMediaInfo_;
};

CARDSERVICES_API_END
