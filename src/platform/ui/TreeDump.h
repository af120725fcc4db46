// A view tree as JSON, for tools and test fixtures: each node is an object
// with its kind ("View", "Text"), its frame, look (background, alpha,
// hidden, clipping, corner radius, border, shadow, transform), tag and
// accessibility identifier, a text for "Text" nodes, and its subviews in
// order. dumpTree writes a tree; buildTree makes a tree from such JSON,
// checking every field and bounding depth, node count and sizes.
//
//   {"type": "View", "frame": [0, 0, 390, 844], "backgroundColor": "#FFFFFFFF",
//    "cornerRadius": 12, "borderWidth": 1, "borderColor": "#FF000000",
//    "subviews": [{"type": "Text", "frame": [16, 60, 200, 24],
//                  "text": "Hello", "font": "DejaVu Sans 17px", "textColor": "#FF000000"}]}
//
// Colours are "#RRGGBB" or "#AARRGGBB".
#pragma once

#include <memory>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/ui/View.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

// A view that draws one run of plain text through the drawing context's
// text hook (used by tree dumps and tools).
class TextRunView : public View {
public:
    using View::View;
    const std::string& text() const { return text_; }
    void setText(std::string text);
    const TextStyle& style() const { return style_; }
    void setStyle(TextStyle style);
    Size sizeThatFits(Size size) const override;
    Size intrinsicContentSize() const override;
    void draw(DrawingContext& context, const Rect& rect) override;
    std::string typeName() const override { return "Text"; }

private:
    std::string text_;
    TextStyle style_;
};

struct TreeDumpLimits {
    int maxDepth = 64;
    std::size_t maxNodes = 100000;
    double maxExtent = 100000;  // points, for any coordinate or size
    // Square points of any one frame (width times height), so that a tree
    // within the extents cannot ask for a picture of 10^10 pixels.
    double maxArea = static_cast<double>(Bitmap::kMaxPixels);
};

platform::Value dumpTree(const View& view);
std::shared_ptr<View> buildTree(const platform::Value& dump, platform::ErrorPtr* error = nullptr,
                                const TreeDumpLimits& limits = {});

}  // namespace platform::ui

CARDSERVICES_API_END
