// Native GTK widgets shown in a window host's window in the place of a
// toolkit view (the WebKitGTK engine's web views). An owner registers its
// widget with the view; every window host places the widgets whose view is
// in its window over its drawing, at the view's rectangle, and hides them
// while the view (or an ancestor) is hidden or out of the window. The
// owner keeps its reference to the widget; a host only parents it.
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace platform::ui {
class View;
}

namespace platform::ui::detail {

struct EmbeddedWidget {
    GtkWidget* widget = nullptr;
    std::weak_ptr<View> view;
};

class EmbeddedWidgets {
public:
    // Registers (or moves) `widget` to `view`'s place and tells the hosts.
    static void embed(GtkWidget* widget, const std::shared_ptr<View>& view);
    // Forgets the widget and takes it out of any host's window.
    static void release(GtkWidget* widget);
    static const std::vector<EmbeddedWidget>& all();
    // Hosts listen to learn that the widgets changed; the token removes it.
    static int addListener(std::function<void()> listener);
    static void removeListener(int token);
};

}  // namespace platform::ui::detail
