// TextLayout: an attributed string laid out with Pango (shaping by
// HarfBuzz) in a container: one line when the container has no width, else
// wrapped at its width; at most a number of lines, or the lines that fit its
// height; with the line-break mode of the first paragraph style deciding
// wrapping and truncation (an ellipsis at the head, middle or tail of the
// last line shown). A layout measures (size, lines, bounding rectangles),
// finds the character at a point (link hit testing) and draws into a
// DrawingContext. Sizes are in points, exact (not rounded); the layout's
// origin is the top-left of its first line.
//
// The lines measured are the lines drawn: the text is wrapped once, the
// lines shown are counted from those lines, and where lines are left out
// under a truncating mode the last one shown is laid out again alone (to
// the end of its paragraph, in its paragraph's direction) and shortened,
// and takes that line's place: its baseline and its height.
// Lengths given to Pango are taken to within a million points, letter
// spacing to within 1,000 points.
//
// Characters without a font use the system font at 12 points, without a
// foreground colour black.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/DrawingContext.h"
#include "platform/ui/text/AttributedString.h"

CARDSERVICES_API_BEGIN

typedef struct _PangoLayout PangoLayout;

namespace platform::ui {

struct TextContainer {
    double width = 0;              // 0: unbounded (one line per paragraph)
    double height = 0;             // 0: unbounded
    int maximumNumberOfLines = 0;  // 0: no limit
    // Overrides the paragraph style's line-break mode when set.
    std::optional<LineBreakMode> lineBreakMode;
};

class TextLayout {
public:
    explicit TextLayout(const AttributedString& text, const TextContainer& container = {});
    ~TextLayout();
    TextLayout(const TextLayout&) = delete;
    TextLayout& operator=(const TextLayout&) = delete;

    // The rectangle the shown lines use: x is where the widest line starts
    // (alignment), the size their extent.
    Rect usedRect() const { return used_; }
    Size size() const { return used_.size; }
    // Lines shown (after the line and height limits).
    int lineCount() const { return lineCount_; }
    // All lines the text would take at the container's width.
    int totalLineCount() const;
    // True when lines were left out or text was replaced by an ellipsis.
    bool isTruncated() const;

    // The index (UTF-16) of the character nearest to `point` (layout
    // coordinates); nothing for empty text.
    std::optional<std::size_t> characterIndexAtPoint(Point point) const;
    // The union of the boxes of the characters in `range`.
    Rect boundingRectForRange(TextRange range) const;
    // The baseline of the first line, from the top.
    double firstBaseline() const;

    // Draws the shown lines with their top-left at `origin`.
    void draw(DrawingContext& context, Point origin) const;

private:
    std::size_t utf16IndexForByte(int byteIndex) const;
    // The byte of the text at a byte of the last line's own layout.
    int textByteForLastLineByte(int byte) const;
    // The lines of the whole text, wrapped but never shortened: what is
    // measured is what is drawn.
    PangoLayout* layout_ = nullptr;
    // When lines are left out and the mode truncates: the last line shown,
    // laid out alone from its start to the end of its paragraph and
    // shortened with an ellipsis to one line; drawn in that line's place,
    // on its baseline and measured with its height.
    PangoLayout* lastLine_ = nullptr;
    double lastLineTop_ = 0;        // the top of the line it replaces, in this layout's space
    double lastLineShift_ = 0;      // from its own layout's space to this layout's
    int lastLineByte_ = 0;          // the byte of the text where it starts
    int lastLineEndByte_ = 0;       // the byte of the text where its paragraph ends
    int lastLinePrefix_ = 0;        // the bytes of the direction mark it starts with
    std::vector<int> byteForUnit_;  // UTF-16 index -> UTF-8 byte offset (size length + 1)
    Rect used_;
    int lineCount_ = 0;
    bool clipsLines_ = false;  // lines beyond lineCount_ are not drawn
};

// What a TextLayout of `text` in `container` measures: its usedRect() and
// lineCount(). Measurements are remembered for the recently measured
// (text, the attributes that shape it, container), so measuring the same
// text again does not shape it again; the result is the layout's own.
struct TextMeasurement {
    Rect usedRect;
    int lineCount = 0;
};
TextMeasurement measureText(const AttributedString& text, const TextContainer& container = {});

// The size of one line of `text` in `font` (the system font at 12 points without one).
Size sizeOfString(std::string_view text, const FontPtr& font);
// The rectangle `text` takes when wrapped at size.width (0: unbounded) and
// cut at size.height (0: unbounded).
Rect boundingRectWithSize(const AttributedString& text, Size size);
// Lays `text` out in `rect` (its width and height as the container, with
// `maxLines`) and draws it at the rectangle's top-left.
void drawAttributedString(DrawingContext& context, const AttributedString& text, const Rect& rect, int maxLines = 0);

}  // namespace platform::ui

CARDSERVICES_API_END
