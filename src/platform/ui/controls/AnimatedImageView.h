// An image view that plays an animated image (a GIF or WebP with frames):
// each frame stays for its own delay on the shared clock, and the animation
// repeats as often as the image's loop count says (0: forever), then rests
// on the last frame. The frame shown is worked out from the time since the
// start, so a late main queue never slows the animation down; a wake-up at
// each frame change redraws. Setting an animated image starts it; a still
// image just shows.

#pragma once

#include <functional>

#include "CardServicesExport.h"
#include "platform/dispatch/TaskHandle.h"
#include "platform/ui/controls/ImageView.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class AnimatedImageView : public ImageView {
public:
    // Frame delays shorter than this play at kDefaultFrameDelay, as browsers do.
    static constexpr double kMinimumFrameDelay = 0.02;
    static constexpr double kDefaultFrameDelay = 0.1;

    explicit AnimatedImageView(const Rect& frame = {}, ImagePtr image = nullptr);
    ~AnimatedImageView() override;

    void setImage(ImagePtr image) override;
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }
    std::size_t currentFrameIndex() const { return position().frame; }
    // Plays finished so far in this run.
    int completedLoops() const { return position().loops; }
    // Called when the animation ends by itself after its last loop.
    void setLoopCompletion(std::function<void()> completion) { loopCompletion_ = std::move(completion); }

    std::string typeName() const override { return "AnimatedImageView"; }

protected:
    std::shared_ptr<const Bitmap> currentFrame() const override;
    // An animated image given at construction starts once the view has a
    // superview (before that it has no shared owner to run for).
    void didMoveToSuperview() override;

private:
    struct Position {
        std::size_t frame = 0;
        int loops = 0;
        bool finished = false;
        double untilNext = 0;  // seconds to the next frame change
    };
    // Where the animation stands now (the stored place while stopped).
    Position position() const;
    void tick();
    void scheduleTick(double seconds);
    double delayOf(std::size_t index) const;
    double offsetOf(std::size_t frame) const;
    bool animating_ = false;
    std::size_t frameIndex_ = 0;  // while stopped
    int loops_ = 0;               // while stopped
    double start_ = 0;            // clock seconds at frame 0 of loop 0, while animating
    platform::TaskHandle next_;
    std::function<void()> loopCompletion_;
};

}  // namespace platform::ui

CARDSERVICES_API_END
