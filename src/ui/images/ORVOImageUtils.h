// ORVOImageUtils: resizing an image, bounding a size, uploading image data as
// a multipart form, and binding an image view to a signal of URL texts.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/image/Image.h"
#include "ui/images/ORVOSignal.h"

CARDSERVICES_API_BEGIN

// Upload answer types: JSON (the default for any value but 1) or XML.
enum ORVOImageUploadResponseType : unsigned long {
    ORVOImageUploadResponseTypeJSON = 0,
    ORVOImageUploadResponseTypeXML = 1,
};

class ORVOImageUtils {
public:
    // The image drawn into (0, 0, size) at its own scale; the aspect ratio
    // is not kept. A null image is a caller error ("image") and gives null.
    static platform::ui::ImagePtr resizeImage(const platform::ui::ImagePtr& image, platform::ui::Size size);
    // The size unchanged when both sides are under their bounds; otherwise
    // scaled by the smaller of the two ratios, so that both sides fit, each
    // side rounded half away from zero.
    static platform::ui::Size compressedSizeForSize(platform::ui::Size size, double maxWidth, double maxHeight);
    static platform::ui::Size defaultCompressedSizeForSize(platform::ui::Size size);
    static platform::ui::ImagePtr resizedImageForImage(const platform::ui::ImagePtr& image, double maxWidth,
                                                       double maxHeight);
    static platform::ui::ImagePtr defaultResizedImageforImage(const platform::ui::ImagePtr& image);

    // POSTs a multipart form to an https URL: the parameters as fields, then
    // the part "file" (file name "pic.jpg", type image/jpeg) with the bytes.
    // Success gets the parsed JSON answer, or for response type 1 an
    // ORVOXMLParser over the answer (a Value holding the object); both
    // callbacks run on the main thread. Log lines name the URL without its
    // query and the parameters' names only.
    static void uploadImageData(const platform::Bytes& imageData, const std::optional<platform::Url>& uploadURL,
                                unsigned long responseType, const platform::Value& POSTParams,
                                std::function<void(const platform::Value& response)> success,
                                std::function<void(const platform::ErrorPtr& error)> failure);

    // Binds the view's image to the latest URL text of the signal: each text
    // shows the placeholder, then its image when it arrives, unless a newer
    // text came meanwhile. A failed fetch is logged and the binding goes on.
    // The binding lasts as long as the view. The folder name is not used:
    // the images come through the shared image provider.
    static void setImageView(const std::shared_ptr<platform::ui::ImageView>& imageView,
                             const std::shared_ptr<ORVOSignal<std::string>>& imageURLSignal,
                             const std::optional<std::string>& placeholderImageName,
                             const std::string& imageCacheDirectoryName);

    // The multipart body and its boundary (for the upload and its tests).
    static platform::Bytes multipartBody(const std::string& boundary, const platform::Value& params,
                                         const platform::Bytes& imageData);
};

CARDSERVICES_API_END
