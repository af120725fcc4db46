/*
 * Keeps one process-wide list of widget and view pairs and a map of listeners, both created on
 * first use and held without a lock. Registering or releasing a widget changes the list first and
 * then calls the listeners, so one that reads all() sees the new state.
 */
#include "platform/ui/window/detail/EmbeddedWidgets.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <map>

namespace platform::ui::detail {
namespace {

std::vector<EmbeddedWidget>& widgets() {
    static std::vector<EmbeddedWidget> list;
    return list;
}

std::map<int, std::function<void()>>& listeners() {
    static std::map<int, std::function<void()>> map;
    return map;
}

void tellHosts() {
    // Walks a copy, so a listener may add or remove listeners while it runs.
    auto copy = listeners();
    for (auto& [token, listener] : copy) listener();
}

}  // namespace

void EmbeddedWidgets::embed(GtkWidget* widget, const std::shared_ptr<View>& view) {
    auto& list = widgets();
    auto it = std::find_if(list.begin(), list.end(), [widget](const EmbeddedWidget& e) { return e.widget == widget; });
    if (it != list.end())
        it->view = view;
    else
        list.push_back(EmbeddedWidget{widget, view});
    tellHosts();
}

void EmbeddedWidgets::release(GtkWidget* widget) {
    auto& list = widgets();
    auto it = std::find_if(list.begin(), list.end(), [widget](const EmbeddedWidget& e) { return e.widget == widget; });
    if (it == list.end()) return;
    list.erase(it);
    if (GtkWidget* parent = gtk_widget_get_parent(widget)) gtk_container_remove(GTK_CONTAINER(parent), widget);
    tellHosts();
}

const std::vector<EmbeddedWidget>& EmbeddedWidgets::all() { return widgets(); }

int EmbeddedWidgets::addListener(std::function<void()> listener) {
    // Tokens count up from 1, so removing an old token cannot drop a later listener.
    static int next = 0;
    listeners()[++next] = std::move(listener);
    return next;
}

void EmbeddedWidgets::removeListener(int token) { listeners().erase(token); }

}  // namespace platform::ui::detail
