/*
 * Derives new rectangles from a given one by value; the argument itself is not changed.
 */
#include "ui/additions/RectFunctions.h"

#include <cmath>

using platform::ui::Rect;

Rect ORVOCGRectEdgeInset(const Rect& rect, const platform::ui::EdgeInsets& insets) {
    // For x 0, width 100, left 10 and right 20 the result has x 10 and width 70; a stored width of
    // -100 gives the same, because the magnitude is taken first.
    return Rect(rect.origin.x + insets.left, rect.origin.y + insets.top,
                std::fabs(rect.size.width) - (insets.left + insets.right),
                std::fabs(rect.size.height) - (insets.top + insets.bottom));
}

Rect ORVOCGRectWithNewX(const Rect& rect, double x) {
    Rect r = rect;
    r.origin.x = x;
    return r;
}

Rect ORVOCGRectWithNewY(const Rect& rect, double y) {
    Rect r = rect;
    r.origin.y = y;
    return r;
}

Rect ORVOCGRectWithNewWidth(const Rect& rect, double width) {
    Rect r = rect;
    r.size.width = width;
    return r;
}

Rect ORVOCGRectWithNewHeight(const Rect& rect, double height) {
    Rect r = rect;
    r.size.height = height;
    return r;
}
