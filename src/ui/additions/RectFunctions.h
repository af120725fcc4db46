// Rectangle functions: one rectangle shrunk by edge insets, and a rectangle
// with one field replaced. Lengths in points; pure functions.
#pragma once

#include "CardServicesExport.h"
#include "platform/ui/Geometry.h"

CARDSERVICES_API_BEGIN

// x + left, y + top, width − (left + right), height − (top + bottom). The
// origin is taken as stored and the size as magnitudes (a negative width
// counts as positive); the result is not clamped, so insets larger than the
// rectangle give a negative width or height.
platform::ui::Rect ORVOCGRectEdgeInset(const platform::ui::Rect& rect, const platform::ui::EdgeInsets& insets);
// The rectangle with its origin x, origin y, width or height replaced.
platform::ui::Rect ORVOCGRectWithNewX(const platform::ui::Rect& rect, double x);
platform::ui::Rect ORVOCGRectWithNewY(const platform::ui::Rect& rect, double y);
platform::ui::Rect ORVOCGRectWithNewWidth(const platform::ui::Rect& rect, double width);
platform::ui::Rect ORVOCGRectWithNewHeight(const platform::ui::Rect& rect, double height);

CARDSERVICES_API_END
