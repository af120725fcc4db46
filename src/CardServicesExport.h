// What the framework exports. The library is built with hidden visibility:
// what an installed header declares between CARDSERVICES_API_BEGIN and
// CARDSERVICES_API_END (everything after its includes) is the host's API
// and keeps default visibility; every other symbol stays inside the library.
//
// A `detail` namespace inside an installed header holds what the header's
// own inline code, templates and macros need; it is wrapped in
// CARDSERVICES_DETAIL_BEGIN ... CARDSERVICES_DETAIL_END and so hidden, and
// the few of its functions and classes that code compiled in the host calls
// carry CARDSERVICES_EXPORT. Private classes live in detail/ folders (not
// installed) and in `detail` namespaces, and are never exported.
// scripts/export-macros checks (and adds) the pairs.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define CARDSERVICES_API_BEGIN _Pragma("GCC visibility push(default)")
#define CARDSERVICES_API_END _Pragma("GCC visibility pop")
#define CARDSERVICES_DETAIL_BEGIN _Pragma("GCC visibility push(hidden)")
#define CARDSERVICES_DETAIL_END _Pragma("GCC visibility pop")
#define CARDSERVICES_EXPORT __attribute__((visibility("default")))
#else
#define CARDSERVICES_API_BEGIN
#define CARDSERVICES_API_END
#define CARDSERVICES_DETAIL_BEGIN
#define CARDSERVICES_DETAIL_END
#define CARDSERVICES_EXPORT
#endif
