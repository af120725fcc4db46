// A label: read-only text in a rectangle. Plain text takes the label's
// font, colour, alignment and line-break mode; attributed text keeps its own
// attributes and takes the label's where it has none. The text wraps at the
// label's width over at most `numberOfLines` lines (0: no limit), the last
// line shown truncated at its head, middle or tail as the line-break mode
// says; with `adjustsFontSizeToFitWidth` the fonts shrink (down to
// `minimumScaleFactor`) before any truncation. The text is centred
// vertically in the label and can carry a hard shadow.
//
// Subclasses move or inset the text by overriding textRectForBounds and
// drawTextInRect, as bordered or padded labels do.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/View.h"
#include "platform/ui/text/AttributedString.h"
#include "platform/ui/text/Font.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class Label : public View {
public:
    explicit Label(const Rect& frame = {});

    // --- content
    // The plain text (the attributed text's characters when that was set).
    std::string text() const;
    void setText(std::string text);
    // The text with every attribute the label draws it with.
    AttributedString attributedText() const;
    // Empty: no text.
    void setAttributedText(std::optional<AttributedString> text);

    // --- look (defaults for characters without their own attributes)
    // Never empty: the system font at 17 points unless set.
    const FontPtr& font() const { return font_; }
    void setFont(FontPtr font);  // empty: back to the system font
    const Color& textColor() const { return textColor_; }
    void setTextColor(const Color& color);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment alignment);
    LineBreakMode lineBreakMode() const { return lineBreakMode_; }
    void setLineBreakMode(LineBreakMode mode);
    // 1 by default; 0 for as many lines as the text needs.
    int numberOfLines() const { return numberOfLines_; }
    void setNumberOfLines(int lines);
    const std::optional<Color>& shadowColor() const { return shadowColor_; }
    void setShadowColor(std::optional<Color> color);
    Size shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(Size offset);

    // --- fitting
    bool adjustsFontSizeToFitWidth() const { return adjustsFontSize_; }
    void setAdjustsFontSizeToFitWidth(bool on);
    // The smallest scale (0 to 1) fonts may shrink to; 0 means no shrinking.
    double minimumScaleFactor() const { return minimumScaleFactor_; }
    void setMinimumScaleFactor(double scale);
    // The width at which a multi-line label wraps for its intrinsic size;
    // 0: it does not wrap (one line per paragraph).
    double preferredMaxLayoutWidth() const { return preferredMaxLayoutWidth_; }
    void setPreferredMaxLayoutWidth(double width);
    // The font scale the text is drawn at in the current bounds (1 unless
    // it had to shrink).
    double actualScaleFactor() const;

    // --- layout and drawing
    Size intrinsicContentSize() const override;
    Size sizeThatFits(Size size) const override;
    // A multi-line label without a preferredMaxLayoutWidth wraps at the
    // width the constraint layout gives it (measured again at that width).
    bool intrinsicHeightDependsOnWidth() const override;
    Size intrinsicContentSizeForWidth(double width) const override;
    // Where the text goes in `bounds` when limited to `lines` lines: the
    // rectangle its lines take, at the top of the bounds.
    virtual Rect textRectForBounds(const Rect& bounds, int lines) const;
    // Draws the text centred vertically in `rect`.
    virtual void drawTextInRect(DrawingContext& context, const Rect& rect);
    void draw(DrawingContext& context, const Rect& rect) override;
    std::string typeName() const override { return "Label"; }

protected:
    // The text with the label's attributes, its fonts scaled by `fontScale`.
    AttributedString displayText(double fontScale = 1) const;
    // Every run of the attributed text sets the font, colour and paragraph
    // style itself, so that the label's own are not seen (the display text
    // at scale 1 lays out as the text does).
    bool textSetsLabelAttributes() const;
    // The scale at which the text fits `size` (1 without shrinking).
    double fittingScale(Size size) const;
    void contentChanged();

private:
    // The unrounded size of the text at scale 1 in an unbounded-height
    // container of `width`; the last few are kept until the content changes.
    Size measuredSize(double width) const;
    struct Measured {
        double width;
        Size size;
    };
    static constexpr std::size_t kMeasuredKept = 4;
    mutable std::array<Measured, kMeasuredKept> measured_{};  // the oldest first
    mutable std::size_t measuredCount_ = 0;

    std::optional<AttributedString> attributed_;
    bool plain_ = true;  // the text came from setText
    FontPtr font_;
    Color textColor_ = Color::black();
    TextAlignment alignment_ = TextAlignment::Natural;
    LineBreakMode lineBreakMode_ = LineBreakMode::TruncatingTail;
    int numberOfLines_ = 1;
    std::optional<Color> shadowColor_;
    Size shadowOffset_{0, -1};
    bool adjustsFontSize_ = false;
    double minimumScaleFactor_ = 0;
    double preferredMaxLayoutWidth_ = 0;
};

// Rounds a measured size up to whole pixels of the main screen.
Size roundedUpToPixels(Size size);

}  // namespace platform::ui

CARDSERVICES_API_END
