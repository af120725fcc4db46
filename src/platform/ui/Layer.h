// A layer: the visual properties of one node of the view tree, drawn by the
// renderer. It owns its sublayers and its mask layer, knows its superlayer
// weakly, and keeps the geometry in its superlayer's coordinates
// (position of the anchor point, bounds, transform about the anchor point).
// Views each own one layer and keep their geometry in it; layers can also
// stand alone (gradient and shape layers inside a view's layer).
//
// Main thread only. Changes inside an animation block leave an animation
// record (see Animation.h); changes are reported up to the root layer's
// change callback so a window host knows to redraw.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Bitmap.h"
#include "platform/ui/Color.h"
#include "platform/ui/DrawingContext.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Path.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class Layer;

// Draws a layer's own content (views draw their layers this way).
class LayerDelegate {
public:
    virtual ~LayerDelegate() = default;
    virtual void drawLayer(Layer& layer, DrawingContext& context) = 0;
};

// How a layer's contents bitmap fills its bounds.
enum class ContentsGravity { Resize, ResizeAspect, ResizeAspectFill, Center, Top, Bottom, Left, Right };

// The animatable values as the renderer reads them at one moment.
struct LayerPresentation {
    Rect bounds;
    Point position;
    AffineTransform transform;
    double opacity = 1;
    std::optional<Color> backgroundColor;
    double cornerRadius = 0;
    double borderWidth = 0;
    Color borderColor;
};

class Layer : public std::enable_shared_from_this<Layer> {
public:
    static std::shared_ptr<Layer> make() { return std::make_shared<Layer>(); }
    Layer() = default;
    virtual ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    // --- geometry
    Rect bounds() const { return bounds_; }
    void setBounds(const Rect& r);
    Point position() const { return position_; }
    void setPosition(Point p);
    // Unit coordinates of the point of the bounds that sits at `position`
    // and about which the transform applies; default (0.5, 0.5).
    Point anchorPoint() const { return anchorPoint_; }
    void setAnchorPoint(Point p);
    AffineTransform transform() const { return transform_; }
    void setTransform(const AffineTransform& t);
    // The bounding box of the transformed bounds in the superlayer.
    Rect frame() const;
    // Sets position and bounds size from a frame (ignoring the transform).
    void setFrame(const Rect& r);
    // Maps a point of this layer's bounds space into the superlayer's.
    AffineTransform transformToSuperlayer() const;

    // --- appearance
    double opacity() const { return opacity_; }
    void setOpacity(double o);
    bool isHidden() const { return hidden_; }
    void setHidden(bool h);
    // Place among its sibling layers: drawn (and, for views, hit) above the
    // siblings of lower z position; equal positions keep the sublayer order.
    double zPosition() const { return zPosition_; }
    void setZPosition(double z);
    const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<Color> c);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double r);
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double w);
    const Color& borderColor() const { return borderColor_; }
    void setBorderColor(const Color& c);
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool m);
    // Shadow of the layer's composited content (or of shadowPath when set).
    const Color& shadowColor() const { return shadowColor_; }
    void setShadowColor(const Color& c);
    double shadowOpacity() const { return shadowOpacity_; }
    void setShadowOpacity(double o);
    Point shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(Point o);
    double shadowRadius() const { return shadowRadius_; }
    void setShadowRadius(double r);
    const std::optional<Path>& shadowPath() const { return shadowPath_; }
    void setShadowPath(std::optional<Path> p);
    const std::shared_ptr<const Bitmap>& contents() const { return contents_; }
    void setContents(std::shared_ptr<const Bitmap> bitmap);
    ContentsGravity contentsGravity() const { return contentsGravity_; }
    void setContentsGravity(ContentsGravity g);
    // Its alpha channel masks this layer; laid out in this layer's bounds space.
    const std::shared_ptr<Layer>& mask() const { return mask_; }
    void setMask(std::shared_ptr<Layer> mask);
    const std::string& name() const { return name_; }
    void setName(std::string n);

    // --- tree
    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
    // The sublayers from the bottom up: by z position, in sublayer order
    // where positions are equal.
    std::vector<Layer*> sublayersInDrawingOrder() const;
    std::shared_ptr<Layer> superlayer() const { return superlayer_.lock(); }
    void addSublayer(std::shared_ptr<Layer> layer);
    void insertSublayer(std::shared_ptr<Layer> layer, std::size_t index);  // index clamped
    void insertSublayerBelow(std::shared_ptr<Layer> layer, const Layer* sibling);
    void insertSublayerAbove(std::shared_ptr<Layer> layer, const Layer* sibling);
    void removeFromSuperlayer();

    LayerDelegate* delegate() const { return delegate_; }
    // A view going away clears it from whichever thread drops the view.
    void setDelegate(LayerDelegate* d);

    // --- drawing
    // Draws the layer's own content above its background (subclasses override;
    // the default asks the delegate).
    virtual void drawInContext(DrawingContext& context);
    // The part of the bounds space the layer's own drawing covers (its
    // bounds; a shape layer's path may reach past them).
    virtual Rect drawingExtent() const { return bounds_; }
    // Marks the content changed (the tree is drawn again).
    void setNeedsDisplay();
    // Counts the changes of this layer itself (any property, its content,
    // its list of sublayers); a host compares it between frames to find
    // what to redraw.
    std::uint64_t revision() const { return revision_; }
    // Called for every change in the tree below a root layer (set on the root).
    void setChangeCallback(std::function<void()> callback);

    // --- animation
    bool hasAnimations() const { return !animations_.empty(); }
    // Whether a running animation keeps touches away (its block did not
    // allow user interaction).
    bool blocksInteraction() const;
    std::vector<std::string> animationKeys() const;
    // Drops the animation records (their blocks complete unfinished).
    void removeAllAnimations();
    void removeAnimation(const std::string& key);
    // The animatable values at clock time `now` (the model when nothing animates).
    LayerPresentation presentation(platform::Clock::TimePoint now) const;
    LayerPresentation model() const;

protected:
    // Records an animated change of `key` when an animation block is open and
    // reports the change; subclasses call it from their setters.
    void propertyChanged(const std::string& key, const AnimatableValue& from, const AnimatableValue& to);
    void changed();

private:
    friend class AnimationGroup;
    struct Record {
        AnimatableValue from;
        AnimatableValue to;
        std::shared_ptr<AnimationGroup> group;
    };
    void dropRecord(const std::string& key, bool finished);
    void adopt(const std::shared_ptr<Layer>& layer);

    Rect bounds_;
    Point position_;
    Point anchorPoint_{0.5, 0.5};
    AffineTransform transform_;
    double opacity_ = 1;
    bool hidden_ = false;
    double zPosition_ = 0;
    std::optional<Color> backgroundColor_;
    double cornerRadius_ = 0;
    double borderWidth_ = 0;
    Color borderColor_ = Color::black();
    bool masksToBounds_ = false;
    Color shadowColor_ = Color::black();
    double shadowOpacity_ = 0;
    Point shadowOffset_{0, -3};
    double shadowRadius_ = 3;
    std::optional<Path> shadowPath_;
    std::shared_ptr<const Bitmap> contents_;
    ContentsGravity contentsGravity_ = ContentsGravity::Resize;
    std::shared_ptr<Layer> mask_;
    std::string name_;
    std::vector<std::shared_ptr<Layer>> sublayers_;
    std::weak_ptr<Layer> superlayer_;
    // The same layer, for walks up the tree that take no reference: set and
    // cleared with superlayer_, and by the superlayer when it goes.
    Layer* superlayerPointer_ = nullptr;
    LayerDelegate* delegate_ = nullptr;
    std::function<void()> changeCallback_;
    std::uint64_t revision_ = 0;
    std::map<std::string, Record> animations_;
};

// Fills its bounds with a gradient between `colors` at `locations` (spread
// evenly when empty), from `startPoint` to `endPoint` in unit coordinates of
// the bounds; radial gradients centre on startPoint and reach endPoint.
class GradientLayer : public Layer {
public:
    enum class Type { Axial, Radial };
    static std::shared_ptr<GradientLayer> make() { return std::make_shared<GradientLayer>(); }
    const std::vector<Color>& colors() const { return colors_; }
    void setColors(std::vector<Color> c);
    const std::vector<double>& locations() const { return locations_; }
    void setLocations(std::vector<double> l);
    Point startPoint() const { return startPoint_; }
    void setStartPoint(Point p);
    Point endPoint() const { return endPoint_; }
    void setEndPoint(Point p);
    Type type() const { return type_; }
    void setType(Type t);
    void drawInContext(DrawingContext& context) override;

private:
    std::vector<Color> colors_;
    std::vector<double> locations_;
    Point startPoint_{0.5, 0};
    Point endPoint_{0.5, 1};
    Type type_ = Type::Axial;
};

// Fills and strokes a path given in the layer's bounds space.
class ShapeLayer : public Layer {
public:
    static std::shared_ptr<ShapeLayer> make() { return std::make_shared<ShapeLayer>(); }
    const std::optional<Path>& path() const { return path_; }
    void setPath(std::optional<Path> p);
    const std::optional<Color>& fillColor() const { return fillColor_; }
    void setFillColor(std::optional<Color> c);  // default black
    const std::optional<Color>& strokeColor() const { return strokeColor_; }
    void setStrokeColor(std::optional<Color> c);  // default none
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double w);
    FillRule fillRule() const { return fillRule_; }
    void setFillRule(FillRule r);
    LineCap lineCap() const { return lineCap_; }
    void setLineCap(LineCap c);
    LineJoin lineJoin() const { return lineJoin_; }
    void setLineJoin(LineJoin j);
    const std::vector<double>& lineDashPattern() const { return dash_; }
    void setLineDashPattern(std::vector<double> d);
    void drawInContext(DrawingContext& context) override;
    Rect drawingExtent() const override;

private:
    std::optional<Path> path_;
    std::optional<Color> fillColor_ = Color::black();
    std::optional<Color> strokeColor_;
    double lineWidth_ = 1;
    FillRule fillRule_ = FillRule::NonZero;
    LineCap lineCap_ = LineCap::Butt;
    LineJoin lineJoin_ = LineJoin::Miter;
    std::vector<double> dash_;
};

}  // namespace platform::ui

CARDSERVICES_API_END
