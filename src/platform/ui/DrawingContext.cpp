/*
 * Draws paths, bitmaps, gradients and text through cairo, either into a bitmap of its own or onto
 * a cairo context lent by the caller. Colours, line style, blend mode, alpha and shadow wait in a
 * stack of states until something is drawn, while transform and clip go straight to cairo; save
 * and restore move both stacks together. Filled and stroked shapes, bitmaps, text and closed
 * groups pass through drawWithShadow, which may run the drawing closure twice, first into an
 * off-screen mask. Groups nest on cairo's own stack, so each begin call needs its end call in
 * reverse order.
 */
#include "platform/ui/DrawingContext.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <mutex>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/core/ThreadAnnotations.h"
#include "platform/ui/text/Font.h"

namespace platform::ui {

// Settings that are handed to cairo only at drawing time. Each save pushes a copy, so a new
// setting added here is saved and restored without further code.
struct DrawingContext::State {
    Color fill = Color::black();
    Color stroke = Color::black();
    double lineWidth = 1;
    LineCap cap = LineCap::Butt;
    LineJoin join = LineJoin::Miter;
    std::vector<double> dash;
    double dashPhase = 0;
    double alpha = 1;
    BlendMode blend = BlendMode::Normal;
    Point shadowOffset{};
    double shadowBlur = 0;
    Color shadowColor;
};

namespace {
cairo_operator_t cairoOperator(BlendMode m) {
    switch (m) {
        case BlendMode::Normal:
            return CAIRO_OPERATOR_OVER;
        case BlendMode::Multiply:
            return CAIRO_OPERATOR_MULTIPLY;
        case BlendMode::Screen:
            return CAIRO_OPERATOR_SCREEN;
        case BlendMode::Overlay:
            return CAIRO_OPERATOR_OVERLAY;
        case BlendMode::Darken:
            return CAIRO_OPERATOR_DARKEN;
        case BlendMode::Lighten:
            return CAIRO_OPERATOR_LIGHTEN;
        case BlendMode::ColorDodge:
            return CAIRO_OPERATOR_COLOR_DODGE;
        case BlendMode::ColorBurn:
            return CAIRO_OPERATOR_COLOR_BURN;
        case BlendMode::SoftLight:
            return CAIRO_OPERATOR_SOFT_LIGHT;
        case BlendMode::HardLight:
            return CAIRO_OPERATOR_HARD_LIGHT;
        case BlendMode::Difference:
            return CAIRO_OPERATOR_DIFFERENCE;
        case BlendMode::Exclusion:
            return CAIRO_OPERATOR_EXCLUSION;
        case BlendMode::Hue:
            return CAIRO_OPERATOR_HSL_HUE;
        case BlendMode::Saturation:
            return CAIRO_OPERATOR_HSL_SATURATION;
        case BlendMode::Color:
            return CAIRO_OPERATOR_HSL_COLOR;
        case BlendMode::Luminosity:
            return CAIRO_OPERATOR_HSL_LUMINOSITY;
        case BlendMode::Clear:
            return CAIRO_OPERATOR_CLEAR;
        case BlendMode::Copy:
            return CAIRO_OPERATOR_SOURCE;
        case BlendMode::SourceIn:
            return CAIRO_OPERATOR_IN;
        case BlendMode::SourceOut:
            return CAIRO_OPERATOR_OUT;
        case BlendMode::SourceAtop:
            return CAIRO_OPERATOR_ATOP;
        case BlendMode::DestinationOver:
            return CAIRO_OPERATOR_DEST_OVER;
        case BlendMode::DestinationIn:
            return CAIRO_OPERATOR_DEST_IN;
        case BlendMode::DestinationOut:
            return CAIRO_OPERATOR_DEST_OUT;
        case BlendMode::DestinationAtop:
            return CAIRO_OPERATOR_DEST_ATOP;
        case BlendMode::Xor:
            return CAIRO_OPERATOR_XOR;
    }
    // Reached only by a value outside the enumeration. The switch has no default, which lets
    // compilers warn when a new mode lacks a case.
    return CAIRO_OPERATOR_OVER;
}

// Replaces cairo's current path rather than adding to it. Points pass through the current
// transform as they are added, so the transform must be in place before this call.
void appendPath(cairo_t* cr, const Path& p) {
    cairo_new_path(cr);
    for (const auto& e : p.elements()) {
        switch (e.op) {
            case Path::Op::Move:
                cairo_move_to(cr, e.p[0].x, e.p[0].y);
                break;
            case Path::Op::Line:
                cairo_line_to(cr, e.p[0].x, e.p[0].y);
                break;
            case Path::Op::Curve:
                cairo_curve_to(cr, e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x, e.p[2].y);
                break;
            case Path::Op::Close:
                cairo_close_path(cr);
                break;
        }
    }
}

cairo_matrix_t toCairo(const AffineTransform& t) {
    cairo_matrix_t m;
    // The argument order gives x' = a*x + c*y + tx and y' = b*x + d*y + ty.
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    return m;
}

// Three box blurs of the alpha channel approximate a Gaussian of sigma ~ radius / 2.
void blurAlpha(std::vector<std::uint8_t>& a, int w, int h, int radius) {
    if (radius <= 0) return;
    std::vector<std::uint8_t> tmp(a.size());
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            // A running sum makes the cost per pixel independent of the radius: each step adds the
            // pixel entering the window and subtracts the one leaving. Indexes past an edge repeat
            // the edge pixel, so the divisor stays n. With radius 1 the row 0, 0, 90, 0 has n = 3
            // and becomes 0, 30, 30, 30.
            int sum = 0, n = 2 * radius + 1;
            const std::uint8_t* row = &a[static_cast<std::size_t>(y) * w];
            for (int i = -radius; i <= radius; ++i) sum += row[std::clamp(i, 0, w - 1)];
            for (int x = 0; x < w; ++x) {
                tmp[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(sum / n);
                sum += row[std::min(x + radius + 1, w - 1)] - row[std::max(x - radius, 0)];
            }
        }
        // The columns are read from tmp and written back to a, so each pass starts from the full
        // result of the one before and the last result ends up in a.
        for (int x = 0; x < w; ++x) {
            int sum = 0, n = 2 * radius + 1;
            for (int i = -radius; i <= radius; ++i)
                sum += tmp[static_cast<std::size_t>(std::clamp(i, 0, h - 1)) * w + x];
            for (int y = 0; y < h; ++y) {
                a[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(sum / n);
                sum += tmp[static_cast<std::size_t>(std::min(y + radius + 1, h - 1)) * w + x] -
                       tmp[static_cast<std::size_t>(std::max(y - radius, 0)) * w + x];
            }
        }
    }
}

// The caller owns the returned layout and must unref it. Both callers hold the text engine lock,
// because the context is shared.
PangoLayout* makeLayout(PangoContext* context, std::string_view text, const TextStyle& style) {
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* desc = pango_font_description_from_string(style.font.c_str());
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    if (style.wrapWidth > 0) {
        // Pango counts in units of 1 / PANGO_SCALE, so a width of 100 becomes 102400. WORD_CHAR
        // breaks inside a word only when the word does not fit on a line by itself. Without a wrap
        // width, lines end only at breaks in the text.
        pango_layout_set_width(layout, static_cast<int>(style.wrapWidth * PANGO_SCALE));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    return layout;
}
}  // namespace

std::unique_ptr<DrawingContext> DrawingContext::makeBitmap(Size size, double scale, bool opaque,
                                                           platform::ErrorPtr* error) {
    auto fail = [&](const std::string& text) {
        if (error) *error = platform::Error::withDescription(kUIErrorDomain, 1, text);
        return nullptr;
    };
    // Written as negated comparisons so that NaN is refused too; the finite checks catch products
    // that overflow.
    if (!(size.width > 0) || !(size.height > 0) || !(scale > 0) || !std::isfinite(size.width * scale) ||
        !std::isfinite(size.height * scale))
        return fail("a drawing context needs a positive size and scale");
    // Partial pixels round up, so 33.4 points at scale 1.5 (50.1) take 51 pixels. The small
    // subtraction keeps a product that floating point left a hair above a whole number from
    // costing an extra pixel. The limits are tested as doubles, before the casts to int could
    // overflow.
    double pw = std::ceil(size.width * scale - 1e-9), ph = std::ceil(size.height * scale - 1e-9);
    if (pw > Bitmap::kMaxDimension || ph > Bitmap::kMaxDimension)
        return fail("a drawing context may be at most " + std::to_string(Bitmap::kMaxDimension) + " pixels a side");
    if (pw * ph > static_cast<double>(Bitmap::kMaxPixels))
        return fail("a drawing context may have at most " + std::to_string(Bitmap::kMaxPixels) + " pixels");
    auto bitmap = Bitmap::make(static_cast<int>(pw), static_cast<int>(ph), scale, opaque);
    if (!bitmap) return fail("out of memory for a drawing context");
    std::unique_ptr<DrawingContext> ctx(new DrawingContext());
    ctx->bitmap_ = bitmap;
    ctx->cr_ = cairo_create(bitmap->surface());
    // Set before the status check, so that a failed context is still released by the destructor;
    // cairo_create returns an error object rather than null.
    ctx->ownsCairo_ = true;
    if (cairo_status(ctx->cr_) != CAIRO_STATUS_SUCCESS) return fail("out of memory for a drawing context");
    ctx->size_ = size;
    ctx->scale_ = scale;
    ctx->opaque_ = opaque;
    // From here on callers draw in points, and this scale lies beneath every later transform.
    // transform() takes it out again.
    cairo_scale(ctx->cr_, scale, scale);
    ctx->states_.emplace_back();
    return ctx;
}

// Borrows the cairo context: it is not destroyed here and must outlive the wrapper. No scale is
// applied to it, and no bitmap is attached.
std::unique_ptr<DrawingContext> DrawingContext::wrap(cairo_t* cr, Size size, double scale) {
    std::unique_ptr<DrawingContext> ctx(new DrawingContext());
    ctx->cr_ = cr;
    ctx->size_ = size;
    ctx->scale_ = scale;
    ctx->states_.emplace_back();
    return ctx;
}

bool DrawingContext::ok(platform::ErrorPtr* error) const {
    // A cairo error sticks to the context and turns later drawing into no-ops, so one check after
    // a whole series of calls is enough.
    cairo_status_t st = cairo_status(cr_);
    if (st == CAIRO_STATUS_SUCCESS && bitmap_) st = cairo_surface_status(bitmap_->surface());
    if (st == CAIRO_STATUS_SUCCESS) return true;
    if (error)
        *error = platform::Error::withDescription(kUIErrorDomain, 5,
                                                  std::string("drawing failed: ") + cairo_status_to_string(st));
    return false;
}

DrawingContext::~DrawingContext() {
    if (ownsCairo_) cairo_destroy(cr_);
}

// Both factories push a first state and restore never pops it, so back() is valid. A reference
// obtained here may dangle once another state is pushed.
DrawingContext::State& DrawingContext::state() { return states_.back(); }
const DrawingContext::State& DrawingContext::state() const { return states_.back(); }

void DrawingContext::save() {
    cairo_save(cr_);
    states_.push_back(states_.back());
}

void DrawingContext::restore() {
    // Letting cairo see an unmatched restore would put its context into a lasting error state and
    // stop all further drawing.
    if (states_.size() <= 1) return;  // unbalanced restore: ignored
    cairo_restore(cr_);
    states_.pop_back();
}

// New transforms act on coordinates before the earlier ones: after translate(10, 0) and scaleBy(2,
// 2), x = 5 lands at 20.
void DrawingContext::translate(double tx, double ty) { cairo_translate(cr_, tx, ty); }
void DrawingContext::scaleBy(double sx, double sy) { cairo_scale(cr_, sx, sy); }
void DrawingContext::rotate(double angle) { cairo_rotate(cr_, angle); }
void DrawingContext::concat(const AffineTransform& t) {
    cairo_matrix_t m = toCairo(t);
    cairo_transform(cr_, &m);
}

AffineTransform DrawingContext::transform() const {
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    AffineTransform device{m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
    // A fresh bitmap context at scale 2 thus reports the identity, not a scale of 2. A wrapped
    // context reports cairo's matrix as it is.
    if (ownsCairo_) return platform::ui::concat(device, AffineTransform::scale(1 / scale_, 1 / scale_));
    return device;
}

void DrawingContext::setFillColor(const Color& c) { state().fill = c; }
void DrawingContext::setStrokeColor(const Color& c) { state().stroke = c; }
void DrawingContext::setLineWidth(double w) { state().lineWidth = std::max(0.0, w); }
void DrawingContext::setLineCap(LineCap cap) { state().cap = cap; }
void DrawingContext::setLineJoin(LineJoin join) { state().join = join; }
void DrawingContext::setLineDash(std::vector<double> lengths, double phase) {
    state().dash = std::move(lengths);
    state().dashPhase = phase;
}
void DrawingContext::setAlpha(double alpha) { state().alpha = std::clamp(alpha, 0.0, 1.0); }
void DrawingContext::setBlendMode(BlendMode mode) { state().blend = mode; }
void DrawingContext::setShadow(Point offset, double blur, const Color& color) {
    state().shadowOffset = offset;
    state().shadowBlur = std::max(0.0, blur);
    state().shadowColor = color;
}

// Sets operator and source for the next fill, stroke or text, multiplying the colour's alpha by
// the state's. It must run inside the drawing closure, since the shadow pass uses a different
// cairo context.
void DrawingContext::applySource(const Color& c) {
    const State& s = state();
    cairo_set_operator(cr_, cairoOperator(s.blend));
    double a = c.alpha * s.alpha;
    if (c.pattern) {
        cairo_surface_t* surface = c.pattern->surface();
        cairo_pattern_t* pat = cairo_pattern_create_for_surface(surface);
        cairo_pattern_set_extend(pat, CAIRO_EXTEND_REPEAT);
        cairo_matrix_t m;
        // A pattern matrix maps user space to the pattern, so the bitmap's scale goes in directly:
        // at scale 2, point (10, 10) reads pixel (20, 20).
        cairo_matrix_init_scale(&m, c.pattern->scale(), c.pattern->scale());
        cairo_pattern_set_matrix(pat, &m);
        if (a < 1) {
            // Tiled bitmap times alpha: paint through a group.
            cairo_push_group(cr_);
            cairo_set_source(cr_, pat);
            cairo_paint_with_alpha(cr_, a);
            cairo_pattern_t* group = cairo_pop_group(cr_);
            cairo_pattern_set_extend(group, CAIRO_EXTEND_NONE);
            cairo_set_source(cr_, group);
            // The cairo context holds its own reference to its source, so the local one can go,
            // here and for pat below.
            cairo_pattern_destroy(group);
        } else {
            cairo_set_source(cr_, pat);
        }
        cairo_pattern_destroy(pat);
        return;
    }
    cairo_set_source_rgba(cr_, c.red, c.green, c.blue, a);
}

// The closure must draw through cr_ and state() anew on each run, because both are switched for
// the shadow pass. Without a visible plain shadow colour it runs once at most; with drawContent
// false only the shadow appears.
void DrawingContext::drawWithShadow(const std::function<void()>& draw, bool drawContent) {
    const State s = state();  // a copy: the state stack grows below
    if (s.shadowColor.alpha <= 0 || s.shadowColor.isPattern()) {
        if (drawContent) draw();
        return;
    }
    // Draw the content once into an image in device space, blur its alpha,
    // paint the shadow colour through it at the offset, then draw for real.
    double x1, y1, x2, y2;
    cairo_clip_extents(cr_, &x1, &y1, &x2, &y2);
    cairo_user_to_device(cr_, &x1, &y1);
    cairo_user_to_device(cr_, &x2, &y2);
    cairo_matrix_t ctm;
    cairo_get_matrix(cr_, &ctm);
    double dx = s.shadowOffset.x, dy = s.shadowOffset.y, blur = s.shadowBlur;
    // Offset and blur are given in user units and become device pixels here; as distances they
    // ignore the translation.
    cairo_user_to_device_distance(cr_, &dx, &dy);
    double bx = blur, by = 0;
    cairo_user_to_device_distance(cr_, &bx, &by);
    // Each of the three blur passes spreads the shape by radius, hence a margin of 3 * radius on
    // every side. A blur of 8 at scale 2 is 16 pixels long, giving radius 8 and margin 24; a clip
    // 200 pixels wide then needs an image of 200 + 48 + 2 = 250.
    int radius = static_cast<int>(std::ceil(std::hypot(bx, by) / 2));
    // A shadow that falls inside the clip is cast by content lying at the clip minus the offset,
    // so the image covers that area. Adding dx and dy when the mask is painted moves it back.
    int left = static_cast<int>(std::floor(std::min(x1, x2) - dx)) - 3 * radius;
    int top = static_cast<int>(std::floor(std::min(y1, y2) - dy)) - 3 * radius;
    int w = static_cast<int>(std::ceil(std::fabs(x2 - x1))) + 6 * radius + 2;
    int h = static_cast<int>(std::ceil(std::fabs(y2 - y1))) + 6 * radius + 2;
    // An image beyond the bitmap limit costs the shadow, not the content.
    if (w <= 0 || h <= 0 || w > Bitmap::kMaxDimension || h > Bitmap::kMaxDimension) {
        if (drawContent) draw();
        return;
    }
    cairo_surface_t* shape = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    cairo_t* saved = cr_;
    // The image keeps only alpha, which is all a shadow needs. The translation comes before the
    // copied matrix so that it shifts by whole device pixels after the user transform, and the
    // content keeps its exact device position.
    cr_ = cairo_create(shape);
    cairo_translate(cr_, -left, -top);
    cairo_transform(cr_, &ctm);
    states_.push_back(states_.back());
    // Clearing the shadow stops the closure's drawing from casting one again, and Normal is needed
    // because other blend modes may leave nothing on an empty image.
    state().shadowColor = Color();
    state().blend = BlendMode::Normal;
    draw();
    states_.pop_back();
    cairo_destroy(cr_);
    cr_ = saved;
    // Cairo requires a flush before its pixels are touched directly and a mark_dirty afterwards.
    cairo_surface_flush(shape);
    int stride = cairo_image_surface_get_stride(shape);
    std::uint8_t* data = cairo_image_surface_get_data(shape);
    std::vector<std::uint8_t> alpha(static_cast<std::size_t>(w) * h);
    // Rows are copied one by one because cairo pads them: a width of 250 has a stride of 252,
    // while blurAlpha expects tightly packed rows.
    for (int y = 0; y < h; ++y) std::memcpy(&alpha[static_cast<std::size_t>(y) * w], data + y * stride, w);
    blurAlpha(alpha, w, h, radius);
    for (int y = 0; y < h; ++y) std::memcpy(data + y * stride, &alpha[static_cast<std::size_t>(y) * w], w);
    cairo_surface_mark_dirty(shape);
    cairo_save(cr_);
    // The mask's position is already in device pixels, so the user transform must not apply again.
    // The clip stays in force.
    cairo_identity_matrix(cr_);
    const Color& sc = s.shadowColor;
    cairo_set_operator(cr_, cairoOperator(s.blend));
    cairo_set_source_rgba(cr_, sc.red, sc.green, sc.blue, sc.alpha * s.alpha);
    cairo_mask_surface(cr_, shape, left + dx, top + dy);
    cairo_restore(cr_);
    cairo_surface_destroy(shape);
    if (drawContent) draw();
}

void DrawingContext::drawShadowOnly(const Path& p, FillRule rule) {
    if (p.isEmpty()) return;
    drawWithShadow(
        [&] {
            appendPath(cr_, p);
            cairo_set_fill_rule(cr_, rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
            // Opaque black gives the mask full coverage whatever the fill colour is; the shadow's
            // own colour and alpha come in when the mask is painted.
            cairo_set_source_rgba(cr_, 0, 0, 0, 1);
            cairo_fill(cr_);
        },
        false);
}

void DrawingContext::fillRect(const Rect& r) {
    if (isNull(r)) return;
    fillPath(Path::rect(r));
}

void DrawingContext::strokeRect(const Rect& r) {
    if (isNull(r)) return;
    strokePath(Path::rect(r));
}

void DrawingContext::clearRect(const Rect& r) {
    if (isNull(r)) return;
    // The save keeps the clear operator from leaking into later drawing. No blend mode, alpha or
    // shadow takes part.
    cairo_save(cr_);
    appendPath(cr_, Path::rect(r));
    cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
    cairo_fill(cr_);
    cairo_restore(cr_);
}

void DrawingContext::fillPath(const Path& p, FillRule rule) {
    if (p.isEmpty()) return;
    drawWithShadow([&] {
        appendPath(cr_, p);
        cairo_set_fill_rule(cr_, rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        applySource(state().fill);
        cairo_fill(cr_);
    });
}

void DrawingContext::strokePath(const Path& p) {
    if (p.isEmpty() || state().lineWidth <= 0) return;
    drawWithShadow([&] {
        // Taken inside the closure, since the shadow pass pushes a state and could leave an outer
        // reference dangling.
        const State& s = state();
        appendPath(cr_, p);
        cairo_set_line_width(cr_, s.lineWidth);
        cairo_set_line_cap(cr_, s.cap == LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                                : s.cap == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                           : CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr_, s.join == LineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                                 : s.join == LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                             : CAIRO_LINE_JOIN_MITER);
        // An empty list turns dashing off. Cairo accepts only lengths that are not negative and
        // not all zero; anything else puts the context into an error state.
        cairo_set_dash(cr_, s.dash.data(), static_cast<int>(s.dash.size()), s.dashPhase);
        applySource(s.stroke);
        cairo_stroke(cr_);
    });
}

void DrawingContext::fillEllipse(const Rect& r) { fillPath(Path::ellipse(r)); }

void DrawingContext::strokeLine(Point a, Point b) {
    Path p;
    p.moveTo(a);
    p.lineTo(b);
    strokePath(p);
}

void DrawingContext::clipToRect(const Rect& r) {
    // A null rectangle clips everything away: the zero-size path leaves no area, and nothing is
    // drawn until a restore brings back the earlier clip.
    if (isNull(r)) {
        cairo_reset_clip(cr_);
        appendPath(cr_, Path::rect(Rect(0, 0, 0, 0)));
        cairo_clip(cr_);
        return;
    }
    clipToPath(Path::rect(r));
}

void DrawingContext::clipToPath(const Path& p, FillRule rule) {
    appendPath(cr_, p);
    cairo_set_fill_rule(cr_, rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    // Intersects with the clip in force, so a clip can only shrink until a restore. An empty path
    // leaves nothing visible.
    cairo_clip(cr_);
}

Rect DrawingContext::clipBounds() const {
    double x1, y1, x2, y2;
    // The extents are in current user coordinates, so the same clip gives other numbers after a
    // transform; under rotation they are a bounding box.
    cairo_clip_extents(cr_, &x1, &y1, &x2, &y2);
    return Rect(x1, y1, x2 - x1, y2 - y1);
}

namespace {
// Locations are clamped to 0..1. Stops at the same location keep their order in the list, which
// gives a hard colour edge.
void addStops(cairo_pattern_t* pat, const std::vector<GradientStop>& stops, double alpha) {
    for (const auto& s : stops)
        cairo_pattern_add_color_stop_rgba(pat, std::clamp(s.location, 0.0, 1.0), s.color.red, s.color.green,
                                          s.color.blue, s.color.alpha * alpha);
}
}  // namespace

void DrawingContext::drawLinearGradient(const std::vector<GradientStop>& stops, Point start, Point end) {
    if (stops.empty()) return;
    cairo_pattern_t* pat = cairo_pattern_create_linear(start.x, start.y, end.x, end.y);
    addStops(pat, stops, state().alpha);
    // The end colours continue beyond start and end, and the paint below covers the whole clip.
    // Callers who want a shape must clip to it first.
    cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
    cairo_set_operator(cr_, cairoOperator(state().blend));
    cairo_set_source(cr_, pat);
    cairo_paint(cr_);
    cairo_pattern_destroy(pat);
}

void DrawingContext::drawRadialGradient(const std::vector<GradientStop>& stops, Point c, double radius) {
    if (stops.empty() || radius <= 0) return;
    cairo_pattern_t* pat = cairo_pattern_create_radial(c.x, c.y, 0, c.x, c.y, radius);
    addStops(pat, stops, state().alpha);
    cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
    cairo_set_operator(cr_, cairoOperator(state().blend));
    cairo_set_source(cr_, pat);
    cairo_paint(cr_);
    cairo_pattern_destroy(pat);
}

void DrawingContext::drawBitmap(const Bitmap& bitmap, const Rect& dest0) {
    if (isEmpty(dest0)) return;
    Rect dest = standardized(dest0);
    drawWithShadow([&] {
        cairo_save(cr_);
        cairo_translate(cr_, dest.origin.x, dest.origin.y);
        // The destination alone decides the size, not the bitmap's scale: 40 x 20 pixels into 20 x
        // 20 points scale by 0.5 and 1.
        cairo_scale(cr_, dest.size.width / bitmap.pixelWidth(), dest.size.height / bitmap.pixelHeight());
        cairo_set_operator(cr_, cairoOperator(state().blend));
        cairo_set_source_surface(cr_, bitmap.surface(), 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
        // Padding keeps smoothing from blending the borders with transparency. It would also
        // spread the edge pixels over the whole clip, so the rectangle below confines the paint to
        // the bitmap.
        cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_PAD);
        cairo_rectangle(cr_, 0, 0, bitmap.pixelWidth(), bitmap.pixelHeight());
        cairo_clip(cr_);
        cairo_paint_with_alpha(cr_, state().alpha);
        cairo_restore(cr_);
    });
}

Size DrawingContext::drawText(std::string_view text, Point origin, const TextStyle& style) {
    // Held until the layout is released, because the Pango context is shared.
    platform::RecursiveMutexLock guard(textEngineLock());
    PangoLayout* layout = makeLayout(sharedPangoContext(), text, style);
    int w = 0, h = 0;
    pango_layout_get_size(layout, &w, &h);
    drawWithShadow([&] {
        cairo_save(cr_);
        // The origin is the top left corner of the layout, not the baseline. It is set inside the
        // closure because the shadow pass has a current point of its own.
        cairo_move_to(cr_, origin.x, origin.y);
        applySource(style.color);
        pango_cairo_show_layout(cr_, layout);
        cairo_restore(cr_);
    });
    g_object_unref(layout);
    return {static_cast<double>(w) / PANGO_SCALE, static_cast<double>(h) / PANGO_SCALE};
}

// Uses the same layout builder as drawText, so for equal text and style the two sizes agree.
Size DrawingContext::measureText(std::string_view text, const TextStyle& style) {
    platform::RecursiveMutexLock guard(textEngineLock());
    PangoLayout* layout = makeLayout(sharedPangoContext(), text, style);
    int w = 0, h = 0;
    pango_layout_get_size(layout, &w, &h);
    g_object_unref(layout);
    return {static_cast<double>(w) / PANGO_SCALE, static_cast<double>(h) / PANGO_SCALE};
}

// Later drawing goes to a transparent layer until endGroup. Cairo saves its transform and clip
// here and brings them back at the end, but the state stack is not pushed, so colours and the like
// set inside remain. Saves and restores must balance within the group.
void DrawingContext::beginGroup() { cairo_push_group(cr_); }

void DrawingContext::endGroup(double alpha) {
    cairo_pattern_t* group = cairo_pop_group(cr_);
    alpha = std::clamp(alpha, 0.0, 1.0);
    // The group fades and casts its shadow as one picture: at alpha 0.5, overlapping opaque shapes
    // inside do not show through each other.
    drawWithShadow([&] {
        cairo_set_operator(cr_, cairoOperator(state().blend));
        cairo_set_source(cr_, group);
        cairo_paint_with_alpha(cr_, alpha);
    });
    cairo_pattern_destroy(group);
}

void DrawingContext::endGroupWithShadow(double alpha, Point offset, double blur, const Color& color) {
    // The shadow is meant for this group alone, so the whole state is put back afterwards.
    State saved = state();
    setShadow(offset, blur, color);
    endGroup(alpha);
    state() = saved;
}

// The order is beginMaskedGroup, the content, beginMask, the mask, endMaskedGroup. Only this call
// raises the depth, yet the end call pops two layers, so beginMask must not be left out.
void DrawingContext::beginMaskedGroup() {
    cairo_push_group(cr_);
    ++maskDepth_;
}

void DrawingContext::beginMask() { cairo_push_group(cr_); }

void DrawingContext::endMaskedGroup() {
    if (maskDepth_ <= 0) return;
    --maskDepth_;
    // Layers come off in reverse order, the mask first. Cairo uses only the mask's alpha, so its
    // colours do not matter.
    cairo_pattern_t* mask = cairo_pop_group(cr_);
    cairo_pattern_t* content = cairo_pop_group(cr_);
    cairo_set_operator(cr_, cairoOperator(state().blend));
    cairo_set_source(cr_, content);
    cairo_mask(cr_, mask);
    cairo_pattern_destroy(mask);
    cairo_pattern_destroy(content);
}

std::shared_ptr<Bitmap> DrawingContext::makeBitmapSnapshot() const {
    // A wrapped context has no bitmap to copy, so callers must expect null.
    if (!bitmap_) return nullptr;
    return bitmap_->copy();
}

}  // namespace platform::ui
