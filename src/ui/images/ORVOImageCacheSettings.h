// The limits and network rules shared by the image, media and file-data
// providers: memory budgets, disk caps, download size and time limits, the
// decoder's pixel and frame caps, and the certificate-pinning delegate that judges every connection.
//
// The host sets them before the first provider is made (each provider copies
// the settings in force when it is created); later changes reach providers
// made afterwards. Safe to read and set from any thread. Downloads go over
// https only: the framework's HTTP client refuses every other scheme.
#pragma once

#include <cstddef>
#include <memory>

#include "CardServicesExport.h"
#include "platform/ui/image/ImageDecoder.h"

CARDSERVICES_API_BEGIN

class VantorCertPinningDelegate;

struct ORVOImageCacheSettings {
    // Bytes of decoded pixels (images) or raw bytes (media, file data) each
    // memory cache keeps; the least recently used entries go first.
    std::size_t memoryBudgetBytes = 64u << 20;
    // Bytes of files each cache folder keeps; the oldest files go first.
    std::size_t diskCapBytes = 256u << 20;
    // The largest body a download may have; a larger one fails.
    std::size_t maxDownloadBytes = 16u << 20;
    double timeoutSeconds = 60;
    double connectTimeoutSeconds = 20;
    // Caps checked from the image headers before any pixel is decoded.
    platform::ui::DecodeLimits decodeLimits{8192, 24'000'000, 300, 48'000'000};
    // Judges each connection's verified server trust (pinning); none: the
    // standard chain and host-name validation decides alone.
    std::shared_ptr<VantorCertPinningDelegate> pinningDelegate;

    static ORVOImageCacheSettings current();
    static void setCurrent(ORVOImageCacheSettings settings);
};

CARDSERVICES_API_END
