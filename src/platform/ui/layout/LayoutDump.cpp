/*
 * Walks a view tree depth first and turns each view's frame, identifier and hidden flag into a
 * JSON value, which the text variant then prints indented.
 */
#include "platform/ui/layout/LayoutDump.h"

#include <cmath>

#include "platform/core/JSON.h"

namespace platform::ui {

using platform::Value;

namespace {
Value length(double v) {
    // 12.3456 becomes 12.346, while 16.0 is written as the integer 16.
    double r = std::round(v * 1000) / 1000;
    if (r == 0) r = 0;  // no "-0"
    // The bound keeps the cast to a 64-bit integer in range; larger, infinite and NaN lengths stay
    // real.
    if (r == std::trunc(r) && std::fabs(r) < 1e15) return Value::integer(static_cast<std::int64_t>(r));
    return Value::real(r);
}

Value node(const View& v, int depth) {
    platform::Dictionary d;
    d.set("type", Value(v.typeName()));
    if (!v.accessibilityIdentifier().empty()) d.set("id", Value(v.accessibilityIdentifier()));
    Rect f = v.frame();
    d.set("frame", Value::array({length(f.origin.x), length(f.origin.y), length(f.size.width), length(f.size.height)}));
    if (v.isHidden()) d.set("hidden", Value::boolean(true));
    // The depth limit ends the recursion; subviews below it are left out.
    if (!v.subviews().empty() && depth < 256) {
        platform::Array subs;
        for (auto& s : v.subviews()) subs.push_back(node(*s, depth + 1));
        d.set("subviews", Value(std::move(subs)));
    }
    return Value(std::move(d));
}
}  // namespace

Value layoutDump(const View& view) { return node(view, 0); }

std::string layoutDumpText(const View& view) {
    platform::json::WriteOptions options;
    options.prettyPrinted = true;
    return platform::json::write(layoutDump(view), options).value_or("{}");
}

}  // namespace platform::ui
