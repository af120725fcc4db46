// An example host showing the themed UI pages:
// - the first page: the default theme's gradient, themed navigation bar,
//   type scale and named colours, laid out with the constraint operations;
// - the second page (--flows): a button that starts a pushed flow whose
//   screen is the segmented pager; its Back item leaves the flow.
//
//   ui-theme [--flows]                  opens the page in a GTK window until it is closed
//   ui-theme [--flows] --png <file>     renders the page headless to a PNG instead
//                                       (the second page with the pager open)
#include <cstdio>
#include <cstring>
#include <string>

#include "FlowPagerScreen.h"
#include "ThemeScreen.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/window/WindowHost.h"

int main(int argc, char** argv) {
    bool flows = false;
    const char* png = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--flows") == 0) {
            flows = true;
        } else if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc) {
            png = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--flows] [--png <file>]\n", argv[0]);
            return 2;
        }
    }
    const double scale = png ? 2 : 1;
    theme_example::FlowPagerPage page;
    std::shared_ptr<platform::ui::Window> window;
    if (flows) {
        page = theme_example::buildFlowPagerPage(scale);
        window = page.window;
    } else {
        window = theme_example::buildThemeScreenWindow(scale);
    }
    platform::ErrorPtr error;
    if (png) {
        if (flows) {
            page.flow->start();
            platform::MainLoop::main()->runFor(1.0);  // the push slides in
            window->layoutIfNeeded();
        }
        platform::ui::RenderOptions options;
        options.scale = 2;
        if (!platform::ui::Renderer::renderToPNG(*window, png, options, &error)) {
            std::fprintf(stderr, "%s\n", error ? error->description().c_str() : "render failed");
            return 1;
        }
        return 0;
    }
    auto host = platform::ui::WindowHost::open(window, flows ? "card-services flows" : "card-services theme", &error);
    if (!host) {
        std::fprintf(stderr, "%s\n", error ? error->description().c_str() : "no window");
        return 1;
    }
    host->run();
    return 0;
}
