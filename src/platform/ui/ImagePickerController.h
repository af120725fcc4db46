// The image picker: a navigation controller through which the user picks a
// picture from the photo library (a folder of pictures the host names) or
// takes one with the camera (a capture function the host supplies). The
// library screen lists the pictures; a tap on one (or pickImageAtPath)
// reports it with its media information; Cancel (or cancel()) reports a
// cancel. A delegate that answers a report dismisses the picker itself;
// otherwise the picker dismisses itself.
//
// Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "CardServicesExport.h"
#include "platform/core/Value.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/image/Image.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class ImagePickerController;

enum class ImagePickerSourceType : int { PhotoLibrary = 0, Camera = 1, SavedPhotosAlbum = 2 };

// Keys of the media information dictionary.
inline constexpr const char* ImagePickerMediaTypeKey = "mediaType";          // "public.image"
inline constexpr const char* ImagePickerOriginalImageKey = "originalImage";  // the picture, an Image object
inline constexpr const char* ImagePickerReferenceURLKey = "referenceURL";    // file URL of a library picture
inline constexpr const char* kImagePickerMediaTypeImage = "public.image";

class ImagePickerControllerDelegate {
public:
    virtual ~ImagePickerControllerDelegate() = default;
    // Each returns true when answered (the delegate then dismisses the picker).
    virtual bool didFinishPickingMediaWithInfo(ImagePickerController& /*picker*/, const platform::Value& /*info*/) {
        return false;
    }
    virtual bool didCancel(ImagePickerController& /*picker*/) { return false; }
};

class ImagePickerController : public NavigationController {
public:
    // At most this many pictures of the library folder are listed.
    static constexpr std::size_t kMaxLibraryPictures = 200;
    static constexpr const char* kCancelItemIdentifier = "ImagePickerCancel";
    static constexpr const char* kTakePictureIdentifier = "ImagePickerTakePicture";

    // The folder of the photo library (empty: none).
    static void setPhotoLibraryDirectory(std::filesystem::path directory);
    static std::filesystem::path photoLibraryDirectory();
    // The camera: returns a picture, or nothing when none was taken (empty: no camera).
    static void setCameraCapture(std::function<ImagePtr()> capture);
    static bool isSourceTypeAvailable(ImagePickerSourceType type);
    // The pictures of the library folder, by file name.
    static std::vector<std::filesystem::path> libraryPictures();

    // A picker with its first screen in place (a picker made otherwise
    // gets it when its view loads).
    static std::shared_ptr<ImagePickerController> make();
    ImagePickerController();

    ImagePickerSourceType sourceType() const { return sourceType_; }
    // Refused (ERROR line) for a source that is not available.
    void setSourceType(ImagePickerSourceType type);
    // The picker's own delegate (the navigation delegate is apart).
    std::shared_ptr<ImagePickerControllerDelegate> pickerDelegate() const { return pickerDelegate_.lock(); }
    void setPickerDelegate(std::weak_ptr<ImagePickerControllerDelegate> delegate) {
        pickerDelegate_ = std::move(delegate);
    }

    // Answers as the user does. Each is false (an ERROR line for an
    // unreadable picture) when nothing was reported.
    // Picks the library picture at `path` (a file in the library folder).
    bool pickImageAtPath(const std::filesystem::path& path);
    // Takes a picture with the camera source.
    bool takePicture();
    // Reports `info` as a pick.
    void finishPicking(platform::Value info);
    void cancel();

    void loadView() override;
    std::string typeName() const override { return "ImagePickerController"; }

private:
    void ensureRoot();
    ImagePickerSourceType sourceType_ = ImagePickerSourceType::PhotoLibrary;
    std::weak_ptr<ImagePickerControllerDelegate> pickerDelegate_;
};

}  // namespace platform::ui

CARDSERVICES_API_END
