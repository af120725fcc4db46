// A drawing context on Cairo, in points. Either a bitmap context that owns
// its pixels (size in points, scale in pixels per point, opaque or not) or a
// context over a Cairo target someone else owns (the window host's surface).
// State (transform, clip, colours, line style, alpha, blend mode, shadow)
// is saved and restored as a stack. The view renderer, drawing hooks of
// views and image operations all draw through one.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/Bitmap.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Path.h"

CARDSERVICES_API_BEGIN

typedef struct _cairo cairo_t;

namespace platform::ui {

enum class BlendMode {
    Normal,
    Multiply,
    Screen,
    Overlay,
    Darken,
    Lighten,
    ColorDodge,
    ColorBurn,
    SoftLight,
    HardLight,
    Difference,
    Exclusion,
    Hue,
    Saturation,
    Color,
    Luminosity,
    Clear,
    Copy,
    SourceIn,
    SourceOut,
    SourceAtop,
    DestinationOver,
    DestinationIn,
    DestinationOut,
    DestinationAtop,
    Xor,
};

enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };

// One stop of a gradient: a colour at a location from 0 to 1.
struct GradientStop {
    double location = 0;
    Color color;
};

// Plain text as the context draws it through its text hook: a Pango font
// description ("Sans 17", "DejaVu Sans Bold 12px"), a colour, and an
// optional width to wrap at (0: one line).
struct TextStyle {
    std::string font = "Sans 12";
    Color color = Color::black();
    double wrapWidth = 0;
};

class DrawingContext {
public:
    // A bitmap context of `size` points at `scale` pixels per point, cleared
    // to transparent (black when opaque). Empty for a size or scale that is
    // not positive or a pixel size above Bitmap::kMaxDimension a side or
    // Bitmap::kMaxPixels in all.
    static std::unique_ptr<DrawingContext> makeBitmap(Size size, double scale = 1, bool opaque = false,
                                                      platform::ErrorPtr* error = nullptr);
    // Draws through `cr`, whose current transform maps points already
    // (the caller owns `cr`, which must outlive the context).
    static std::unique_ptr<DrawingContext> wrap(cairo_t* cr, Size size, double scale);
    ~DrawingContext();
    DrawingContext(const DrawingContext&) = delete;
    DrawingContext& operator=(const DrawingContext&) = delete;

    Size size() const { return size_; }
    double scale() const { return scale_; }
    bool opaque() const { return opaque_; }
    // The Cairo context, for drawing the toolkit does not cover (text
    // layout with pango-cairo). Keep save/restore balanced.
    cairo_t* cairo() const { return cr_; }
    // Whether the context still draws: Cairo stops for good at the first
    // error (out of memory, an invalid transform handed to cairo()).
    // False, with the error, once it has.
    bool ok(platform::ErrorPtr* error = nullptr) const;

    // --- state
    void save();
    void restore();
    void translate(double tx, double ty);
    void scaleBy(double sx, double sy);
    void rotate(double angle);
    void concat(const AffineTransform& t);
    AffineTransform transform() const;  // points to points, from the context's origin
    void setFillColor(const Color& c);
    void setStrokeColor(const Color& c);
    void setLineWidth(double w);
    void setLineCap(LineCap cap);
    void setLineJoin(LineJoin join);
    void setLineDash(std::vector<double> lengths, double phase = 0);
    void setAlpha(double alpha);  // multiplies everything drawn after it
    void setBlendMode(BlendMode mode);
    // A blurred shadow under everything drawn until restore (`blur` is the
    // blur radius in points); a clear colour turns it off.
    void setShadow(Point offset, double blur, const Color& color);

    // --- drawing
    void fillRect(const Rect& r);
    void strokeRect(const Rect& r);
    void clearRect(const Rect& r);  // to transparent
    void fillPath(const Path& p, FillRule rule = FillRule::NonZero);
    void strokePath(const Path& p);
    void fillEllipse(const Rect& r);
    // Draws only the shadow the current shadow settings cast for `p` filled.
    void drawShadowOnly(const Path& p, FillRule rule = FillRule::NonZero);
    void strokeLine(Point a, Point b);
    void clipToRect(const Rect& r);
    void clipToPath(const Path& p, FillRule rule = FillRule::NonZero);
    Rect clipBounds() const;
    void drawLinearGradient(const std::vector<GradientStop>& stops, Point start, Point end);
    void drawRadialGradient(const std::vector<GradientStop>& stops, Point center, double radius);
    // Scales the bitmap into `dest` (smooth filtering).
    void drawBitmap(const Bitmap& bitmap, const Rect& dest);
    // Text hook: lays `text` out with Pango in `style` and draws it with
    // its top-left at `origin`; returns the laid-out size in points.
    Size drawText(std::string_view text, Point origin, const TextStyle& style);
    // The size `drawText` would take.
    static Size measureText(std::string_view text, const TextStyle& style);

    // Groups: everything drawn between begin and end is composited at once
    // with `alpha` (how layer opacity applies to a whole subtree).
    void beginGroup();
    void endGroup(double alpha);
    // Ends a group, compositing it with `alpha` over the shadow it casts.
    void endGroupWithShadow(double alpha, Point offset, double blur, const Color& color);
    // Ends a group and uses what it drew as an alpha mask for what is below,
    // drawn since the matching beginGroup of the content (mask layers).
    void beginMaskedGroup();
    void beginMask();
    void endMaskedGroup();

    // A bitmap context's pixels so far (a copy); empty for a wrapped context.
    std::shared_ptr<Bitmap> makeBitmapSnapshot() const;
    // The bitmap a bitmap context draws into (shared, live).
    std::shared_ptr<Bitmap> bitmap() const { return bitmap_; }

private:
    DrawingContext() = default;
    struct State;
    State& state();
    const State& state() const;
    void applySource(const Color& c);
    void drawWithShadow(const std::function<void()>& draw, bool drawContent = true);
    cairo_t* cr_ = nullptr;
    bool ownsCairo_ = false;
    std::shared_ptr<Bitmap> bitmap_;
    Size size_;
    double scale_ = 1;
    bool opaque_ = false;
    std::vector<State> states_;
    int maskDepth_ = 0;
};

}  // namespace platform::ui

CARDSERVICES_API_END
