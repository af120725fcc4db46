// Leak-checker suppressions for test programs that drive system libraries.
//
// GTK, GLib, X11, fontconfig, Pango and JavaScriptCore keep process-lifetime
// allocations (caches, type systems, the JavaScript heap of a context that
// lives as long as the process) that the leak checker cannot see through.
// Leaks reached from our own code still count: a suppression matches only
// allocations whose stack runs through one of these libraries.
//
// Use CS_LEAK_SUPPRESSIONS_FOR_SYSTEM_LIBRARIES() at namespace scope in each
// test file that drives these libraries; the definitions are weak, so several
// files of one test program may each carry it.
#pragma once

// GCC says so with __SANITIZE_ADDRESS__, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define CS_LEAK_CHECKED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CS_LEAK_CHECKED_BUILD 1
#endif
#endif

#if defined(CS_LEAK_CHECKED_BUILD)
#define CS_LEAK_SUPPRESSIONS_FOR_SYSTEM_LIBRARIES()                                                           \
    extern "C" __attribute__((weak, used, visibility("default"))) const char* __lsan_default_suppressions() { \
        return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"            \
               "leak:libgio-2.0.so\nleak:libX11.so\nleak:libfontconfig.so\nleak:libpango-1.0.so\n"            \
               "leak:libpangoft2-1.0.so\nleak:libpangocairo-1.0.so\nleak:libcairo.so\nleak:libharfbuzz.so\n"  \
               "leak:libgdk_pixbuf-2.0.so\nleak:libdbus-1.so\nleak:libatk-bridge-2.0.so\nleak:libatspi.so\n"  \
               "leak:libjavascriptcoregtk-4.1.so\nleak:libwebkit2gtk-4.1.so\nleak:libsoup-3.0.so\n";          \
    }                                                                                                         \
    static_assert(true)
#else
#define CS_LEAK_SUPPRESSIONS_FOR_SYSTEM_LIBRARIES() static_assert(true)
#endif
