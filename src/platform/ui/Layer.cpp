/*
 * Holds the state behind a tree of layers and reports its changes. A typical setter stores the new
 * value at once, so the model jumps straight to its end state; propertyChanged then adds a from/to
 * record if an animation block is open, and presentation blends those records over the model for a
 * given moment. Both paths end in changed, which counts the change on this layer and walks up the
 * raw superlayer pointers to a change callback. Tree edits keep three links in step: the parent's
 * owning list or mask slot, the child's weak superlayer, and its raw pointer.
 */
#include "platform/ui/Layer.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/detail/MainThreadCheck.h"

namespace platform::ui {

namespace {
// Needs nothing but operator== from T, so it serves types that define no operator!=.
template <typename T>
bool differs(const T& a, const T& b) {
    return !(a == b);
}
}  // namespace

// Records still running are handed back to their groups as unfinished, so a group is not left
// counting a record whose layer is gone. Sublayers and the mask may outlive this layer through
// other owners, so their raw pointers must be cleared here or the next walk up the tree would
// follow a dangling one.
Layer::~Layer() {
    for (auto& [key, record] : animations_)
        if (record.group) record.group->recordDropped(false);
    for (auto& sub : sublayers_) {
        sub->superlayer_.reset();
        sub->superlayerPointer_ = nullptr;
    }
    // The mask's weak link needs no reset: it can no longer lock once this destructor runs.
    if (mask_) mask_->superlayerPointer_ = nullptr;
}

// The count goes up on this layer alone, not on its ancestors. The walk starts at this layer and
// stops at the first callback it finds, so a callback set lower in the tree hides the ones above
// it.
void Layer::changed() {
    ++revision_;
    for (Layer* layer = this; layer; layer = layer->superlayerPointer_) {
        if (layer->changeCallback_) {
            // An ancestor is kept alive while its callback runs.
            std::shared_ptr<Layer> hold = layer == this ? nullptr : layer->weak_from_this().lock();
            layer->changeCallback_();
            // Returning here also means that no layer pointer is read after the callback, which
            // may have rearranged the tree.
            return;
        }
    }
}

// Callers store the new value before calling, and pass the old one as `from`. Without an open
// block any running record for the key is dropped and the property jumps to its new value.
void Layer::propertyChanged(const std::string& key, const AnimatableValue& from, const AnimatableValue& to) {
    auto group = Animation::currentGroup();
    auto it = animations_.find(key);
    AnimatableValue start = from;
    if (it != animations_.end()) {
        // Opacity set from 1 to 0.2 and then to 0.6 in one block leaves a single record from 1 to
        // 0.6, and the group is told of it once.
        if (group && it->second.group == group) {
            // Changed twice in one block: one record from the first value.
            it->second.to = to;
            changed();
            return;
        }
        // A new change interrupts the running record; a new animation starts
        // from what is on screen now.
        if (group)
            start = interpolate(it->second.from, it->second.to,
                                it->second.group->progress(platform::Clock::shared()->monotonicNow()));
        // This must come after the interpolation above, which still reads the record through `it`;
        // the erase makes that iterator invalid.
        dropRecord(key, false);
    }
    // The test uses the model's old value, while the record begins at `start`, which is the
    // on-screen value if a running record was interrupted.
    if (group && from != to) {
        animations_[key] = Record{start, to, group};
        group->recordAdded(*this);
    }
    changed();
}

// The group is copied out first because erasing the record releases the record's own reference to
// it. The erase comes before recordDropped, so whatever that call sets off no longer finds the
// record here.
void Layer::dropRecord(const std::string& key, bool finished) {
    auto it = animations_.find(key);
    if (it == animations_.end()) return;
    auto group = it->second.group;
    animations_.erase(it);
    if (group) group->recordDropped(finished);
}

std::vector<std::string> Layer::animationKeys() const {
    std::vector<std::string> keys;
    for (auto& [k, r] : animations_) keys.push_back(k);
    return keys;
}

// A record whose group is done no longer blocks, even if it has not been removed yet.
bool Layer::blocksInteraction() const {
    for (const auto& [key, r] : animations_)
        if (r.group && !r.group->allowUserInteraction && !r.group->done()) return true;
    return false;
}

// Works from a copy of the keys, since dropRecord erases from the map and would break a loop
// running over it. The copied string also stays valid after its map entry is gone.
void Layer::removeAllAnimations() {
    CS_CHECK_MAIN_THREAD();
    for (const auto& key : animationKeys()) dropRecord(key, false);
    changed();
}

void Layer::removeAnimation(const std::string& key) {
    CS_CHECK_MAIN_THREAD();
    dropRecord(key, false);
    changed();
}

LayerPresentation Layer::model() const {
    return {bounds_, position_, transform_, opacity_, backgroundColor_, cornerRadius_, borderWidth_, borderColor_};
}

// Starts from the model and overwrites just the properties that have a record. A record without a
// group counts as fully progressed and yields its `to` value. The type test beside each key keeps
// std::get from throwing if a record holds another kind of value, and keys not listed here have no
// effect.
LayerPresentation Layer::presentation(platform::Clock::TimePoint now) const {
    LayerPresentation p = model();
    for (const auto& [key, r] : animations_) {
        AnimatableValue v = interpolate(r.from, r.to, r.group ? r.group->progress(now) : 1);
        if (key == "bounds" && std::holds_alternative<Rect>(v)) p.bounds = std::get<Rect>(v);
        if (key == "position" && std::holds_alternative<Point>(v)) p.position = std::get<Point>(v);
        if (key == "transform" && std::holds_alternative<AffineTransform>(v))
            p.transform = std::get<AffineTransform>(v);
        if (key == "opacity" && std::holds_alternative<double>(v)) p.opacity = std::get<double>(v);
        if (key == "cornerRadius" && std::holds_alternative<double>(v)) p.cornerRadius = std::get<double>(v);
        if (key == "borderWidth" && std::holds_alternative<double>(v)) p.borderWidth = std::get<double>(v);
        if (key == "backgroundColor" && std::holds_alternative<std::optional<Color>>(v))
            p.backgroundColor = std::get<std::optional<Color>>(v);
        // The presentation's border colour is not optional, so a blend that yields no colour
        // leaves the model's colour in place.
        if (key == "borderColor" && std::holds_alternative<std::optional<Color>>(v))
            if (auto c = std::get<std::optional<Color>>(v)) p.borderColor = *c;
    }
    return p;
}

// --- geometry

void Layer::setBounds(const Rect& r) {
    CS_CHECK_MAIN_THREAD();
    if (!differs(r, bounds_)) return;
    Rect old = bounds_;
    bounds_ = r;
    propertyChanged("bounds", old, r);
}

void Layer::setPosition(Point p) {
    CS_CHECK_MAIN_THREAD();
    if (!differs(p, position_)) return;
    Point old = position_;
    position_ = p;
    propertyChanged("position", old, p);
}

// Never animated, as it goes straight to changed. The position stays put, so the frame moves: on a
// layer 100 wide with no transform, going from x 0.5 to 0 shifts the frame 50 to the right.
void Layer::setAnchorPoint(Point p) {
    CS_CHECK_MAIN_THREAD();
    if (!differs(p, anchorPoint_)) return;
    anchorPoint_ = p;
    changed();
}

void Layer::setTransform(const AffineTransform& t) {
    CS_CHECK_MAIN_THREAD();
    if (!differs(t, transform_)) return;
    AffineTransform old = transform_;
    transform_ = t;
    propertyChanged("transform", old, t);
}

// The order matters: the anchor point is moved to the origin, the transform is applied about it,
// and the result is moved to the position. With bounds (0, 0, 100, 50), anchor (0.5, 0.5),
// position (60, 40) and no transform, the anchor is at (50, 25) and the corner (0, 0) lands at
// (10, 15).
AffineTransform Layer::transformToSuperlayer() const {
    double ax = bounds_.origin.x + anchorPoint_.x * bounds_.size.width;
    double ay = bounds_.origin.y + anchorPoint_.y * bounds_.size.height;
    AffineTransform t = AffineTransform::translation(-ax, -ay);
    t = platform::ui::concat(t, transform_);
    return platform::ui::concat(t, AffineTransform::translation(position_.x, position_.y));
}

Rect Layer::frame() const { return apply(transformToSuperlayer(), bounds_); }

// Frame (10, 20, 100, 50) with the default anchor gives position (60, 45) and size 100 by 50; the
// bounds origin is kept. The two setters report separately, so inside an animation block one call
// can leave both a position and a bounds record.
void Layer::setFrame(const Rect& r0) {
    CS_CHECK_MAIN_THREAD();
    Rect r = standardized(r0);
    setPosition({r.origin.x + anchorPoint_.x * r.size.width, r.origin.y + anchorPoint_.y * r.size.height});
    setBounds(Rect(bounds_.origin, r.size));
}

// --- appearance

void Layer::setOpacity(double o) {
    CS_CHECK_MAIN_THREAD();
    // NaN is caught first because std::clamp would let it through, and it would then compare
    // unequal to itself on each later call.
    o = std::isnan(o) ? 0 : std::clamp(o, 0.0, 1.0);
    if (o == opacity_) return;
    double old = opacity_;
    opacity_ = o;
    propertyChanged("opacity", old, o);
}

void Layer::setHidden(bool h) {
    CS_CHECK_MAIN_THREAD();
    if (h == hidden_) return;
    hidden_ = h;
    changed();
}

void Layer::setZPosition(double z) {
    CS_CHECK_MAIN_THREAD();
    // A NaN here would break the ordering that std::stable_sort relies on in
    // sublayersInDrawingOrder.
    if (!std::isfinite(z)) z = 0;
    if (z == zPosition_) return;
    zPosition_ = z;
    changed();
}

// Sorting is skipped when each z position is 0. With A at 1 and B and C at 0 the result is B, C,
// A. The pointers are borrowed and last only while the layers are owned elsewhere.
std::vector<Layer*> Layer::sublayersInDrawingOrder() const {
    std::vector<Layer*> out;
    out.reserve(sublayers_.size());
    for (const auto& sub : sublayers_) out.push_back(sub.get());
    if (std::any_of(out.begin(), out.end(), [](const Layer* l) { return l->zPosition_ != 0; })) {
        std::stable_sort(out.begin(), out.end(),
                         [](const Layer* a, const Layer* b) { return a->zPosition_ < b->zPosition_; });
    }
    return out;
}

void Layer::setBackgroundColor(std::optional<Color> c) {
    CS_CHECK_MAIN_THREAD();
    if (c == backgroundColor_) return;
    auto old = backgroundColor_;
    backgroundColor_ = std::move(c);
    // Passes the member, not `c`, which has been moved from.
    propertyChanged("backgroundColor", old, backgroundColor_);
}

void Layer::setCornerRadius(double r) {
    CS_CHECK_MAIN_THREAD();
    // The argument order matters: std::max returns its first argument when the comparison fails,
    // so NaN becomes 0 as well as negative radii.
    r = std::max(0.0, r);
    if (r == cornerRadius_) return;
    double old = cornerRadius_;
    cornerRadius_ = r;
    propertyChanged("cornerRadius", old, r);
}

void Layer::setBorderWidth(double w) {
    CS_CHECK_MAIN_THREAD();
    w = std::max(0.0, w);
    if (w == borderWidth_) return;
    double old = borderWidth_;
    borderWidth_ = w;
    propertyChanged("borderWidth", old, w);
}

void Layer::setBorderColor(const Color& c) {
    CS_CHECK_MAIN_THREAD();
    if (c == borderColor_) return;
    std::optional<Color> old = borderColor_;
    borderColor_ = c;
    // Wrapped in an optional so that the record holds the same alternative as backgroundColor,
    // which is the one presentation looks for.
    propertyChanged("borderColor", old, std::optional<Color>(c));
}

void Layer::setMasksToBounds(bool m) {
    CS_CHECK_MAIN_THREAD();
    if (m == masksToBounds_) return;
    masksToBounds_ = m;
    changed();
}

// The shadow and contents setters do not compare with the old value, so setting the same value
// again still counts as a change and reaches the callback. They leave no animation record.
void Layer::setShadowColor(const Color& c) {
    CS_CHECK_MAIN_THREAD();
    shadowColor_ = c;
    changed();
}
void Layer::setShadowOpacity(double o) {
    CS_CHECK_MAIN_THREAD();
    shadowOpacity_ = std::isnan(o) ? 0 : std::clamp(o, 0.0, 1.0);
    changed();
}
void Layer::setShadowOffset(Point o) {
    CS_CHECK_MAIN_THREAD();
    shadowOffset_ = o;
    changed();
}
void Layer::setShadowRadius(double r) {
    CS_CHECK_MAIN_THREAD();
    shadowRadius_ = std::max(0.0, r);
    changed();
}
void Layer::setShadowPath(std::optional<Path> p) {
    CS_CHECK_MAIN_THREAD();
    shadowPath_ = std::move(p);
    changed();
}
void Layer::setContents(std::shared_ptr<const Bitmap> bitmap) {
    CS_CHECK_MAIN_THREAD();
    contents_ = std::move(bitmap);
    changed();
}
void Layer::setContentsGravity(ContentsGravity g) {
    CS_CHECK_MAIN_THREAD();
    contentsGravity_ = g;
    changed();
}

// Passing null removes the mask. A new mask is first taken from wherever it was, be it another
// layer's sublayers, this layer's own, or another mask slot, so that it ends up with one parent.
void Layer::setMask(std::shared_ptr<Layer> mask) {
    CS_CHECK_MAIN_THREAD();
    if (mask == mask_) return;
    if (mask_) {
        mask_->superlayer_.reset();
        mask_->superlayerPointer_ = nullptr;
    }
    if (mask) {
        mask->removeFromSuperlayer();
        mask->superlayer_ = weak_from_this();
        mask->superlayerPointer_ = this;
    }
    mask_ = std::move(mask);
    changed();
}

// --- tree

void Layer::adopt(const std::shared_ptr<Layer>& layer) {
    auto self = shared_from_this();
    layer->superlayer_ = self;
    layer->superlayerPointer_ = this;
}

void Layer::addSublayer(std::shared_ptr<Layer> layer) {
    CS_CHECK_MAIN_THREAD();
    insertSublayer(std::move(layer), sublayers_.size());
}

// Null, the layer itself and any of its ancestors are ignored without a report. A move within the
// same parent skips removeFromSuperlayer, so it is reported once.
void Layer::insertSublayer(std::shared_ptr<Layer> layer, std::size_t index) {
    CS_CHECK_MAIN_THREAD();
    if (!layer || layer.get() == this) return;
    for (auto up = superlayer(); up; up = up->superlayer())
        if (up == layer) return;  // would make a cycle
    auto keep = layer;
    if (layer->superlayer().get() == this) {
        auto it = std::find(sublayers_.begin(), sublayers_.end(), layer);
        std::size_t old = static_cast<std::size_t>(it - sublayers_.begin());
        sublayers_.erase(it);
        // Taking the layer out shifts later siblings down by one. Moving A to index 2 in A, B, C
        // makes the index 1 and gives B, A, C, with A still just below C.
        if (index > old) --index;
    } else {
        layer->removeFromSuperlayer();
    }
    index = std::min(index, sublayers_.size());
    sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(index), layer);
    adopt(layer);
    changed();
}

// A sibling that is null or not found puts the layer at the bottom; insertSublayerAbove puts it on
// top instead. The index is taken while the layer may still be in the list, and insertSublayer
// corrects for that.
void Layer::insertSublayerBelow(std::shared_ptr<Layer> layer, const Layer* sibling) {
    CS_CHECK_MAIN_THREAD();
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](auto& l) { return l.get() == sibling; });
    std::size_t index = it == sublayers_.end() ? 0 : static_cast<std::size_t>(it - sublayers_.begin());
    insertSublayer(std::move(layer), index);
}

void Layer::insertSublayerAbove(std::shared_ptr<Layer> layer, const Layer* sibling) {
    CS_CHECK_MAIN_THREAD();
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](auto& l) { return l.get() == sibling; });
    std::size_t index =
        it == sublayers_.end() ? sublayers_.size() : static_cast<std::size_t>(it - sublayers_.begin()) + 1;
    insertSublayer(std::move(layer), index);
}

void Layer::removeFromSuperlayer() {
    CS_CHECK_MAIN_THREAD();
    auto parent = superlayer();
    if (!parent) return;
    // Keeps this layer alive: the parent may hold the last other reference, and the members are
    // still written after the erase.
    auto self = shared_from_this();
    if (parent->mask_ == self) {
        parent->mask_.reset();
    } else {
        auto& subs = parent->sublayers_;
        subs.erase(std::remove(subs.begin(), subs.end(), self), subs.end());
    }
    superlayer_.reset();
    superlayerPointer_ = nullptr;
    parent->changed();
}

void Layer::setName(std::string n) {
    CS_CHECK_MAIN_THREAD();
    name_ = std::move(n);
}

// The delegate is not owned, so it must be cleared before it is destroyed.
void Layer::setDelegate(LayerDelegate* d) {
    if (d) CS_CHECK_MAIN_THREAD();
    delegate_ = d;
}

void Layer::setChangeCallback(std::function<void()> callback) {
    CS_CHECK_MAIN_THREAD();
    changeCallback_ = std::move(callback);
}

void Layer::drawInContext(DrawingContext& context) {
    if (delegate_) delegate_->drawLayer(*this, context);
}

void Layer::setNeedsDisplay() {
    CS_CHECK_MAIN_THREAD();
    changed();
}

// --- gradient layer

void GradientLayer::setColors(std::vector<Color> c) {
    CS_CHECK_MAIN_THREAD();
    colors_ = std::move(c);
    changed();
}
void GradientLayer::setLocations(std::vector<double> l) {
    CS_CHECK_MAIN_THREAD();
    locations_ = std::move(l);
    changed();
}
void GradientLayer::setStartPoint(Point p) {
    CS_CHECK_MAIN_THREAD();
    startPoint_ = p;
    changed();
}
void GradientLayer::setEndPoint(Point p) {
    CS_CHECK_MAIN_THREAD();
    endPoint_ = p;
    changed();
}
void GradientLayer::setType(Type t) {
    CS_CHECK_MAIN_THREAD();
    type_ = t;
    changed();
}

// Colours and locations are set by separate calls, so their counts may differ for a while. Until
// they match, the stops are spread evenly: three colours land at 0, 0.5 and 1. A single colour
// gets 0, which avoids dividing by zero.
void GradientLayer::drawInContext(DrawingContext& ctx) {
    if (colors_.empty()) return;
    std::vector<GradientStop> stops;
    for (std::size_t i = 0; i < colors_.size(); ++i) {
        double loc = i < locations_.size() && locations_.size() == colors_.size()
                         ? locations_[i]
                         : (colors_.size() == 1 ? 0 : static_cast<double>(i) / (colors_.size() - 1));
        stops.push_back({loc, colors_[i]});
    }
    Rect b = bounds();
    auto at = [&](Point u) { return Point{b.origin.x + u.x * b.size.width, b.origin.y + u.y * b.size.height}; };
    ctx.save();
    ctx.clipToRect(b);
    if (type_ == Type::Radial) {
        Point c = at(startPoint_), e = at(endPoint_);
        // The radius is the larger of the horizontal and vertical distances, not the straight-line
        // one: in a 100 by 100 bounds, from (0.5, 0.5) to (1, 1) it is 50.
        ctx.drawRadialGradient(stops, c, std::max(std::fabs(e.x - c.x), std::fabs(e.y - c.y)));
    } else {
        ctx.drawLinearGradient(stops, at(startPoint_), at(endPoint_));
    }
    ctx.restore();
}

// --- shape layer

void ShapeLayer::setPath(std::optional<Path> p) {
    CS_CHECK_MAIN_THREAD();
    path_ = std::move(p);
    changed();
}
void ShapeLayer::setFillColor(std::optional<Color> c) {
    CS_CHECK_MAIN_THREAD();
    fillColor_ = std::move(c);
    changed();
}
void ShapeLayer::setStrokeColor(std::optional<Color> c) {
    CS_CHECK_MAIN_THREAD();
    strokeColor_ = std::move(c);
    changed();
}
void ShapeLayer::setLineWidth(double w) {
    CS_CHECK_MAIN_THREAD();
    lineWidth_ = std::max(0.0, w);
    changed();
}
void ShapeLayer::setFillRule(FillRule r) {
    CS_CHECK_MAIN_THREAD();
    fillRule_ = r;
    changed();
}
void ShapeLayer::setLineCap(LineCap c) {
    CS_CHECK_MAIN_THREAD();
    lineCap_ = c;
    changed();
}
void ShapeLayer::setLineJoin(LineJoin j) {
    CS_CHECK_MAIN_THREAD();
    lineJoin_ = j;
    changed();
}
void ShapeLayer::setLineDashPattern(std::vector<double> d) {
    CS_CHECK_MAIN_THREAD();
    dash_ = std::move(d);
    changed();
}

// The stroke comes after the fill, so the inner half of the line covers the fill's edge.
void ShapeLayer::drawInContext(DrawingContext& ctx) {
    if (!path_ || path_->isEmpty()) return;
    ctx.save();
    if (fillColor_) {
        ctx.setFillColor(*fillColor_);
        ctx.fillPath(*path_, fillRule_);
    }
    if (strokeColor_ && lineWidth_ > 0) {
        ctx.setStrokeColor(*strokeColor_);
        ctx.setLineWidth(lineWidth_);
        ctx.setLineCap(lineCap_);
        ctx.setLineJoin(lineJoin_);
        ctx.setLineDash(dash_);
        ctx.strokePath(*path_);
    }
    ctx.restore();
}

// A stroked line of width 2 widens the path's bounds by 10 on each side with miter joins and by 2
// with other joins. The layer's own bounds are always included.
Rect ShapeLayer::drawingExtent() const {
    if (!path_) return bounds();
    // Half the line reaches outside the path; miters reach further.
    double reach = strokeColor_ ? lineWidth_ * (lineJoin_ == LineJoin::Miter ? 5 : 1) : 0;
    return unionRect(bounds(), inset(path_->bounds(), -reach, -reach));
}

}  // namespace platform::ui
