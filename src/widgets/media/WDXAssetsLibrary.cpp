/*
 * Fetches a stored picture's bytes through a replaceable library object. The default library
 * resolves a "file" URL to a regular file inside the picker's folder and reads it on the main
 * queue, so a large picture occupies that queue while it loads. The free function at the end folds
 * the library's two handlers into one completion, where null means failure.
 */
#include "widgets/media/WDXAssetsLibrary.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "foundation/WDXLog.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/ImagePickerController.h"

namespace fs = std::filesystem;

namespace {

// Returns a reference to the one static pointer, so that setShared can replace the library in
// place. The folder library is created on first use.
std::shared_ptr<WDXAssetsLibrary>& sharedLibrary() {
    static std::shared_ptr<WDXAssetsLibrary> library = std::make_shared<WDXFolderAssetsLibrary>();
    return library;
}

// The file a "file" URL names inside the library folder, or nothing.
std::optional<fs::path> libraryFile(const std::string& url) {
    const std::string scheme = "file://";
    if (url.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
    fs::path folder = platform::ui::ImagePickerController::photoLibraryDirectory();
    if (folder.empty()) return std::nullopt;
    std::error_code ec;
    // canonical follows links and fails for a path that does not exist. Both paths must be
    // resolved before the comparison, or a link inside the folder could lead out of it.
    fs::path file = fs::canonical(fs::path(url.substr(scheme.size())), ec);
    if (ec) return std::nullopt;
    fs::path root = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    // With root /pics, /pics/a/b.png gives a/b.png and passes, while /other/c.png gives
    // ../other/c.png and is turned down. The folder itself gives "." and fails the regular file
    // test.
    auto rel = file.lexically_relative(root);
    if (rel.empty() || *rel.begin() == ".." || !fs::is_regular_file(file, ec)) return std::nullopt;
    return file;
}

}  // namespace

std::shared_ptr<WDXAssetsLibrary> WDXAssetsLibrary::shared() { return sharedLibrary(); }

void WDXAssetsLibrary::setShared(std::shared_ptr<WDXAssetsLibrary> library) {
    // Null brings back the folder library, so shared() does not return null after a reset.
    sharedLibrary() = library ? std::move(library) : std::make_shared<WDXFolderAssetsLibrary>();
}

void WDXFolderAssetsLibrary::assetForURL(const std::string& url, ResultHandler result, FailureHandler failure) {
    platform::Queue::main()->async([url, result = std::move(result), failure = std::move(failure)] {
        auto file = libraryFile(url);
        if (!file) {
            result(std::nullopt);
            return;
        }
        std::ifstream in(*file, std::ios::binary);
        platform::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) {
            failure(platform::Error::make("WDXAssetsLibrary", 1, platform::Value("the picture could not be read")));
            return;
        }
        result(std::move(bytes));
    });
}

void wdx_getDataAtAssetsLibraryURL(const std::string& url, std::function<void(WDXImageData data)> completion) {
    // Both handlers need the completion but only one of them runs, so they share a single copy of
    // it.
    auto done = std::make_shared<std::function<void(WDXImageData)>>(std::move(completion));
    WDXAssetsLibrary::shared()->assetForURL(
        url,
        [url, done](std::optional<platform::Bytes> asset) {
            if (!asset || asset->empty()) {
                WDXLogError("Could not fetch asset from URL: %@ with error: %@", url,
                            asset ? "the asset has no data" : "no asset at this URL");
                (*done)(nullptr);
                return;
            }
            (*done)(std::make_shared<const platform::Bytes>(std::move(*asset)));
        },
        [url, done](platform::ErrorPtr error) {
            WDXLogError("Could not fetch asset from URL: %@ with error: %@", url,
                        error ? error->description() : std::string("(null)"));
            (*done)(nullptr);
        });
}
