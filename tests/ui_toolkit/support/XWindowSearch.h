// Finding a top-level X window by its title, for the tests that click and
// type at a private Xvfb server through XTEST. Include it last: Xlib's
// macros (None, True, KeyPress...) must not reach the toolkit's headers.
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace controls_test {

// The X window named `title` under `parent`, searched depth first; 0 when none.
inline ::Window findWindow(Display* dpy, ::Window parent, const std::string& title) {
    ::Window root, up, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, parent, &root, &up, &children, &count)) return 0;
    ::Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(dpy, children[i], &name) && name) {
            if (title == name) found = children[i];
            XFree(name);
        }
        if (!found) found = findWindow(dpy, children[i], title);
    }
    if (children) XFree(children);
    return found;
}

}  // namespace controls_test
