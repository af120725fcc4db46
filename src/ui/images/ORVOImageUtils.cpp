/*
 * Scales images to fit limits, uploads image data as a multipart form, and keeps an image view in
 * step with a signal of URL texts. An upload builds its body in memory, sends it through a
 * downloader of its own and reports on the main queue, as parsed JSON or as an XML parser object.
 * The view binding numbers each URL text so that only the latest one may set the image.
 */
#include "ui/images/ORVOImageUtils.h"

#include <openssl/rand.h>

#include <cmath>

#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"
#include "platform/core/URL.h"
#include "platform/core/URLError.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/image/ImageOperations.h"
#include "ui/images/ORVONetworkImageProvider.h"
#include "ui/images/ORVOXMLParser.h"
#include "ui/images/detail/CacheFolder.h"
#include "ui/images/detail/Downloader.h"

using platform::ui::ImagePtr;
using platform::ui::Size;

ImagePtr ORVOImageUtils::resizeImage(const ImagePtr& image, Size size) {
    if (!image) {
        PLATFORM_ASSERT_FAILURE("Invalid parameter not satisfying: %s", "image");
        // Reached when the assertion handler returns, so the caller gets null instead of a crash
        // on the dereference below.
        return nullptr;
    }
    return platform::ui::resizedImage(*image, size);
}

Size ORVOImageUtils::compressedSizeForSize(Size size, double maxWidth, double maxHeight) {
    const double w = size.width, h = size.height;
    // Both sides must be below their limits to skip scaling. A size exactly at the limits, such as
    // 960 by 1280, goes on and comes out unchanged with a factor of 1.
    if (w < maxWidth && h < maxHeight) return size;
    // Guards the divisions below against a zero or negative side.
    if (w <= 0 || h <= 0) return size;
    // The smaller ratio makes both sides fit and keeps the proportions. With limits 960 and 1280,
    // a size of 1920 by 1280 gives min(0.5, 1) = 0.5 and so 960 by 640; 100 by 2000 gives min(9.6,
    // 0.64) = 0.64 and so 64 by 1280.
    const double factor = std::min(maxWidth / w, maxHeight / h);
    return {std::round(w * factor), std::round(h * factor)};
}

Size ORVOImageUtils::defaultCompressedSizeForSize(Size size) { return compressedSizeForSize(size, 960, 1280); }

ImagePtr ORVOImageUtils::resizedImageForImage(const ImagePtr& image, double maxWidth, double maxHeight) {
    // A null image is passed on so that resizeImage raises the assertion, and its size is not read
    // here.
    if (!image) return resizeImage(image, {});
    return resizeImage(image, compressedSizeForSize(image->size(), maxWidth, maxHeight));
}

ImagePtr ORVOImageUtils::defaultResizedImageforImage(const ImagePtr& image) {
    return resizedImageForImage(image, 960, 1280);
}

namespace {

std::string fieldText(const platform::Value& value) {
    // A string is sent as it is; other values are sent as their description.
    if (const std::string* s = value.asString()) return *s;
    return value.description();
}

// A field name or file name inside a quoted header parameter.
std::string quoted(const std::string& text) {
    std::string out;
    for (char c : text) {
        // A quote or backslash gets a backslash in front, so a"b becomes a\"b and does not end the
        // parameter early. Line breaks are dropped because they would end the header line.
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\r' || c == '\n') continue;
        out += c;
    }
    return out;
}

// Gives only the keys, for example [id, type], so that the values of the form fields stay out of
// the log.
std::string parameterNames(const platform::Value& params) {
    std::string names;
    if (const auto* dict = params.asDictionary()) {
        for (const auto& [key, value] : *dict) names += (names.empty() ? "" : ", ") + key;
    }
    return "[" + names + "]";
}

}  // namespace

platform::Bytes ORVOImageUtils::multipartBody(const std::string& boundary, const platform::Value& params,
                                              const platform::Bytes& imageData) {
    std::string head;
    // Parameters that are not a dictionary add no fields; the body then holds the file part alone.
    if (const auto* dict = params.asDictionary()) {
        for (const auto& [key, value] : *dict) {
            head += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + quoted(key) + "\"\r\n\r\n" +
                    fieldText(value) + "\r\n";
        }
    }
    // The file part comes last and is labelled pic.jpg and image/jpeg whatever the bytes are, so
    // callers should pass JPEG data.
    head += "--" + boundary +
            "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"pic.jpg\"\r\n"
            "Content-Type: image/jpeg\r\n\r\n";
    platform::Bytes body(head.begin(), head.end());
    body.insert(body.end(), imageData.begin(), imageData.end());
    // The line break in front belongs to the closing delimiter, not to the image, and the two
    // trailing dashes mark the end of the form.
    std::string tail = "\r\n--" + boundary + "--\r\n";
    body.insert(body.end(), tail.begin(), tail.end());
    return body;
}

void ORVOImageUtils::uploadImageData(const platform::Bytes& imageData, const std::optional<platform::Url>& uploadURL,
                                     unsigned long responseType, const platform::Value& POSTParams,
                                     std::function<void(const platform::Value& response)> success,
                                     std::function<void(const platform::ErrorPtr& error)> failure) {
    // Every other response type is treated as JSON.
    const bool xml = responseType == ORVOImageUploadResponseTypeXML;
    const std::string url = uploadURL ? uploadURL->text : std::string();
    WDXLogInfo("Making uploadImage request to URL: %@\npostparams: %@", orvo::images::detail::redactedURL(uploadURL),
               parameterNames(POSTParams));

    unsigned char random[12];
    RAND_bytes(random, sizeof random);
    std::string boundary = "Boundary+";
    static const char* hex = "0123456789ABCDEF";
    // Each byte becomes two hex digits, high half first: 0x3F gives "3F". The 12 bytes add 24
    // characters to the 9 of the prefix.
    for (unsigned char b : random) {
        boundary += hex[b >> 4];
        boundary += hex[b & 15];
    }
    platform::HTTPRequest request;
    request.method = "POST";
    request.url = url;
    request.headers.set("Content-Type", "multipart/form-data; boundary=" + boundary);
    // Must use the same boundary as the Content-Type header, or the server cannot split the parts.
    request.body = multipartBody(boundary, POSTParams, imageData);

    // Logs only the domain and code, leaving out the error's other details, then passes the whole
    // error on.
    auto fail = [failure](const platform::ErrorPtr& error) {
        WDXLogError("UploadImage request failed with error: %@",
                    error ? error->domain() + " " + std::to_string(error->code()) : std::string("(null)"));
        if (failure) failure(error);
    };
    auto downloader = std::make_shared<orvo::images::detail::Downloader>(ORVOImageCacheSettings::current());
    std::vector<std::string> types = xml ? std::vector<std::string>{"application/xml", "text/xml"}
                                         : std::vector<std::string>{"application/json", "text/json", "text/javascript"};
    downloader->send(
        std::move(request), std::move(types), platform::MainLoop::main(),
        [downloader, xml, success, fail](std::shared_ptr<const platform::HTTPResponse> response,
                                         platform::ErrorPtr error) {
            if (error) {
                fail(error);
                return;
            }
            platform::Value answer;
            if (xml) {
                // The success callback receives the parser built over the body, not a finished
                // tree of values.
                answer = platform::Value::object(std::make_shared<ORVOXMLParser>(response->body));
            } else {
                platform::ErrorPtr parseError;
                platform::json::ParseOptions options;
                // Allows a bare top-level value such as 42 or "ok", not only an object or array.
                options.fragmentsAllowed = true;
                answer = platform::json::parse(response->body, options, &parseError);
                // An answer that comes out nil counts as a failure even when the parser reports no
                // error.
                if (parseError || answer.isNil()) {
                    platform::Dictionary info;
                    info.set("NSLocalizedDescription", "The answer is not valid JSON.");
                    info.set("statusCode", static_cast<std::int64_t>(response->statusCode));
                    fail(platform::Error::make(platform::kURLErrorDomain, platform::URLErrorCannotDecodeContentData,
                                               platform::Value(std::move(info))));
                    return;
                }
            }
            WDXLogInfo(
                "UploadImage request succeeded with response: %@",
                std::string(xml ? "XML" : "JSON") + " answer of " + std::to_string(response->body.size()) + " bytes");
            if (success) success(answer);
        });
}

void ORVOImageUtils::setImageView(const std::shared_ptr<platform::ui::ImageView>& imageView,
                                  const std::shared_ptr<ORVOSignal<std::string>>& imageURLSignal,
                                  const std::optional<std::string>& placeholderImageName,
                                  const std::string& /*imageCacheDirectoryName*/) {
    if (!imageView || !imageURLSignal) return;
    std::weak_ptr<platform::ui::ImageView> weakView = imageView;
    // The generation of the latest URL text; images of older texts are dropped.
    auto generation = std::make_shared<std::uint64_t>(0);
    auto onText = [weakView, generation, placeholderImageName](const std::string& text) {
        // Once the view is gone, further texts start no fetch.
        if (weakView.expired()) return;
        // Suppose text A takes number 1 and text B takes 2. An image for A that arrives late
        // compares 1 with 2 and is dropped, whichever load finishes first.
        const std::uint64_t mine = ++*generation;
        std::optional<platform::Url> url;
        // Text that does not parse leaves the URL empty, but it has already taken a new number, so
        // images of earlier texts are still dropped.
        if (auto parsed = platform::urlWithString(text)) url = *parsed;
        auto signal = ORVONetworkImageProvider::sharedProvider()->imageFetchSignalFromURL(url, placeholderImageName);
        signal->subscribe({[weakView, generation, mine](const ImagePtr& image) {
                               auto view = weakView.lock();
                               if (view && *generation == mine) view->setImage(image);
                           },
                           [url](const platform::ErrorPtr& error) {
                               // A failure is only logged; the handler leaves the view's present
                               // image alone.
                               WDXLogWarn("Could not load image from URL %@: %@",
                                          orvo::images::detail::redactedURL(url), error);
                           },
                           {}});
    };
    imageURLSignal->subscribeNext([onText](const std::string& text) {
        // Texts are handled on the main thread because the counter has no lock. One sent from
        // another thread is copied and queued, so it takes its number when it runs there, not when
        // it was sent.
        if (platform::MainLoop::isMainThread()) {
            onText(text);
        } else {
            platform::MainLoop::main()->async([onText, text] { onText(text); });
        }
    });
}
