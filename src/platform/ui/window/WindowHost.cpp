#include "platform/ui/window/WindowHost.h"

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Renderer.h"

namespace platform::ui {

namespace {
double seconds(guint32 ms) { return ms / 1000.0; }

bool anyAnimations(const Layer& layer) {
    if (layer.hasAnimations()) return true;
    for (auto& sub : layer.sublayers())
        if (anyAnimations(*sub)) return true;
    return layer.mask() && anyAnimations(*layer.mask());
}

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
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    void queueDraw() {
        drawn = false;
        if (area) gtk_widget_queue_draw(area);
    }

    void draw(cairo_t* cr) {
        window->layoutIfNeeded();
        int scale = gtk_widget_get_scale_factor(area);
        RenderOptions options;
        options.scale = scale;
        options.layoutFirst = false;
        options.presentationTime = platform::Clock::shared()->monotonicNow();
        auto bitmap = Renderer::render(*window, options);
        if (!bitmap) return;
        cairo_save(cr);
        cairo_scale(cr, 1.0 / scale, 1.0 / scale);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, bitmap->surface(), 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        drawn = true;
        // While something animates, draw again every frame.
        if (anyAnimations(window->layer()) && frameTimer == 0) frameTimer = g_timeout_add(16, &Impl::onFrame, this);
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

    static gboolean onKey(GtkWidget*, GdkEventKey* e, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        auto key = keyFrom(e);
        return key && self->window->sendKey(*key);
    }

    static void onDestroy(GtkWidget*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->closed = true;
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
                                          GDK_TOUCH_MASK | GDK_KEY_PRESS_MASK);
    g_signal_connect(impl->area, "draw", G_CALLBACK(&Impl::onDraw), raw);
    g_signal_connect(impl->area, "button-press-event", G_CALLBACK(&Impl::onButton), raw);
    g_signal_connect(impl->area, "button-release-event", G_CALLBACK(&Impl::onButton), raw);
    g_signal_connect(impl->area, "motion-notify-event", G_CALLBACK(&Impl::onMotion), raw);
    g_signal_connect(impl->area, "touch-event", G_CALLBACK(&Impl::onTouch), raw);
    g_signal_connect(impl->area, "key-press-event", G_CALLBACK(&Impl::onKey), raw);
    g_signal_connect(impl->gtkWindow, "destroy", G_CALLBACK(&Impl::onDestroy), raw);
    gtk_container_add(GTK_CONTAINER(impl->gtkWindow), impl->area);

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
    if (impl_->frameTimer) g_source_remove(impl_->frameTimer);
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
