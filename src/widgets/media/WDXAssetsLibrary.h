// The photo library's pictures by their reference URL, for a picked
// picture's full stored bytes. The library is a host interface: the default
// reads the pictures of the image picker's library folder; a host (or a
// test) sets its own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "widgets/media/WDXImageMIMEDetection.h"

CARDSERVICES_API_BEGIN

class WDXAssetsLibrary {
public:
    // The asset's bytes, or nothing when the URL names no asset.
    using ResultHandler = std::function<void(std::optional<platform::Bytes> asset)>;
    using FailureHandler = std::function<void(platform::ErrorPtr error)>;

    virtual ~WDXAssetsLibrary() = default;
    // Returns at once; later calls exactly one of the handlers on the main
    // queue.
    virtual void assetForURL(const std::string& url, ResultHandler result, FailureHandler failure) = 0;

    // The library in use (the folder library until the host sets another).
    static std::shared_ptr<WDXAssetsLibrary> shared();
    static void setShared(std::shared_ptr<WDXAssetsLibrary> library);
};

// The pictures of the image picker's library folder, named by "file" URLs.
// A URL outside the folder (after links are followed) names no asset.
class WDXFolderAssetsLibrary : public WDXAssetsLibrary {
public:
    void assetForURL(const std::string& url, ResultHandler result, FailureHandler failure) override;
};

// Reads the full bytes of the library picture at `url`; returns at once and
// later calls `completion` once on the main queue with the bytes, or with
// nullptr after an ERROR line when the read failed or gave no bytes (an
// asset that is missing or empty is a failure, never an empty picture).
void wdx_getDataAtAssetsLibraryURL(const std::string& url, std::function<void(WDXImageData data)> completion);

CARDSERVICES_API_END
