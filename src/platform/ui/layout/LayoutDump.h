// The frames of a view tree as JSON, for golden tests of layout: each node
// is {"type", "id" (the accessibility identifier, when set), "frame":
// [x, y, width, height], "subviews": [...]} with lengths rounded to
// thousandths of a point, so that the text is stable across runs and
// compilers. Hidden views are listed with "hidden": true.
//
//   {"type": "View", "id": "card", "frame": [16, 60, 343, 120], "subviews": [...]}
#pragma once

#include <string>

#include "CardServicesExport.h"
#include "platform/core/Value.h"
#include "platform/ui/View.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

platform::Value layoutDump(const View& view);
// The dump as indented JSON text with keys in a fixed order.
std::string layoutDumpText(const View& view);

}  // namespace platform::ui

CARDSERVICES_API_END
