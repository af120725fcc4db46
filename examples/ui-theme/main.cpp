// An example host showing the first themed page: the default theme's
// gradient, themed navigation bar, type scale and named colours, laid out
// with the constraint operations.
//
//   ui-theme                  opens the page in a GTK window until it is closed
//   ui-theme --png <file>     renders the page headless to a PNG instead
#include <cstdio>
#include <cstring>

#include "ThemeScreen.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/window/WindowHost.h"

int main(int argc, char** argv) {
    auto window = theme_example::buildThemeScreenWindow(argc == 3 ? 2 : 1);
    platform::ErrorPtr error;
    if (argc == 3 && std::strcmp(argv[1], "--png") == 0) {
        platform::ui::RenderOptions options;
        options.scale = 2;
        if (!platform::ui::Renderer::renderToPNG(*window, argv[2], options, &error)) {
            std::fprintf(stderr, "%s\n", error ? error->description().c_str() : "render failed");
            return 1;
        }
        return 0;
    }
    auto host = platform::ui::WindowHost::open(window, "card-services theme", &error);
    if (!host) {
        std::fprintf(stderr, "%s\n", error ? error->description().c_str() : "no window");
        return 1;
    }
    host->run();
    return 0;
}
