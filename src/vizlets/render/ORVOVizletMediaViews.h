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

#include "CardServicesExport.h"
#include "platform/dispatch/Clock.h"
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

// Plays one vector animation (JSON) with librlottie at the view's size,
// frame by frame on the clock. An animation is checked against the bounds of
// orvo::detail::VectorAnimationLimits before librlottie reads it; one beyond
// them is refused with an ERROR line naming the bound.
class ORVOVectorAnimationPlayerView : public platform::ui::ImageView {
public:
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
    void play();
    void stop();
    bool isPlaying() const { return playing_; }
    std::size_t currentFrameNumber() const { return frame_; }
    std::size_t totalFrames() const;
    // Renders the frame at the view's size and shows it.
    void showFrame(std::size_t frame);
    std::string typeName() const override { return "ORVOVectorAnimationPlayerView"; }

private:
    void tick();
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool loops_ = true;
    bool playing_ = false;
    std::size_t frame_ = 0;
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
