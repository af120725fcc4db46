/*
 * Shows pictures, GIFs, vector animations and video thumbnails for vizlet elements. The image, GIF
 * and video views store the URL they want, start a fetch that holds the view weakly, and apply the
 * answer if the stored URL still matches. Vector animations take a longer path: the text is
 * checked and handed to a drawing process, frames are drawn on a concurrent queue, and results
 * return to the main queue, where the player changes its state. There a load counter, shared with
 * the background blocks, tells current work from stale. The decoded animation is shared between
 * queues and guards its last frame with a mutex.
 */
#include "vizlets/render/ORVOVizletMediaViews.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>

#include "foundation/URLAdditions.h"
#include "foundation/WDXLog.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/URL.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/storage/Bundle.h"
#include "platform/ui/Bitmap.h"
#include "platform/ui/image/ImageOperations.h"
#include "ui/additions/ImageAdditions.h"
#include "ui/additions/ViewConstraints.h"
#include "ui/images/ORVOGIFProvider.h"
#include "ui/images/ORVOImageProvider.h"
#include "ui/images/ORVONetworkImageProvider.h"
#include "ui/images/ORVONetworkMediaProvider.h"
#include "ui/images/detail/CacheFolder.h"
#include "vizlets/data/ORVOVizletUtil.h"
#include "vizlets/render/ORVOTapGestureRecognizer.h"
#include "vizlets/render/ORVOVideoServiceClient.h"
#include "vizlets/render/detail/VectorAnimationCheck.h"
#include "vizlets/render/detail/VectorAnimationProcess.h"
#include "vizlets/render/detail/VectorAnimationProtocol.h"

using namespace platform::ui;

namespace {

// A missing URL and an empty one count alike, so a caller may dereference the optional once this
// has returned false.
bool isBlank(const std::optional<platform::Url>& url) { return !url || orvo_isEmpty(*url); }

// Two missing URLs do not match. The fetch callbacks rely on this: after a stored URL is reset, an
// answer still on its way for it is dropped.
bool sameURL(const std::optional<platform::Url>& a, const std::optional<platform::Url>& b) {
    return a && b && orvo_isSameURLString(*a, *b);
}

// A URL that cannot be parsed gives an empty scheme, which is neither "file" nor "https", so
// fetchable() turns it down without a case of its own.
std::string scheme(const platform::Url& url) {
    auto components = platform::parseURL(url.text);
    return components ? components->scheme : std::string();
}

// Media from data come from the bundle or over https through the caches.
bool fetchable(const platform::Url& url) {
    std::string s = scheme(url);
    return s == "file" || s == "https";
}

}  // namespace

// ---- image

std::shared_ptr<ORVOVizletImageView> ORVOVizletImageView::initWithVizletElement(ORVOVizletElementPtr element) {
    // The view must be owned by a shared_ptr, because configureWithElementData calls
    // shared_from_this(), which throws when there is no such owner.
    return makeView<ORVOVizletImageView>(std::move(element));
}

ORVOVizletImageView::ORVOVizletImageView(ORVOVizletElementPtr element) : element_(std::move(element)) {
    setContentCompressionResistancePriority(749, LayoutAxis::Vertical);
    // A null element is accepted: the merge then gets two null pointers and the content mode is
    // worked out from whatever style current_ holds.
    updateAndApplyStyle(element_ ? element_->style : nullptr, element_ ? element_->layout : nullptr);
}

// Merges into current_ rather than replacing it, then applies the content mode at once. The merged
// layout is read later, when an image arrives, so this has to run before an image is shown for its
// padding to count.
void ORVOVizletImageView::updateAndApplyStyle(const ORVOVizletElementStylePtr& style,
                                              const ORVOVizletElementLayoutPtr& layout) {
    current_.merge(style, layout);
    std::int64_t mode = current_.currentStyle ? current_.currentStyle->contentMode : 0;
    // The number comes from data, so its range is tested before the cast: 12 is taken as it is,
    // while -1 or 13 becomes ScaleToFill.
    setContentMode(mode >= 0 && mode <= 12 ? static_cast<ContentMode>(mode) : ContentMode::ScaleToFill);
}

void ORVOVizletImageView::addImageAfterApplyingInsetsToImage(const ImagePtr& image) {
    // A fetch that brings no image leaves the view as it is, so a placeholder already shown stays.
    if (!image) return;
    EdgeInsets insets;
    if (current_.currentLayout) {
        auto p = current_.currentLayout->insetsFromPadding();
        insets = {p.top, p.left, p.bottom, p.right};
    }
    // Zero insets, also the result when there is no layout, pass the image through without
    // building a padded copy.
    setImage(insets == EdgeInsets{} ? image : imageWithInsets(*image, insets));
}

void ORVOVizletImageView::configureWithElementData(const ORVOVizletElementDataPtr& elementData,
                                                   const std::shared_ptr<ORVOVizletActionsReceiver>&) {
    if (!elementData) return;
    updateAndApplyStyle(elementData->style, elementData->layout);
    // The old picture goes before the fetches start, so a view configured again does not show the
    // previous element's picture while it waits, and clearing cannot wipe a new answer.
    setImage(nullptr);
    std::weak_ptr<ORVOVizletImageView> weak = std::static_pointer_cast<ORVOVizletImageView>(shared_from_this());
    placeholderURL_ = elementData->placeholderURL;
    if (!isBlank(placeholderURL_) && fetchable(*placeholderURL_)) {
        // The callback carries its own copy of the URL, because placeholderURL_ may hold another
        // one by the time the image arrives.
        platform::Url asked = *placeholderURL_;
        ORVOImageProvider::fetchImageFromURL(asked, [weak, asked](ImagePtr image) {
            auto view = weak.lock();
            if (view && sameURL(asked, view->placeholderURL_)) view->addImageAfterApplyingInsetsToImage(image);
        });
    }
    // Stored before the checks below, so that even a blank or refused URL displaces the earlier
    // one and late answers for that one no longer match.
    imageURL_ = elementData->URL;
    if (isBlank(imageURL_)) {
        WDXLogInfo("Recieved an element with no image data");
        return;
    }
    if (!fetchable(*imageURL_)) return;
    platform::Url asked = *imageURL_;
    ORVOImageProvider::fetchImageFromURL(asked, [weak, asked](ImagePtr image) {
        auto view = weak.lock();
        if (!view || !sameURL(asked, view->imageURL_)) return;
        // With the placeholder URL gone, a placeholder that arrives after this answer fails
        // sameURL and cannot cover the real image.
        view->placeholderURL_.reset();
        const auto& style = view->element_ ? view->element_->style : nullptr;
        // Desaturation works on the fetched image itself, before the padding is added around it.
        if (image && style && style->imageDesaturation) image = orvo_desaturateImage(*image);
        view->addImageAfterApplyingInsetsToImage(image);
    });
}

// ---- GIF

std::shared_ptr<ORVOVizletGIFView> ORVOVizletGIFView::initWithVizletElement(ORVOVizletElementPtr element) {
    return makeView<ORVOVizletGIFView>(std::move(element));
}

ORVOVizletGIFView::ORVOVizletGIFView(ORVOVizletElementPtr element) : element_(std::move(element)) {
    setContentCompressionResistancePriority(749, LayoutAxis::Vertical);
}

// Unlike the image view's counterpart, a null image is passed on to setImage and clears what was
// shown; the animation is then not started.
void ORVOVizletGIFView::showAnimated(const ImagePtr& image) {
    setImage(image);
    if (image) startAnimating();
}

void ORVOVizletGIFView::configureWithElementData(const ORVOVizletElementDataPtr& elementData,
                                                 const std::shared_ptr<ORVOVizletActionsReceiver>&) {
    if (!elementData) return;
    // Same scheme as the image view: clear, store both URLs, and let an answer in only while its
    // URL is the stored one. No style is merged here.
    setImage(nullptr);
    std::weak_ptr<ORVOVizletGIFView> weak = std::static_pointer_cast<ORVOVizletGIFView>(shared_from_this());
    placeholderGIFURL_ = elementData->placeholderURL;
    if (!isBlank(placeholderGIFURL_) && fetchable(*placeholderGIFURL_)) {
        platform::Url asked = *placeholderGIFURL_;
        ORVOGIFProvider::sharedProvider()->fetchGIFFromURL(asked, [weak, asked](ImagePtr image) {
            auto view = weak.lock();
            if (view && sameURL(asked, view->placeholderGIFURL_)) view->showAnimated(image);
        });
    }
    GIFURL_ = elementData->URL;
    if (isBlank(GIFURL_)) {
        WDXLogError("Recieved an element with no media data");
        return;
    }
    if (!fetchable(*GIFURL_)) return;
    platform::Url asked = *GIFURL_;
    ORVOGIFProvider::sharedProvider()->fetchGIFFromURL(asked, [weak, asked](ImagePtr image) {
        auto view = weak.lock();
        if (!view || !sameURL(asked, view->GIFURL_)) return;
        // From here on a late placeholder GIF no longer matches and cannot replace the real one.
        view->placeholderGIFURL_.reset();
        view->showAnimated(image);
    });
}

// ---- vector animation player

namespace {

// Animations are checked and decoded here, one at a time, off the main queue.
const std::shared_ptr<platform::SerialQueue>& animationQueue() {
    // Created on first use; C++ makes the initialisation of a local static thread-safe, so callers
    // on different threads get the same queue.
    static const auto queue = platform::SerialQueue::create("vector-animation-decoding");
    return queue;
}

// Frames are drawn here: each player waits here for its own drawing
// process, side by side with the others, so that no animation waits behind
// another's frame (a player asks for one frame at a time).
const std::shared_ptr<platform::OperationQueue>& frameQueue() {
    static const auto queue = [] {
        auto q = platform::OperationQueue::create("vector-animation-frames");
        // Up to 64 frames can be in progress at once; a 65th waits in the queue for one of them to
        // finish.
        q->setMaxConcurrentOperationCount(64);
        return q;
    }();
    return queue;
}

// Numbers of the log lines, written with a point whatever the locale.
std::string fixed3(double value) {
    char buffer[64];
    // Three digits follow the point, so 0.5 is written as "0.500".
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3).ptr;
    return std::string(buffer, end);
}

std::string seconds(double s) { return fixed3(s); }

}  // namespace

// A decoded animation: its drawing process, and what the check counted of it.
struct ORVOVectorAnimationPlayerView::Decoded {
    // There are four outcomes: a bitmap; a refusal for this frame alone; `ended` with the reason
    // in `refusal`; or nothing set, for a frame number past the end.
    struct DrawnFrame {
        std::shared_ptr<Bitmap> bitmap;
        std::string refusal;  // why the frame was not drawn
        bool ended = false;   // the drawing process ended: no frame comes again
    };
    // The end of the drawing process has been logged.
    mutable std::atomic<bool> endLogged{false};
    std::shared_ptr<orvo::detail::VectorAnimationProcess> process;
    double drawables = 0;  // fills, strokes, solid and image layers built
    // A frame is drawn once (the frame drawn last is kept and given again
    // when it is asked for again), one frame at a time.
    mutable platform::Mutex drawing;
    // SIZE_MAX is no real frame number, so the first request cannot match the kept frame and goes
    // to the drawing process.
    mutable std::size_t lastFrame CS_GUARDED_BY(drawing) = SIZE_MAX;
    mutable int lastWidth CS_GUARDED_BY(drawing) = 0;
    mutable int lastHeight CS_GUARDED_BY(drawing) = 0;
    mutable DrawnFrame last CS_GUARDED_BY(drawing);
};

namespace {

using DrawnFrame = ORVOVectorAnimationPlayerView::Decoded::DrawnFrame;

// The view and the drawing process each have their own constants for these bounds. The asserts
// stop the build when one side is changed without the other.
static_assert(ORVOVectorAnimationPlayerView::kMaxSide == orvo::detail::animation_process::kMaxSide);
static_assert(ORVOVectorAnimationPlayerView::kMaxPathPixels == orvo::detail::animation_process::kMaxPathPixels);
static_assert(ORVOVectorAnimationPlayerView::kMaxCrossings == orvo::detail::animation_process::kMaxCrossings);

// How long a drawing process may take to read a checked animation.
constexpr double kLoadSeconds = 5;

// The animation, or nothing with the reason logged. The drawing process
// reads the document the check wrote and read.
std::shared_ptr<ORVOVectorAnimationPlayerView::Decoded> decodeAnimation(const std::string& json,
                                                                        const std::string& name) {
    // What goes on from here is checked.document, not `json`. The process gets it twice: in full
    // for drawing, and with its images replaced for measuring.
    auto checked = orvo::detail::checkVectorAnimation(json);
    if (checked.refusal) {
        WDXLogError("Refused the vector animation %@: %@", name, *checked.refusal);
        return nullptr;
    }
    // Frames are measured by their paths: the measured copy holds each
    // image as one transparent pixel.
    static const std::string pixel =
        "data:image/"
        "png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAAC0lEQVR4nGNgAAIAAAUAAXpeqz8AAAAASUVORK5CYII=";
    std::string measured = checked.document;
    const auto& texts = checked.counts.imageTexts;
    // Runs from the last image text to the first, since a replacement changes the length and moves
    // whatever follows. With texts at 10 and 50, replacing the one at 50 first leaves offset 10
    // valid. This needs imageTexts to be in rising order of position.
    for (auto it = texts.rbegin(); it != texts.rend(); ++it) measured.replace(it->first, it->second, pixel);
    std::string why;
    auto process = orvo::detail::VectorAnimationProcess::start(checked.document, measured, kLoadSeconds, &why);
    if (!process) {
        WDXLogError("Couldn't read the vector animation %@: %@", name, why);
        return nullptr;
    }
    auto decoded = std::make_shared<ORVOVectorAnimationPlayerView::Decoded>();
    decoded->process = std::move(process);
    // This sum is the factor by which drawnSizeOf multiplies a frame's area to estimate the pixels
    // drawn.
    decoded->drawables = checked.counts.paints + checked.counts.imageLayers;
    return decoded;
}

// The pixel size a frame is drawn at for a view of `size` points.
std::pair<int, int> drawnSizeOf(const ORVOVectorAnimationPlayerView::Decoded& decoded, Size size) {
    // A view not laid out yet has no usable size; below one point on either side, the animation's
    // own size is used instead.
    if (size.width < 1 || size.height < 1) {
        const auto& info = decoded.process->info();
        size = {static_cast<double>(info.width), static_cast<double>(info.height)};
    }
    const double side = ORVOVectorAnimationPlayerView::kMaxSide;
    double width = std::clamp(size.width, 1.0, side), height = std::clamp(size.height, 1.0, side);
    // Every thing drawn may cover the whole frame: an animation that draws
    // many is drawn smaller.
    double drawn = width * height * std::max(1.0, decoded.drawables);
    // The square root spreads the reduction over both sides. At 2048 by 2048 with 100 things
    // drawn, the estimate is 419,430,400 against a bound of 268,435,456, a ratio of 0.64; each
    // side shrinks by 0.8, and 1638.4 is cut to 1638. With 64 things the estimate equals the bound
    // and nothing shrinks.
    if (drawn > ORVOVectorAnimationPlayerView::kMaxDrawnPixels) {
        double shrink = std::sqrt(ORVOVectorAnimationPlayerView::kMaxDrawnPixels / drawn);
        width = std::max(1.0, width * shrink);
        height = std::max(1.0, height * shrink);
    }
    return {static_cast<int>(width), static_cast<int>(height)};
}

// Has the drawing process draw the frame within `seconds`. It draws the
// frame smaller when its paths cost more than the bounds allow at its size,
// and not at all when they cost too much even at a few pixels.
DrawnFrame drawAnimationFrame(const ORVOVectorAnimationPlayerView::Decoded& decoded, std::size_t frame, int width,
                              int height, double seconds) {
    // Held for the whole draw, so a drawFrame call and a frame from showFrame on the same
    // animation take turns at its one drawing process.
    platform::MutexLock lock(decoded.drawing);
    // The kept result may also be a refusal: asking again for the same frame at the same size
    // gives the same answer without another draw.
    if (frame == decoded.lastFrame && width == decoded.lastWidth && height == decoded.lastHeight) return decoded.last;
    decoded.lastFrame = frame;
    decoded.lastWidth = width;
    decoded.lastHeight = height;
    decoded.last = {};
    DrawnFrame& drawn = decoded.last;
    // A frame past the end returns an empty result, with no refusal and `ended` false, so
    // showFrame neither changes the picture nor stops the animation for it.
    if (frame >= decoded.process->info().frames) return drawn;
    auto result = decoded.process->draw(frame, width, height, seconds);
    drawn.bitmap = std::move(result.bitmap);
    // A failure means the process is gone, a refusal concerns this frame alone. Both reasons end
    // up in drawn.refusal, so callers read one string and use `ended` to tell them apart.
    drawn.ended = !result.failure.empty();
    drawn.refusal = drawn.ended ? std::move(result.failure) : std::move(result.refusal);
    return drawn;
}

}  // namespace

// Background blocks hold `decoded` and `latest` through shared pointers, so both can outlive the
// view. The other fields are changed by those blocks only after they have returned to the main
// queue.
struct ORVOVectorAnimationPlayerView::Impl {
    std::shared_ptr<const Decoded> decoded;
    std::string name;
    // A frame is being drawn off the main queue.
    bool drawing = false;
    // A frame overran its time: the animation stays stopped.
    bool overran = false;
    // Frames drawn since the load.
    std::size_t drawn = 0;
    // The number of the latest load; background work that is no longer the
    // latest (or whose view is gone) is skipped.
    std::shared_ptr<std::atomic<std::uint64_t>> latest = std::make_shared<std::atomic<std::uint64_t>>(0);
};

ORVOVectorAnimationPlayerView::ORVOVectorAnimationPlayerView() : impl_(std::make_unique<Impl>()) {
    // The bitmap may be smaller than the view; aspect-fit scaling enlarges it without distorting
    // it.
    setContentMode(ContentMode::ScaleAspectFit);
}

ORVOVectorAnimationPlayerView::~ORVOVectorAnimationPlayerView() {
    stop();
    // No load carries this number, so work still queued finds itself out of date and skips its
    // decoding or drawing.
    impl_->latest->store(UINT64_MAX);
}

// Stops first, because the running timer belongs to the old animation. Clearing `overran` lets
// play() work again. A null `decoded` leaves the player without an animation. `drawing` is left
// alone: a frame of the previous load may still be under way, and its own answer clears the flag.
void ORVOVectorAnimationPlayerView::adopt(std::shared_ptr<const Decoded> decoded) {
    stop();
    impl_->decoded = std::move(decoded);
    impl_->overran = false;
    impl_->drawn = 0;
    frame_ = 0;
}

bool ORVOVectorAnimationPlayerView::loadAnimationData(const std::string& json, const std::string& name) {
    // Raising the number first makes background loads and frames already under way stale. The
    // check and the start of the process then run on the calling thread, and a failed load drops
    // the earlier animation too.
    ++*impl_->latest;
    impl_->name = name;
    auto decoded = decodeAnimation(json, name);
    adopt(decoded);
    return decoded != nullptr;
}

void ORVOVectorAnimationPlayerView::loadAnimationDataInBackground(std::string json, std::string name,
                                                                  std::function<void(bool)> completion) {
    // The block keeps this number and compares it with `latest`; a difference means that a newer
    // load has begun or the view has ended.
    const std::uint64_t load = ++*impl_->latest;
    std::weak_ptr<ORVOVectorAnimationPlayerView> weak =
        std::static_pointer_cast<ORVOVectorAnimationPlayerView>(shared_from_this());
    // The view is only ever reached back on the main queue.
    animationQueue()->async([weak, latest = impl_->latest, load, json = std::move(json), name = std::move(name),
                             completion = std::move(completion)]() mutable {
        // Tested before the costly part, so a load already replaced is not checked and starts no
        // process.
        if (latest->load() != load) return;
        auto decoded = decodeAnimation(json, name);
        json.clear();
        platform::MainLoop::main()->async([weak, load, decoded, name, completion = std::move(completion)] {
            auto view = weak.lock();
            // Tested again, because a newer load may have begun while this one was being decoded.
            // Its completion is then not called.
            if (!view || view->impl_->latest->load() != load) return;
            // A failed background load leaves the present animation and its name in place; the
            // completion gets false.
            if (decoded) {
                view->impl_->name = name;
                view->adopt(decoded);
            }
            if (completion) completion(decoded != nullptr);
        });
    });
}

bool ORVOVectorAnimationPlayerView::isLoaded() const { return impl_->decoded != nullptr; }

bool ORVOVectorAnimationPlayerView::isDrawingFrame() const { return impl_->drawing; }

std::size_t ORVOVectorAnimationPlayerView::totalFrames() const {
    return impl_->decoded ? impl_->decoded->process->info().frames : 0;
}

std::pair<int, int> ORVOVectorAnimationPlayerView::drawnSize(Size size) const {
    return impl_->decoded ? drawnSizeOf(*impl_->decoded, size) : std::pair<int, int>(0, 0);
}

std::shared_ptr<Bitmap> ORVOVectorAnimationPlayerView::drawFrame(std::size_t frame, Size size) const {
    if (!impl_->decoded) return nullptr;
    auto [width, height] = drawnSize(size);
    // Waits on the calling thread. The limit is the long one, since this may be the first frame,
    // during which the process also sets itself up.
    auto drawn = drawAnimationFrame(*impl_->decoded, frame, width, height, frameTimeLimit_ * 4);
    // exchange() returns the earlier value, so whichever of drawFrame and showFrame sees the end
    // first writes the log line and the other stays silent.
    if (drawn.ended && !impl_->decoded->endLogged.exchange(true)) {
        WDXLogError("Stopped the vector animation %@: frame %@ %@", impl_->name, std::to_string(frame), drawn.refusal);
    }
    return drawn.bitmap;
}

void ORVOVectorAnimationPlayerView::showFrame(std::size_t frame) {
    // A request made during a draw is dropped, not queued.
    if (!impl_->decoded || impl_->drawing) return;
    impl_->drawing = true;
    // The drawing keeps the animation; it reaches the view again only on
    // the main queue.
    const auto [w, h] = drawnSize(bounds().size);
    // Plain copies, because lambdas cannot capture structured bindings before C++20.
    const int width = w, height = h;
    std::weak_ptr<ORVOVectorAnimationPlayerView> weak =
        std::static_pointer_cast<ORVOVectorAnimationPlayerView>(shared_from_this());
    const std::uint64_t load = impl_->latest->load();
    // The drawing process sets up what it draws with while it draws the
    // first frame, which may take four times as long.
    const double limit = frameTimeLimit_ * (impl_->drawn == 0 ? 4 : 1);
    frameQueue()->async([weak, decoded = impl_->decoded, frame, width, height, load, limit, latest = impl_->latest] {
        if (latest->load() != load) {
            // Even a skipped frame must clear the flag; otherwise showFrame would turn down later
            // requests for good.
            platform::MainLoop::main()->async([weak] {
                if (auto view = weak.lock()) view->impl_->drawing = false;
            });
            return;
        }
        auto start = std::chrono::steady_clock::now();
        auto drawn = drawAnimationFrame(*decoded, frame, width, height, limit);
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // An end of the drawing process is logged once, whoever saw it first.
        const bool logged = drawn.ended && decoded->endLogged.exchange(true);
        platform::MainLoop::main()->async([weak, bitmap = std::move(drawn.bitmap), refusal = std::move(drawn.refusal),
                                           frame, took, load, limit, logged] {
            auto view = weak.lock();
            if (!view) return;
            // Cleared before the load number is compared, so that a frame of an old load does not
            // block the drawing of the new one.
            view->impl_->drawing = false;
            if (view->impl_->latest->load() != load) return;
            // Without a bitmap, both the picture and frame_ stay at the frame shown last.
            if (bitmap) {
                view->frame_ = frame;
                view->setImage(Image::withBitmap(bitmap));
            }
            // Counted even when nothing was drawn, so the longer limit applies to the first answer
            // after a load and not to later ones.
            ++view->impl_->drawn;
            if (view->impl_->overran) return;
            // A refusal takes precedence over the time. A frame that arrives late is still shown
            // above, and then stops the animation: 0.61 s against 0.5 s gives "took 0.610 s to
            // draw (at most 0.500 s)".
            std::string why = !refusal.empty() ? refusal
                              : took > limit ? "took " + seconds(took) + " s to draw (at most " + seconds(limit) + " s)"
                                             : std::string();
            if (why.empty()) return;
            // Stays set until adopt() takes a new animation, and makes play() return at once.
            view->impl_->overran = true;
            view->stop();
            if (!logged)
                WDXLogError("Stopped the vector animation %@: frame %@ %@", view->impl_->name, std::to_string(frame),
                            why);
        });
    });
}

void ORVOVectorAnimationPlayerView::play() {
    // Returning when already playing keeps a second chain of timers from starting beside the
    // first.
    if (!impl_->decoded || playing_ || impl_->overran) return;
    playing_ = true;
    clock_ = platform::Clock::shared();
    showFrame(frame_);
    tick();
}

void ORVOVectorAnimationPlayerView::tick() {
    if (!playing_ || !impl_->decoded) return;
    double rate = impl_->decoded->process->info().frameRate;
    std::weak_ptr<ORVOVectorAnimationPlayerView> weak =
        std::static_pointer_cast<ORVOVectorAnimationPlayerView>(shared_from_this());
    // Schedules a single step, and the block calls tick() again to keep going. 25 frames a second
    // give 0.04 s; a rate of zero or less falls back to 1/30 s.
    timer_ = clock_->scheduleAfter(rate > 0 ? 1.0 / rate : 1.0 / 30, [weak] {
        platform::MainLoop::main()->async([weak] {
            auto view = weak.lock();
            // stop() may have run between the timer firing and this block reaching the main queue.
            if (!view || !view->playing_) return;
            // While a frame is being drawn the ticks that come are dropped.
            if (!view->impl_->drawing) {
                // Counted from the frame shown last, so a slow frame delays the ones after it
                // instead of causing them to be skipped.
                std::size_t next = view->frame_ + 1;
                if (next >= view->totalFrames()) {
                    if (!view->loops_) {
                        view->playing_ = false;
                        return;
                    }
                    next = 0;
                }
                view->showFrame(next);
            }
            view->tick();
        });
    });
}

// May be called repeatedly or before play(). A timer block already on its way sees playing_ false
// and ends the chain. A frame being drawn is not interrupted and is still shown when it arrives.
void ORVOVectorAnimationPlayerView::stop() {
    playing_ = false;
    if (timer_ && clock_) clock_->cancel(timer_);
    timer_ = 0;
}

// ---- vector animation element

std::shared_ptr<ORVOVizletLottieAnimationView> ORVOVizletLottieAnimationView::initWithVizletElement(
    ORVOVizletElementPtr element) {
    return makeView<ORVOVizletLottieAnimationView>(std::move(element));
}

ORVOVizletLottieAnimationView::ORVOVizletLottieAnimationView(ORVOVizletElementPtr element)
    : element_(std::move(element)) {
    currentStyle_ = element_ ? element_->style : nullptr;
}

ORVOVizletLottieAnimationView::~ORVOVizletLottieAnimationView() {
    // Other code may hold the player through lottieView(), so it is stopped here rather than left
    // running until its last owner lets go.
    if (lottieView_) lottieView_->stop();
}

void ORVOVizletLottieAnimationView::setupWithStyle(const ORVOVizletElementStylePtr& style) {
    // Needs the player to exist already, so it is called after each new one is made. Without a
    // style the player keeps its default, which is to loop.
    if (style && lottieView_) lottieView_->setLoops(style->loopLottieAnimation);
}

void ORVOVizletLottieAnimationView::configureWithElementData(const ORVOVizletElementDataPtr& elementData,
                                                             const std::shared_ptr<ORVOVizletActionsReceiver>&) {
    if (!elementData) return;
    // A new configuration replaces the earlier player.
    if (lottieView_) {
        lottieView_->stop();
        lottieView_->removeFromSuperview();
        lottieView_.reset();
    }
    if (!currentStyle_) {
        currentStyle_ = elementData->style;
    } else if (elementData->style) {
        currentStyle_->styleByMergingStyle(elementData->style);
    }
    // `URL` takes precedence when both are present; lottieURL is read if it is missing.
    animationURL_ = elementData->URL ? elementData->URL : elementData->lottieURL;
    if (isBlank(animationURL_)) return;  // nothing to play
    auto player = makeView<ORVOVectorAnimationPlayerView>();
    lottieView_ = player;
    orvo_addSameSizedSubView(*this, player);
    setupWithStyle(currentStyle_);
    platform::Url url = *animationURL_;
    if (scheme(url) == "file") {
        auto name = orvo_imageName(url);
        auto bundle = platform::Bundle::mainBundle();
        std::optional<std::filesystem::path> path;
        // The name is taken from data. One containing "/" or ".." is not looked up, so it cannot
        // point outside the place where the bundle keeps its resources.
        if (name && bundle && name->find('/') == std::string::npos && name->find("..") == std::string::npos) {
            path = bundle->pathForResource(*name, "json");
        }
        if (!path) {
            WDXLogError("No animation named %@ in the main bundle", name.value_or("(null)"));
            return;
        }
        // At most one byte past the bound is read: enough for the check to refuse.
        std::ifstream file(*path, std::ios::binary);
        std::string json(orvo::detail::VectorAnimationLimits{}.maxBytes + 1, '\0');
        file.read(json.data(), static_cast<std::streamsize>(json.size()));
        // Cuts the buffer down to the bytes actually read. A file that could not be opened gives a
        // count of 0 and so an empty text.
        json.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
        if (player->loadAnimationData(json, *name)) player->play();
        return;
    }
    if (scheme(url) != "https") return;
    // One provider serves all views of this type, so its cache folder and accepted types are set
    // up once.
    static const auto provider = [] {
        auto p = ORVONetworkMediaProvider::initWithCacheDirectoryNamed("ORVOVizletAnimations");
        // Servers send animations as JSON, as text or as plain bytes.
        p->setAcceptedContentTypes({"application/json", "text/json", "text/plain", "application/octet-stream"});
        return p;
    }();
    std::weak_ptr<ORVOVectorAnimationPlayerView> weakPlayer = player;
    // This form of the URL, not the full one, goes into the log lines here and into those of the
    // player.
    const std::string name = orvo::images::detail::redactedURL(url.text);
    auto play = [weakPlayer, name](const platform::Bytes& bytes) {
        auto strong = weakPlayer.lock();
        if (!strong) return;
        // The completion captures the weak pointer, not `strong`, so a load in progress does not
        // keep a discarded player alive.
        strong->loadAnimationDataInBackground(std::string(bytes.begin(), bytes.end()), name, [weakPlayer](bool loaded) {
            auto loadedPlayer = weakPlayer.lock();
            if (loaded && loadedPlayer) loadedPlayer->play();
        });
    };
    auto cached =
        provider->dataFromURL(url, [play, name](platform::ErrorPtr error, std::optional<platform::Bytes> data) {
            if (error || !data) {
                WDXLogError("Couldn't fetch the vector animation %@: %@", name, error);
                return;
            }
            // The bytes are copied into the block, and the load starts on the main queue, where
            // the player's state belongs.
            platform::MainLoop::main()->async([play, bytes = *data] { play(bytes); });
        });
    // Bytes returned directly need no hop: this code is already running on the main thread.
    if (cached) play(*cached);
}

// ---- video

std::shared_ptr<ORVOVizletYouTubeView> ORVOVizletYouTubeView::initWithVizletElement(ORVOVizletElementPtr element) {
    auto view = makeView<ORVOVizletYouTubeView>(std::move(element));
    // Subviews are added after construction, because no shared_ptr owns the view yet while its
    // constructor runs.
    view->build();
    return view;
}

ORVOVizletYouTubeView::ORVOVizletYouTubeView(ORVOVizletElementPtr element)
    : View(Rect{0, 0, 100, 100}), element_(std::move(element)) {
    setBackgroundColor(Color::rgba(0xA5 / 255.0, 0xA5 / 255.0, 0xA5 / 255.0));
}

// The order of adding sets the stacking: placeholder at the bottom, thumbnail above it, button on
// top. A thumbnail view without an image lets the placeholder show through. The flag makes
// repeated calls harmless, so resetView can call this first.
void ORVOVizletYouTubeView::build() {
    if (built_) return;
    built_ = true;
    placeholderImageView_ = makeView<ImageView>(Rect{}, Image::named("video_placeholder_image"));
    orvo_addCentralizedSubView(*this, placeholderImageView_);
    backgroundImageView_ = makeView<ImageView>();
    backgroundImageView_->setContentMode(ContentMode::ScaleAspectFill);
    orvo_addSameSizedSubView(*this, backgroundImageView_);
    playButton_ = Button::make(ButtonType::Custom);
    playButton_->setBackgroundImage(Image::named("video_play_button"), ControlStateNormal);
    orvo_addCentralizedSubView(*this, playButton_);
    playButton_->setHidden(true);
}

void ORVOVizletYouTubeView::resetView() {
    build();
    // The pointers are collected first because removing a recogniser changes the list that would
    // be walked. Without the removal, a view configured again would still report taps for its
    // earlier video.
    std::vector<const GestureRecognizer*> recognizers;
    for (const auto& r : playButton_->gestureRecognizers()) recognizers.push_back(r.get());
    for (const auto* r : recognizers) playButton_->removeGestureRecognizer(r);
    backgroundImageView_->setImage(nullptr);
    placeholderImageView_->setImage(Image::named("video_placeholder_image"));
    // The thumbnail callback takes the placeholder out of the view. Here it goes back in, and to
    // the bottom, since adding it puts it above the thumbnail and the button.
    if (placeholderImageView_->superview().get() != this) {
        orvo_addCentralizedSubView(*this, placeholderImageView_);
        sendSubviewToBack(placeholderImageView_.get());
    }
    playButton_->setHidden(true);
}

void ORVOVizletYouTubeView::configureWithElementData(
    const ORVOVizletElementDataPtr& elementData, const std::shared_ptr<ORVOVizletActionsReceiver>& actionsReceiver) {
    if (!elementData) return;
    // Replaced before anything else, so a thumbnail still on its way for the previous video no
    // longer matches.
    videoURL_ = elementData->URL;
    resetView();
    if (!videoURL_) return;
    auto recognizer = ORVOTapGestureRecognizer::make();
    // The tap carries this video's URL. The button stays hidden until a thumbnail is shown, so
    // there is nothing to tap before then.
    recognizer->addTarget(actionsReceiver, ORVOVizletSelector::TapOnYoutubeElement, *videoURL_);
    playButton_->addGestureRecognizer(recognizer);
    auto videoID = ORVOVizletUtil::youtubeVideoIDFromURL(videoURL_);
    auto client = ORVOVideoServiceClient::sharedClient();
    // Without a video identifier or a client the view keeps its placeholder look.
    if (!videoID || !client) return;
    std::weak_ptr<ORVOVizletYouTubeView> weak = std::static_pointer_cast<ORVOVizletYouTubeView>(shared_from_this());
    platform::Url asked = *videoURL_;
    client->fetchVideoWithIdentifier(*videoID, [weak, asked](std::optional<ORVOVideoRecord> record) {
        // A missing record, a blank thumbnail URL or a scheme other than https ends here, leaving
        // the placeholder in place.
        if (!record || isBlank(record->smallThumbnailURL) || scheme(*record->smallThumbnailURL) != "https") return;
        platform::Url thumbnail = *record->smallThumbnailURL;
        platform::MainLoop::main()->async([weak, asked, thumbnail] {
            ORVONetworkImageProvider::sharedProvider()->fetchImageFromURL(thumbnail, [weak, asked](ImagePtr image) {
                auto view = weak.lock();
                // What is compared is the video's URL, not the thumbnail's, because that is what
                // the view stores. One test here covers both waits, for the record and for the
                // image.
                if (!view || !image || !sameURL(asked, view->videoURL_)) return;
                view->backgroundImageView_->setImage(image);
                view->placeholderImageView_->removeFromSuperview();
                view->playButton_->setHidden(false);
            });
        });
    });
}
