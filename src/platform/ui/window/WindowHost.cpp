#include "platform/ui/window/WindowHost.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/View.h"
#include "platform/ui/window/detail/EmbeddedWidgets.h"

namespace platform::ui {

namespace {
double seconds(guint32 ms) { return ms / 1000.0; }

bool anyAnimations(const Layer& layer) {
    if (layer.hasAnimations()) return true;
    for (auto& sub : layer.sublayers())
        if (anyAnimations(*sub)) return true;
    return layer.mask() && anyAnimations(*layer.mask());
}

// Points a wheel notch (or a touchpad's unit of smooth scrolling) moves.
constexpr double kWheelStep = 40;
// How much one notch of modifier + wheel zooms, and how long after the last
// notch the pinch it drives ends.
constexpr double kPinchStep = 1.1;
constexpr guint kPinchEndMs = 250;
// Half the distance between the two fingers of a wheel pinch at its start.
constexpr double kPinchSpan = 50;
// The touch identifiers of a wheel pinch's two fingers (pointer touches use 0,
// touch screens their sequence plus one).
constexpr std::int64_t kPinchTouchA = -2, kPinchTouchB = -3;

bool sameLook(const LayerPresentation& a, const LayerPresentation& b) {
    return a.bounds == b.bounds && a.position == b.position && a.transform == b.transform && a.opacity == b.opacity &&
           a.backgroundColor == b.backgroundColor && a.cornerRadius == b.cornerRadius &&
           a.borderWidth == b.borderWidth && a.borderColor == b.borderColor;
}

// Finds what changed in a layer tree since the last frame: each layer's
// revision, the values it is drawn with and where it lands in the window
// are kept per frame; a layer whose revision or values changed damages the
// area its subtree covered before and covers now, a layer that left the
// tree the area it covered.
class DamageTracker {
public:
    // Adds this frame's damage (window points) to `damage`.
    void update(const Layer& root, const RenderOptions& options, cairo_region_t* damage) {
        ++frame_;
        damage_ = damage;
        walk(root, AffineTransform::identity(), options, true);
        for (auto it = records_.begin(); it != records_.end();) {
            if (it->second.frame != frame_) {
                add(it->second.extent);
                it = records_.erase(it);
            } else {
                ++it;
            }
        }
        damage_ = nullptr;
    }
    void clear() { records_.clear(); }

private:
    struct Record {
        std::weak_ptr<const Layer> layer;
        std::uint64_t revision = 0;
        std::uint64_t maskRevision = 0;
        bool hidden = false;
        LayerPresentation look;
        AffineTransform toWindow;
        Rect extent;  // the subtree's drawing, in window points
        std::uint64_t frame = 0;
    };

    void add(const Rect& r) {
        if (isNull(r) || r.size.width <= 0 || r.size.height <= 0) return;
        Rect i = integral(r);
        cairo_rectangle_int_t c{static_cast<int>(i.origin.x), static_cast<int>(i.origin.y),
                                static_cast<int>(i.size.width), static_cast<int>(i.size.height)};
        cairo_region_union_rectangle(damage_, &c);
    }

    // Returns the subtree's extent in window points.
    Rect walk(const Layer& layer, const AffineTransform& parent, const RenderOptions& options, bool root) {
        LayerPresentation p = Renderer::look(layer, options);
        // The root is drawn at the origin of its bounds space.
        AffineTransform toWindow = root ? AffineTransform::translation(-p.bounds.origin.x, -p.bounds.origin.y)
                                        : concat(Renderer::toSuperlayer(layer, p), parent);
        bool hidden = layer.isHidden() || p.opacity <= 0;
        Rect extent = Rect::null();  // a hidden subtree covers nothing
        if (!hidden) {
            extent = apply(toWindow, Renderer::drawnArea(layer, p.bounds));
            for (const auto& sub : layer.sublayers()) extent = unionRect(extent, walk(*sub, toWindow, options, false));
        }
        std::uint64_t maskRevision = 0;
        if (const auto& mask = layer.mask()) {
            // A mask is drawn as part of its layer: any change of it, or a
            // mask that animates, redraws the layer.
            maskRevision = mask->revision() + 1 + (mask->hasAnimations() ? frame_ : 0);
        }
        auto [it, fresh] = records_.try_emplace(&layer);
        Record& r = it->second;
        if (!fresh && r.layer.expired()) fresh = true;  // a new layer at a freed address
        bool changed = fresh || r.revision != layer.revision() || r.maskRevision != maskRevision ||
                       r.hidden != hidden || !sameLook(r.look, p) || !(r.toWindow == toWindow);
        if (changed) {
            if (!fresh) add(r.extent);
            add(extent);
        }
        r.layer = layer.weak_from_this();
        r.revision = layer.revision();
        r.maskRevision = maskRevision;
        r.hidden = hidden;
        r.look = p;
        r.toWindow = toWindow;
        r.extent = extent;
        r.frame = frame_;
        return extent;
    }

    std::unordered_map<const Layer*, Record> records_;
    std::uint64_t frame_ = 0;
    cairo_region_t* damage_ = nullptr;
};

std::optional<KeyPress> keyFrom(const GdkEventKey* e) {
    KeyPress k;
    k.shift = e->state & GDK_SHIFT_MASK;
    k.control = e->state & GDK_CONTROL_MASK;
    k.alt = e->state & GDK_MOD1_MASK;
    switch (e->keyval) {
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
            k.key = Key::Return;
            return k;
        case GDK_KEY_BackSpace:
            k.key = Key::Backspace;
            return k;
        case GDK_KEY_Delete:
            k.key = Key::Delete;
            return k;
        case GDK_KEY_Tab:
            k.key = Key::Tab;
            return k;
        case GDK_KEY_Escape:
            k.key = Key::Escape;
            return k;
        case GDK_KEY_Left:
            k.key = Key::Left;
            return k;
        case GDK_KEY_Right:
            k.key = Key::Right;
            return k;
        case GDK_KEY_Up:
            k.key = Key::Up;
            return k;
        case GDK_KEY_Down:
            k.key = Key::Down;
            return k;
        case GDK_KEY_Home:
            k.key = Key::Home;
            return k;
        case GDK_KEY_End:
            k.key = Key::End;
            return k;
        default:
            break;
    }
    gunichar c = gdk_keyval_to_unicode(e->keyval);
    if (c == 0) return std::nullopt;
    char buf[8] = {};
    int n = g_unichar_to_utf8(c, buf);
    k.text.assign(buf, static_cast<std::size_t>(n));
    return k;
}
}  // namespace

struct WindowHost::Impl {
    std::shared_ptr<Window> window;
    GtkWidget* gtkWindow = nullptr;
    GtkWidget* area = nullptr;
    GMainLoop* loop = nullptr;
    bool drawn = false;
    bool closed = false;
    guint frameTimer = 0;
    guint damageIdle = 0;
    // Something changed since the tree was last looked at for damage.
    bool stale = true;
    // The window's picture as last drawn, at the window's scale; only the
    // damaged areas are drawn into it again.
    std::shared_ptr<Bitmap> backing;
    DamageTracker tracker;
    LayerContentCache contentCache;
    cairo_region_t* damage = cairo_region_create();
    // The wheel pinch in progress.
    bool pinching = false;
    Point pinchCenter;
    double pinchSpan = kPinchSpan;
    guint pinchTimer = 0;
    guint32 pinchTime = 0;
    // Counts the frames drawn (for tests and benchmarks).
    std::uint64_t renders = 0;
    double renderedArea = 0;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    ~Impl() {
        cairo_region_destroy(damage);
        cairo_region_destroy(topDamage);
        cairo_region_destroy(widgetArea);
        if (top) g_object_unref(top);
    }

    // Native widgets shown in views' places, over the drawing area, each at
    // its view's rectangle in window points.
    GtkWidget* overlay = nullptr;
    std::unordered_map<GtkWidget*, Rect> placed;
    // Their views' layers, in the order the widgets lie.
    std::vector<std::weak_ptr<const Layer>> placedLayers;
    int embeddedListener = 0;

    // What the tree draws above the native widgets (toasts, popups, alerts
    // over a web page) is drawn again on a transparent area over them all,
    // in their rectangles only. That area takes input only where it draws:
    // elsewhere the widgets under it get the pointer.
    GtkWidget* top = nullptr;
    std::shared_ptr<Bitmap> topBacking;
    int topScale = 1;
    cairo_region_t* topDamage = cairo_region_create();
    // The widgets' rectangles as last placed (window points).
    cairo_region_t* widgetArea = cairo_region_create();

    static bool shownInWindow(const View& view) {
        for (const View* v = &view; v; v = v->superview().get())
            if (v->isHidden() || v->alpha() <= 0) return false;
        return true;
    }

    // Puts the registered widgets whose view is in this window over the
    // drawing at the view's rectangle, and takes the others away.
    void placeEmbeddedWidgets() {
        if (!overlay) return;
        // In the order the widgets were registered: a later one lies above.
        std::vector<std::pair<GtkWidget*, Rect>> shown;
        std::unordered_map<GtkWidget*, Rect> now;
        placedLayers.clear();
        for (const auto& e : detail::EmbeddedWidgets::all()) {
            auto view = e.view.lock();
            if (!view || view->window() != window || !shownInWindow(*view)) continue;
            shown.emplace_back(e.widget, view->convertRectTo(view->bounds(), nullptr));
            now[e.widget] = shown.back().second;
            placedLayers.push_back(view->layer().weak_from_this());
        }
        bool added = false;
        for (auto it = placed.begin(); it != placed.end();) {
            if (!now.count(it->first)) {
                // A released widget has left the overlay already and may be
                // freed by now: only a registered one is asked about.
                if (isRegistered(it->first) && gtk_widget_get_parent(it->first) == overlay)
                    gtk_container_remove(GTK_CONTAINER(overlay), it->first);
                it = placed.erase(it);
            } else {
                ++it;
            }
        }
        for (const auto& [widget, rect] : shown) {
            auto it = placed.find(widget);
            if (gtk_widget_get_parent(widget) != overlay) {
                if (GtkWidget* parent = gtk_widget_get_parent(widget))
                    gtk_container_remove(GTK_CONTAINER(parent), widget);
                gtk_overlay_add_overlay(GTK_OVERLAY(overlay), widget);
                gtk_widget_show_all(widget);
                placed[widget] = rect;
                gtk_widget_queue_resize(widget);
                added = true;
            } else if (it == placed.end() || !(it->second == rect)) {
                placed[widget] = rect;
                gtk_widget_queue_resize(widget);
            }
        }
        // The drawing above the widgets is there while there are widgets,
        // above any widget added.
        const bool wasShown = topShown();
        if (wasShown && (added || placed.empty())) gtk_container_remove(GTK_CONTAINER(overlay), top);
        if (top && !placed.empty() && (added || !wasShown)) addTop();
        // Where the widgets were and are now, the drawing above them changes.
        cairo_region_t* area = cairo_region_create();
        for (const auto& [widget, rect] : placed) {
            Rect i = integral(rect);
            cairo_rectangle_int_t c{static_cast<int>(i.origin.x), static_cast<int>(i.origin.y),
                                    static_cast<int>(i.size.width), static_cast<int>(i.size.height)};
            cairo_region_union_rectangle(area, &c);
        }
        if (!cairo_region_equal(area, widgetArea)) {
            addTopDamage(widgetArea);
            addTopDamage(area);
            std::swap(area, widgetArea);
        }
        cairo_region_destroy(area);
    }

    void addTop() {
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), top);
        gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), top, TRUE);
        gtk_widget_show(top);
    }

    void addTopDamage(const cairo_region_t* region) { cairo_region_union(topDamage, region); }
    bool topShown() const { return top && overlay && gtk_widget_get_parent(top) == overlay; }

    // Draws what lies above the widgets into the top picture where it is
    // damaged, and gives the top area the shape of that picture: it shows
    // where anything is drawn and takes the pointer where that is more than
    // half opaque. Elsewhere GDK neither sends it the pointer nor takes it as
    // covering what lies under it (which would then not be redrawn).
    void renderTop(const RenderOptions& base) {
        if (!topShown()) return;
        RenderOptions options = base;
        int scale = static_cast<int>(options.scale);
        Size size = window->bounds().size;
        int pw = static_cast<int>(std::ceil(size.width * scale)), ph = static_cast<int>(std::ceil(size.height * scale));
        if (!topBacking || topBacking->pixelWidth() != pw || topBacking->pixelHeight() != ph) {
            topBacking = Bitmap::make(pw, ph, scale);
            if (!topBacking) return;
            topScale = scale;
            cairo_region_union(topDamage, widgetArea);
        }
        if (cairo_region_is_empty(topDamage)) return;
        for (const auto& weak : placedLayers)
            if (auto layer = weak.lock()) options.onlyAbove.push_back(layer.get());
        cairo_t* bc = cairo_create(topBacking->surface());
        cairo_scale(bc, scale, scale);
        gdk_cairo_region(bc, topDamage);
        cairo_clip(bc);
        cairo_save(bc);
        cairo_set_operator(bc, CAIRO_OPERATOR_CLEAR);
        cairo_paint(bc);
        cairo_restore(bc);
        if (!options.onlyAbove.empty()) {
            gdk_cairo_region(bc, widgetArea);
            cairo_clip(bc);
            auto ctx = DrawingContext::wrap(bc, size, scale);
            Renderer::drawLayerContent(window->layer(), *ctx, options);
        }
        cairo_destroy(bc);
        cairo_surface_flush(topBacking->surface());
        cairo_region_t* shown = drawnRegion(*topBacking, scale, 0);
        cairo_region_t* input = drawnRegion(*topBacking, scale, 0x7F);
        // Where the shape grows, GDK draws the area the next time.
        gtk_widget_shape_combine_region(top, shown);
        gtk_widget_input_shape_combine_region(top, input);
        cairo_region_destroy(shown);
        cairo_region_destroy(input);
        for (int i = 0, n = cairo_region_num_rectangles(topDamage); i < n; ++i) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(topDamage, i, &r);
            gtk_widget_queue_draw_area(top, r.x, r.y, r.width, r.height);
        }
        cairo_region_destroy(topDamage);
        topDamage = cairo_region_create();
    }

    void drawTop(cairo_t* cr) {
        if (!topBacking) return;
        const int scale = topScale;
        cairo_save(cr);
        cairo_scale(cr, 1.0 / scale, 1.0 / scale);
        cairo_set_source_surface(cr, topBacking->surface(), 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
    }

    // The window points where the picture's alpha is above `alpha`.
    static cairo_region_t* drawnRegion(const Bitmap& picture, int scale, std::uint32_t alpha) {
        cairo_region_t* region = cairo_region_create();
        const std::uint8_t* data = picture.data();
        for (int y = 0; y < picture.pixelHeight(); y += scale) {
            const auto* row =
                reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * picture.stride());
            for (int x = 0; x < picture.pixelWidth();) {
                if ((row[x] >> 24) <= alpha) {
                    x += scale;
                    continue;
                }
                int start = x;
                while (x < picture.pixelWidth() && (row[x] >> 24) > alpha) x += scale;
                cairo_rectangle_int_t r{start / scale, y / scale, (x - start + scale - 1) / scale, 1};
                cairo_region_union_rectangle(region, &r);
            }
        }
        return region;
    }

    static gboolean onDrawTop(GtkWidget*, cairo_t* cr, gpointer data) {
        static_cast<Impl*>(data)->drawTop(cr);
        return TRUE;
    }

    // Takes every placed widget out before the window goes: their owners
    // keep them (a released one is out already).
    void unplaceEmbeddedWidgets() {
        for (const auto& [widget, rect] : placed)
            if (isRegistered(widget) && gtk_widget_get_parent(widget) == overlay)
                gtk_container_remove(GTK_CONTAINER(overlay), widget);
        placed.clear();
    }

    static bool isRegistered(GtkWidget* widget) {
        for (const auto& e : detail::EmbeddedWidgets::all())
            if (e.widget == widget) return true;
        return false;
    }

    static gboolean onChildPosition(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        auto it = self->placed.find(widget);
        if (it == self->placed.end()) return FALSE;
        Rect r = integral(it->second);
        allocation->x = static_cast<int>(r.origin.x);
        allocation->y = static_cast<int>(r.origin.y);
        allocation->width = std::max(1, static_cast<int>(r.size.width));
        allocation->height = std::max(1, static_cast<int>(r.size.height));
        return TRUE;
    }

    // Something in the tree changed: find out what once the current burst
    // of changes is over, before GTK paints.
    void queueDraw() {
        drawn = false;
        stale = true;
        if (area && damageIdle == 0)
            damageIdle = g_idle_add_full(GDK_PRIORITY_REDRAW - 1, &Impl::onDamage, this, nullptr);
    }

    RenderOptions renderOptions() const {
        RenderOptions options;
        options.scale = area ? gtk_widget_get_scale_factor(area) : 1;
        options.layoutFirst = false;
        options.presentationTime = platform::Clock::shared()->monotonicNow();
        options.cullOutsideClip = true;
        options.contentCache = const_cast<LayerContentCache*>(&contentCache);
        return options;
    }

    // Lays the tree out, adds what changed to the damage and asks GTK to
    // paint those areas.
    void collectDamage(const RenderOptions& options) {
        window->layoutIfNeeded();
        placeEmbeddedWidgets();
        stale = false;
        cairo_region_t* fresh = cairo_region_create();
        tracker.update(window->layer(), options, fresh);
        cairo_rectangle_int_t all{0, 0, static_cast<int>(std::ceil(window->bounds().size.width)),
                                  static_cast<int>(std::ceil(window->bounds().size.height))};
        cairo_region_intersect_rectangle(fresh, &all);
        cairo_region_union(damage, fresh);
        if (area) {
            for (int i = 0, n = cairo_region_num_rectangles(fresh); i < n; ++i) {
                cairo_rectangle_int_t r;
                cairo_region_get_rectangle(fresh, i, &r);
                gtk_widget_queue_draw_area(area, r.x, r.y, r.width, r.height);
                // What the top area covers is drawn again only through it.
                if (topShown()) gtk_widget_queue_draw_area(top, r.x, r.y, r.width, r.height);
            }
        }
        cairo_region_intersect(fresh, widgetArea);
        addTopDamage(fresh);
        renderTop(options);
        if (cairo_region_is_empty(fresh)) drawn = true;
        cairo_region_destroy(fresh);
        // While something animates, look again every frame.
        if (anyAnimations(window->layer()) && frameTimer == 0) frameTimer = g_timeout_add(16, &Impl::onFrame, this);
    }

    static gboolean onDamage(gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // Changes the layout pass makes are found by this same pass.
        self->collectDamage(self->renderOptions());
        self->damageIdle = 0;
        return G_SOURCE_REMOVE;
    }

    void draw(cairo_t* cr) {
        RenderOptions options = renderOptions();
        int scale = static_cast<int>(options.scale);
        Size size = window->bounds().size;
        int pw = static_cast<int>(std::ceil(size.width * scale)), ph = static_cast<int>(std::ceil(size.height * scale));
        if (!backing || backing->pixelWidth() != pw || backing->pixelHeight() != ph) {
            backing = Bitmap::make(pw, ph, scale);
            if (!backing) return;
            tracker.clear();
            contentCache.clear();
            stale = true;
        }
        // The tree is looked at again only when it changed since the damage
        // was collected, or while something animates.
        if (stale || frameTimer) {
            guint idle = damageIdle;
            if (!idle) damageIdle = G_MAXUINT;  // changes made while drawing are found by this draw
            collectDamage(options);
            if (!idle) damageIdle = 0;
        }
        if (!cairo_region_is_empty(damage)) {
            // Clear the damaged areas and draw the tree into them alone.
            cairo_t* bc = cairo_create(backing->surface());
            cairo_scale(bc, scale, scale);
            for (int i = 0, n = cairo_region_num_rectangles(damage); i < n; ++i) {
                cairo_rectangle_int_t r;
                cairo_region_get_rectangle(damage, i, &r);
                cairo_rectangle(bc, r.x, r.y, r.width, r.height);
                renderedArea += static_cast<double>(r.width) * r.height;
            }
            cairo_clip(bc);
            cairo_save(bc);
            cairo_set_operator(bc, CAIRO_OPERATOR_CLEAR);
            cairo_paint(bc);
            cairo_restore(bc);
            {
                auto ctx = DrawingContext::wrap(bc, size, scale);
                Renderer::drawLayerContent(window->layer(), *ctx, options);
            }
            cairo_destroy(bc);
            contentCache.prune();
            cairo_region_destroy(damage);
            damage = cairo_region_create();
            ++renders;
        }
        // GTK has clipped `cr` to the areas it repaints.
        cairo_save(cr);
        cairo_scale(cr, 1.0 / scale, 1.0 / scale);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, backing->surface(), 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        drawn = true;
    }

    static gboolean onFrame(gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->frameTimer = 0;
        self->queueDraw();
        return G_SOURCE_REMOVE;
    }

    static gboolean onDraw(GtkWidget*, cairo_t* cr, gpointer data) {
        static_cast<Impl*>(data)->draw(cr);
        return TRUE;
    }

    void touch(std::int64_t id, TouchPhase phase, double x, double y, guint32 time) {
        window->sendTouches({TouchInput{id, phase, Point{x, y}}}, seconds(time));
    }

    static gboolean onButton(GtkWidget*, GdkEventButton* e, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (e->button != 1 || e->type == GDK_2BUTTON_PRESS || e->type == GDK_3BUTTON_PRESS) return FALSE;
        self->touch(0, e->type == GDK_BUTTON_PRESS ? TouchPhase::Began : TouchPhase::Ended, e->x, e->y, e->time);
        return TRUE;
    }

    static gboolean onMotion(GtkWidget*, GdkEventMotion* e, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!(e->state & GDK_BUTTON1_MASK)) return FALSE;
        self->touch(0, TouchPhase::Moved, e->x, e->y, e->time);
        return TRUE;
    }

    static gboolean onTouch(GtkWidget*, GdkEventTouch* e, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // Touch sequences are opaque pointers; their value names the finger.
        auto id = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(e->sequence)) + 1;
        TouchPhase phase = e->type == GDK_TOUCH_BEGIN    ? TouchPhase::Began
                           : e->type == GDK_TOUCH_UPDATE ? TouchPhase::Moved
                           : e->type == GDK_TOUCH_END    ? TouchPhase::Ended
                                                         : TouchPhase::Cancelled;
        self->touch(id, phase, e->x, e->y, e->time);
        return TRUE;
    }

    // The wheel (and touchpad) scrolls the scroll view under the pointer;
    // with Control held it pinches about the pointer instead.
    static gboolean onScroll(GtkWidget*, GdkEventScroll* e, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        double dx = 0, dy = 0;
        switch (e->direction) {
            case GDK_SCROLL_UP:
                dy = -1;
                break;
            case GDK_SCROLL_DOWN:
                dy = 1;
                break;
            case GDK_SCROLL_LEFT:
                dx = -1;
                break;
            case GDK_SCROLL_RIGHT:
                dx = 1;
                break;
            case GDK_SCROLL_SMOOTH:
                gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(e), &dx, &dy);
                break;
        }
        if (e->state & GDK_SHIFT_MASK && dx == 0) std::swap(dx, dy);
        if (e->state & GDK_CONTROL_MASK) {
            if (dy != 0) self->pinch(Point{e->x, e->y}, std::pow(kPinchStep, -dy), e->time);
            return TRUE;
        }
        if (self->pinching) self->endPinch(e->time);
        self->window->sendScroll(Point{e->x, e->y}, Point{dx * kWheelStep, dy * kWheelStep});
        return TRUE;
    }

    // Drives a pinch with two fingers about `at`, spread by `factor`.
    void pinch(Point at, double factor, guint32 time) {
        if (!pinching) {
            pinching = true;
            pinchCenter = at;
            pinchSpan = kPinchSpan;
            sendPinchTouches(TouchPhase::Began, time);
        }
        pinchTime = time;
        pinchSpan = std::clamp(pinchSpan * factor, 2.0, 10000.0);
        sendPinchTouches(TouchPhase::Moved, time);
        if (pinchTimer) g_source_remove(pinchTimer);
        pinchTimer = g_timeout_add(kPinchEndMs, &Impl::onPinchIdle, this);
    }

    void endPinch(guint32 time) {
        if (pinchTimer) g_source_remove(pinchTimer);
        pinchTimer = 0;
        if (!pinching) return;
        pinching = false;
        sendPinchTouches(TouchPhase::Ended, time);
    }

    static gboolean onPinchIdle(gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->pinchTimer = 0;
        self->endPinch(self->pinchTime + kPinchEndMs);
        return G_SOURCE_REMOVE;
    }

    void sendPinchTouches(TouchPhase phase, guint32 time) {
        window->sendTouches({TouchInput{kPinchTouchA, phase, Point{pinchCenter.x - pinchSpan, pinchCenter.y}},
                             TouchInput{kPinchTouchB, phase, Point{pinchCenter.x + pinchSpan, pinchCenter.y}}},
                            seconds(time));
    }

    static gboolean onKey(GtkWidget*, GdkEventKey* e, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        auto key = keyFrom(e);
        return key && self->window->sendKey(*key);
    }

    static void onDestroy(GtkWidget*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->closed = true;
        // Before GTK destroys the children: the placed widgets are their
        // owners'.
        self->unplaceEmbeddedWidgets();
        if (self->top && self->overlay && gtk_widget_get_parent(self->top) == self->overlay)
            gtk_container_remove(GTK_CONTAINER(self->overlay), self->top);
        self->overlay = nullptr;
        self->gtkWindow = nullptr;
        self->area = nullptr;
        if (self->loop && g_main_loop_is_running(self->loop)) g_main_loop_quit(self->loop);
    }

    static gboolean onMainQueue(gpointer) {
        platform::MainLoop::main()->runOnce();
        if (platform::MainLoop::main()->pendingCount() > 0) return G_SOURCE_CONTINUE;
        return G_SOURCE_REMOVE;
    }
};

WindowHost::WindowHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<WindowHost> WindowHost::open(std::shared_ptr<Window> window, const std::string& title,
                                             platform::ErrorPtr* error) {
    if (!window) {
        if (error) *error = platform::Error::withDescription(kUIErrorDomain, 10, "no window to show");
        return nullptr;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        if (error) *error = platform::Error::withDescription(kUIErrorDomain, 11, "no display to open a window on");
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->window = window;
    Impl* raw = impl.get();
    Size size = window->bounds().size;
    impl->gtkWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(impl->gtkWindow), title.c_str());
    gtk_window_set_resizable(GTK_WINDOW(impl->gtkWindow), FALSE);
    impl->area = gtk_drawing_area_new();
    gtk_widget_set_size_request(impl->area, static_cast<int>(size.width), static_cast<int>(size.height));
    gtk_widget_set_can_focus(impl->area, TRUE);
    gtk_widget_add_events(impl->area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                          GDK_TOUCH_MASK | GDK_KEY_PRESS_MASK | GDK_SCROLL_MASK |
                                          GDK_SMOOTH_SCROLL_MASK);
    g_signal_connect(impl->area, "draw", G_CALLBACK(&Impl::onDraw), raw);
    g_signal_connect(impl->area, "button-press-event", G_CALLBACK(&Impl::onButton), raw);
    g_signal_connect(impl->area, "button-release-event", G_CALLBACK(&Impl::onButton), raw);
    g_signal_connect(impl->area, "motion-notify-event", G_CALLBACK(&Impl::onMotion), raw);
    g_signal_connect(impl->area, "touch-event", G_CALLBACK(&Impl::onTouch), raw);
    g_signal_connect(impl->area, "key-press-event", G_CALLBACK(&Impl::onKey), raw);
    g_signal_connect(impl->area, "scroll-event", G_CALLBACK(&Impl::onScroll), raw);
    g_signal_connect(impl->gtkWindow, "destroy", G_CALLBACK(&Impl::onDestroy), raw);
    // The drawing fills the window; native widgets shown in views' places
    // lie over it.
    impl->overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(impl->overlay), impl->area);
    g_signal_connect(impl->overlay, "get-child-position", G_CALLBACK(&Impl::onChildPosition), raw);
    gtk_container_add(GTK_CONTAINER(impl->gtkWindow), impl->overlay);
    // The drawing above native widgets, over everything while there are
    // any, taking no input until it draws.
    impl->top = gtk_drawing_area_new();
    g_object_ref_sink(impl->top);
    gtk_widget_set_halign(impl->top, GTK_ALIGN_FILL);
    gtk_widget_set_valign(impl->top, GTK_ALIGN_FILL);
    gtk_widget_add_events(impl->top, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                         GDK_TOUCH_MASK | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
    g_signal_connect(impl->top, "draw", G_CALLBACK(&Impl::onDrawTop), raw);
    g_signal_connect(impl->top, "button-press-event", G_CALLBACK(&Impl::onButton), raw);
    g_signal_connect(impl->top, "button-release-event", G_CALLBACK(&Impl::onButton), raw);
    g_signal_connect(impl->top, "motion-notify-event", G_CALLBACK(&Impl::onMotion), raw);
    g_signal_connect(impl->top, "touch-event", G_CALLBACK(&Impl::onTouch), raw);
    g_signal_connect(impl->top, "scroll-event", G_CALLBACK(&Impl::onScroll), raw);
    {
        cairo_region_t* none = cairo_region_create();
        gtk_widget_input_shape_combine_region(impl->top, none);
        gtk_widget_shape_combine_region(impl->top, none);
        cairo_region_destroy(none);
    }
    impl->embeddedListener = detail::EmbeddedWidgets::addListener([raw] { raw->queueDraw(); });

    window->setNeedsDisplayCallback([raw] { raw->queueDraw(); });
    // Work posted to the main queue from any thread wakes GTK's loop.
    auto alive = impl->alive;
    platform::MainLoop::main()->setPlatformCallback([alive] {
        if (alive->load()) g_idle_add(&Impl::onMainQueue, nullptr);
    });
    gtk_widget_show_all(impl->gtkWindow);
    gtk_widget_grab_focus(impl->area);
    g_idle_add(&Impl::onMainQueue, nullptr);
    return std::unique_ptr<WindowHost>(new WindowHost(std::move(impl)));
}

WindowHost::~WindowHost() {
    impl_->alive->store(false);
    platform::MainLoop::main()->setPlatformCallback(nullptr);
    impl_->window->setNeedsDisplayCallback(nullptr);
    detail::EmbeddedWidgets::removeListener(impl_->embeddedListener);
    impl_->unplaceEmbeddedWidgets();
    if (impl_->top && impl_->overlay && gtk_widget_get_parent(impl_->top) == impl_->overlay)
        gtk_container_remove(GTK_CONTAINER(impl_->overlay), impl_->top);
    if (impl_->frameTimer) g_source_remove(impl_->frameTimer);
    if (impl_->damageIdle) g_source_remove(impl_->damageIdle);
    if (impl_->pinchTimer) g_source_remove(impl_->pinchTimer);
    if (impl_->gtkWindow) gtk_widget_destroy(impl_->gtkWindow);
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    if (impl_->loop) g_main_loop_unref(impl_->loop);
}

void WindowHost::run() {
    if (impl_->closed) return;
    if (!impl_->loop) impl_->loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(impl_->loop);
}

bool WindowHost::runUntil(const std::function<bool()>& done, double secondsToWait) {
    auto deadline = std::chrono::steady_clock::now() + platform::Clock::toDuration(secondsToWait);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done && done()) return true;
        if (impl_->closed) return done && done();
        g_main_context_iteration(nullptr, FALSE);
        platform::MainLoop::main()->runOnce();
        if (!g_main_context_pending(nullptr)) g_usleep(2000);
    }
    return done && done();
}

void WindowHost::quit() {
    if (impl_->loop && g_main_loop_is_running(impl_->loop)) g_main_loop_quit(impl_->loop);
}

bool WindowHost::isDrawn() const { return impl_->drawn; }

WindowHost::DrawStatistics WindowHost::drawStatistics() const { return {impl_->renders, impl_->renderedArea}; }

std::shared_ptr<Bitmap> WindowHost::screenshot(platform::ErrorPtr* error) {
    GdkWindow* gdk = impl_->area ? gtk_widget_get_window(impl_->area) : nullptr;
    if (!gdk) {
        if (error) *error = platform::Error::withDescription(kUIErrorDomain, 12, "the window is not shown");
        return nullptr;
    }
    int w = gdk_window_get_width(gdk), h = gdk_window_get_height(gdk);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk, 0, 0, w, h);
    if (!pixbuf) {
        if (error) *error = platform::Error::withDescription(kUIErrorDomain, 13, "could not read the window's pixels");
        return nullptr;
    }
    int pw = gdk_pixbuf_get_width(pixbuf), ph = gdk_pixbuf_get_height(pixbuf);
    auto bitmap = Bitmap::make(pw, ph, static_cast<double>(pw) / w);
    if (bitmap) {
        cairo_t* cr = cairo_create(bitmap->surface());
        gdk_cairo_set_source_pixbuf(cr, pixbuf, 0, 0);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_destroy(cr);
        bitmap->markDirty();
    }
    g_object_unref(pixbuf);
    return bitmap;
}

}  // namespace platform::ui
