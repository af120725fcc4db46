// Small views the controllers draw their chrome with: a text view (bar
// titles, alert texts) and an item button (bar button items, tab items,
// alert and sheet buttons) that shows a title or an image and sends its
// events as a control. Bars build a button per bar button item with
// makeBarItemView.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Control.h"
#include "platform/ui/text/AttributedString.h"
#include "platform/ui/text/Font.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class ChromeTextView : public View {
public:
    explicit ChromeTextView(std::string text = {}, FontPtr font = nullptr);
    const std::string& text() const { return text_; }
    void setText(std::string text);
    const FontPtr& font() const { return font_; }
    void setFont(FontPtr font);
    Color textColor() const { return color_; }
    void setTextColor(Color color);
    TextAlignment alignment() const { return alignment_; }
    void setAlignment(TextAlignment alignment);
    int numberOfLines() const { return lines_; }  // 0: no limit
    void setNumberOfLines(int lines);

    Size sizeThatFits(Size size) const override;
    Size intrinsicContentSize() const override { return sizeThatFits({0, 0}); }
    void draw(DrawingContext& context, const Rect& rect) override;
    std::string typeName() const override { return "ChromeTextView"; }

private:
    AttributedString attributed() const;
    std::string text_;
    FontPtr font_;
    Color color_ = Color::black();
    TextAlignment alignment_ = TextAlignment::Left;
    int lines_ = 1;
};

class ItemButton : public Control {
public:
    ItemButton(std::string title = {}, ImagePtr image = nullptr);
    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    const ImagePtr& image() const { return image_; }
    void setImage(ImagePtr image);
    const FontPtr& font() const { return font_; }
    void setFont(FontPtr font);
    // The colour of the title and of template images.
    Color tintColor() const { return tint_; }
    void setTintColor(Color color);
    void setEnabled(bool enabled) override;
    void setHighlighted(bool highlighted) override;
    void setSelected(bool selected) override;

    Size sizeThatFits(Size size) const override;
    Size intrinsicContentSize() const override { return sizeThatFits({0, 0}); }
    void draw(DrawingContext& context, const Rect& rect) override;
    std::string typeName() const override { return "ItemButton"; }

private:
    std::string title_;
    ImagePtr image_;
    FontPtr font_;
    Color tint_ = Color::rgba(0, 0.478, 1);
};

// A view for `item` in a bar: its custom view, or a button that runs the
// item's action on touch up inside (carrying the item's accessibility
// identifier); nothing for spaces.
std::shared_ptr<View> makeBarItemView(const BarButtonItemPtr& item, const std::optional<Color>& barTint);

}  // namespace platform::ui

CARDSERVICES_API_END
