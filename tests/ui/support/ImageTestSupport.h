// Shared pieces of the image provider tests: a fresh application folder
// with the loopback image server, main-loop waits, and the reference
// digest from Python's hashlib.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "support/ImageServer.h"
#include "support/TempDir.h"
#include "ui/images/ORVOImageCacheSettings.h"

namespace uitest {

class ImageServerFixture {
public:
    ImageServerFixture();
    ~ImageServerFixture();

    std::string url(const std::string& path) const { return server->url(path); }
    std::filesystem::path caches() const;

    ORVOImageCacheSettings savedSettings;  // restored afterwards; downloads capped at 2 MiB meanwhile
    cstest::TempDir dir;
    std::unique_ptr<ImageServer> server;
};

// Pumps the main loop until `done` or 20 s.
bool waitFor(const std::function<bool()>& done, double seconds = 20);
// hashlib.sha1(text).hexdigest() computed by Python.
std::string pythonSHA1(const std::string& text);
// The process's peak resident size so far, in bytes.
long peakResidentBytes();

}  // namespace uitest
