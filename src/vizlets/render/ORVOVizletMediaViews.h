// The media element views: an image, an animated GIF, a vector animation
// (played with librlottie) and a video-service video shown as its thumbnail
// with a play button. Media come from the shared providers, over https
// through the caches or from the main bundle ("file" URLs); a result is
// applied only while the view still shows the URL it was asked for.
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "CardServicesExport.h"
#include "platform/dispatch/Clock.h"
#include "platform/ui/Bitmap.h"
#include "platform/ui/controls/AnimatedImageView.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/ImageView.h"
#include "vizlets/render/ORVOVizletElementView.h"
#include "vizlets/render/ORVOVizletTextViews.h"

CARDSERVICES_API_BEGIN

class ORVOVizletImageView : public platform::ui::ImageView, public ORVOVizletElementView {
public:
    static std::shared_ptr<ORVOVizletImageView> initWithVizletElement(ORVOVizletElementPtr element);
    explicit ORVOVizletImageView(ORVOVizletElementPtr element);
    const ORVOVizletElementPtr& vizletElement() const override { return element_; }
    void configureWithElementData(const ORVOVizletElementDataPtr& elementData,
                                  const std::shared_ptr<ORVOVizletActionsReceiver>& actionsReceiver) override;
    void updateAndApplyStyle(const ORVOVizletElementStylePtr& style, const ORVOVizletElementLayoutPtr& layout);
    // Pads the image by the layout's padding and shows it.
    void addImageAfterApplyingInsetsToImage(const platform::ui::ImagePtr& image);
    const std::optional<platform::Url>& imageURL() const { return imageURL_; }
    const std::optional<platform::Url>& placeholderURL() const { return placeholderURL_; }
    std::string typeName() const override { return "ORVOVizletImageView"; }

private:
    ORVOVizletElementPtr element_;
    ORVOVizletCurrentStyle current_;
    std::optional<platform::Url> imageURL_, placeholderURL_;
};

class ORVOVizletGIFView : public platform::ui::AnimatedImageView, public ORVOVizletElementView {
public:
    static std::shared_ptr<ORVOVizletGIFView> initWithVizletElement(ORVOVizletElementPtr element);
    explicit ORVOVizletGIFView(ORVOVizletElementPtr element);
    const ORVOVizletElementPtr& vizletElement() const override { return element_; }
    void configureWithElementData(const ORVOVizletElementDataPtr& elementData,
                                  const std::shared_ptr<ORVOVizletActionsReceiver>& actionsReceiver) override;
    const std::optional<platform::Url>& GIFURL() const { return GIFURL_; }
    std::string typeName() const override { return "ORVOVizletGIFView"; }

private:
    void showAnimated(const platform::ui::ImagePtr& image);
    ORVOVizletElementPtr element_;
    std::optional<platform::Url> GIFURL_, placeholderGIFURL_;
};

// Plays one vector animation (JSON), frame by frame on the clock. An
// animation is checked against the bounds of
// orvo::detail::VectorAnimationLimits first, and the renderer (librlottie)
// reads the document the check wrote out and read, never the text that
// came; one beyond the bounds is refused with an ERROR line naming the
// bound.
//
// The renderer never runs in the application: each loaded animation has a
// drawing process of its own (vector-animation-helper, installed in the
// folder "cardservices" beside the library), whose address space is
// limited, and frames come back through memory both share. Frames are
// drawn off the main queue, one at a time for each player (a tick that
// finds the previous frame still being drawn is dropped), at the view's
// size, at most 2048 pixels a side, and smaller when the animation draws
// so many things that a frame would draw more than kMaxDrawnPixels pixels
// in all (the view scales it up). The drawing process measures the paths
// of a frame where the frame puts them (dashes and stroke widths counted)
// and draws a frame whose paths cost more than kMaxPathPixels and
// kMaxCrossings allow smaller, and one beyond them even at a few pixels
// not at all. Such a frame, one that takes longer than frameTimeLimit() to
// draw (its drawing process is killed when the time is up), and a drawing
// process that runs out of memory or crashes stop the animation for good
// with one ERROR line; the main loop never waits for a frame, and no
// animation waits for another's.
class ORVOVectorAnimationPlayerView : public platform::ui::ImageView {
public:
    // Pixels a frame may draw, counted once for every fill, stroke, solid
    // layer and image layer the animation builds.
    static constexpr double kMaxDrawnPixels = 1 << 28;
    static constexpr int kMaxSide = 2048;
    // What the paths of a frame may cost, together, where the frame puts
    // them: the pixels they span (a thousand paths round a 2048-pixel
    // frame), and the rows of the frame their edges cross (a thousand paths
    // across a 2048-pixel frame, twice), which bound the rasteriser's time
    // and memory.
    static constexpr double kMaxPathPixels = 1 << 23;
    static constexpr double kMaxCrossings = 1 << 22;
    // A decoded animation (opaque).
    struct Decoded;

    ORVOVectorAnimationPlayerView();
    ~ORVOVectorAnimationPlayerView() override;
    // False when the text is refused or not an animation. `name` names the
    // animation in log lines.
    bool loadAnimationData(const std::string& json, const std::string& name);
    // Checks and decodes on a background queue (one animation at a time);
    // back on the main queue the result replaces the shown animation and
    // `completion` gets whether it loaded. A later load, or the view's end,
    // drops an earlier one without an answer.
    void loadAnimationDataInBackground(std::string json, std::string name, std::function<void(bool loaded)> completion);
    bool isLoaded() const;
    bool loops() const { return loops_; }
    void setLoops(bool loops) { loops_ = loops; }
    // Does nothing once the animation has been stopped for a frame that
    // overran its time.
    void play();
    void stop();
    bool isPlaying() const { return playing_; }
    // The frame shown last.
    std::size_t currentFrameNumber() const { return frame_; }
    std::size_t totalFrames() const;
    // Has the frame drawn off the main queue and shown when it is ready;
    // nothing while another frame is being drawn.
    void showFrame(std::size_t frame);
    bool isDrawingFrame() const;
    // Has the frame drawn at `size` points (the animation's own size when
    // empty) and waits for it, at most four times frameTimeLimit(); nothing
    // without an animation, when the frame costs too much to draw, or when
    // its drawing process ended (logged once, as for a played frame). The
    // bitmap may be smaller than drawnSize() says when the frame's paths
    // cost too much at that size. For one thread at a time.
    std::shared_ptr<platform::ui::Bitmap> drawFrame(std::size_t frame, platform::ui::Size size) const;
    // The pixel size drawFrame uses for `size`.
    std::pair<int, int> drawnSize(platform::ui::Size size) const;
    // How long one frame may take to draw (seconds, default half a second;
    // the first frame after a load may take four times as long); a frame
    // still being drawn then has its drawing process killed.
    double frameTimeLimit() const { return frameTimeLimit_; }
    void setFrameTimeLimit(double seconds) { frameTimeLimit_ = seconds; }
    std::string typeName() const override { return "ORVOVectorAnimationPlayerView"; }

private:
    void tick();
    void adopt(std::shared_ptr<const Decoded> decoded);
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool loops_ = true;
    bool playing_ = false;
    std::size_t frame_ = 0;
    double frameTimeLimit_ = 0.5;
    platform::Clock::Handle timer_ = 0;
    std::shared_ptr<platform::Clock> clock_;
};

class ORVOVizletLottieAnimationView : public platform::ui::View, public ORVOVizletElementView {
public:
    static std::shared_ptr<ORVOVizletLottieAnimationView> initWithVizletElement(ORVOVizletElementPtr element);
    explicit ORVOVizletLottieAnimationView(ORVOVizletElementPtr element);
    ~ORVOVizletLottieAnimationView() override;
    const ORVOVizletElementPtr& vizletElement() const override { return element_; }
    void configureWithElementData(const ORVOVizletElementDataPtr& elementData,
                                  const std::shared_ptr<ORVOVizletActionsReceiver>& actionsReceiver) override;
    const std::shared_ptr<ORVOVectorAnimationPlayerView>& lottieView() const { return lottieView_; }
    std::string typeName() const override { return "ORVOVizletLottieAnimationView"; }

private:
    void setupWithStyle(const ORVOVizletElementStylePtr& style);
    ORVOVizletElementPtr element_;
    ORVOVizletElementStylePtr currentStyle_;
    std::shared_ptr<ORVOVectorAnimationPlayerView> lottieView_;
    std::optional<platform::Url> animationURL_;
};

class ORVOVizletYouTubeView : public platform::ui::View, public ORVOVizletElementView {
public:
    static std::shared_ptr<ORVOVizletYouTubeView> initWithVizletElement(ORVOVizletElementPtr element);
    explicit ORVOVizletYouTubeView(ORVOVizletElementPtr element);
    const ORVOVizletElementPtr& vizletElement() const override { return element_; }
    void configureWithElementData(const ORVOVizletElementDataPtr& elementData,
                                  const std::shared_ptr<ORVOVizletActionsReceiver>& actionsReceiver) override;
    // Back to the placeholder look: no thumbnail, hidden button without recognisers.
    void resetView();
    const std::shared_ptr<platform::ui::ImageView>& placeholderImageView() const { return placeholderImageView_; }
    const std::shared_ptr<platform::ui::ImageView>& backgroundImageView() const { return backgroundImageView_; }
    const std::shared_ptr<platform::ui::Button>& playButton() const { return playButton_; }
    std::string typeName() const override { return "ORVOVizletYouTubeView"; }

private:
    void build();
    ORVOVizletElementPtr element_;
    std::shared_ptr<platform::ui::ImageView> placeholderImageView_, backgroundImageView_;
    std::shared_ptr<platform::ui::Button> playButton_;
    std::optional<platform::Url> videoURL_;
    bool built_ = false;
};

CARDSERVICES_API_END
