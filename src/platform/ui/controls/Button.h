// A button: a control showing a title (plain or attributed), an image and a
// background image, each set per state (normal, highlighted, disabled,
// selected) with the normal state as the fallback. The image and the title
// sit side by side as one group inside the content rectangle (the bounds
// less the content insets), aligned as the content alignments say; title
// and image insets then move each on its own. The system type draws its
// title in the tint colour and fades it while highlighted; the custom type
// draws exactly what was set (a white title unless told otherwise).
#pragma once

#include <map>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/ui/Control.h"
#include "platform/ui/controls/ControlState.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

enum class ButtonType { Custom, System };

class Button : public Control {
public:
    static std::shared_ptr<Button> make(ButtonType type = ButtonType::Custom, const Rect& frame = {});
    explicit Button(ButtonType type = ButtonType::Custom, const Rect& frame = {});

    ButtonType buttonType() const { return type_; }
    // The control state now shown (bits of ControlState).
    unsigned state() const;

    // --- per-state content
    void setTitle(std::optional<std::string> title, unsigned state = ControlStateNormal);
    void setAttributedTitle(std::optional<AttributedString> title, unsigned state = ControlStateNormal);
    void setTitleColor(std::optional<Color> color, unsigned state = ControlStateNormal);
    void setTitleShadowColor(std::optional<Color> color, unsigned state = ControlStateNormal);
    void setImage(ImagePtr image, unsigned state = ControlStateNormal);
    void setBackgroundImage(ImagePtr image, unsigned state = ControlStateNormal);
    std::optional<std::string> titleForState(unsigned state) const;
    std::optional<AttributedString> attributedTitleForState(unsigned state) const;
    Color titleColorForState(unsigned state) const;
    std::optional<Color> titleShadowColorForState(unsigned state) const;
    ImagePtr imageForState(unsigned state) const;
    ImagePtr backgroundImageForState(unsigned state) const;

    // What the current state shows.
    std::optional<std::string> currentTitle() const { return titleForState(state()); }
    ImagePtr currentImage() const { return imageForState(state()); }
    ImagePtr currentBackgroundImage() const { return backgroundImageForState(state()); }

    // The views that show the title and the image (made on first use).
    const std::shared_ptr<Label>& titleLabel();
    const std::shared_ptr<ImageView>& imageView();

    // --- placement
    virtual EdgeInsets contentEdgeInsets() const { return contentInsets_; }
    void setContentEdgeInsets(const EdgeInsets& insets);
    EdgeInsets titleEdgeInsets() const { return titleInsets_; }
    void setTitleEdgeInsets(const EdgeInsets& insets);
    EdgeInsets imageEdgeInsets() const { return imageInsets_; }
    void setImageEdgeInsets(const EdgeInsets& insets);
    ContentHorizontalAlignment contentHorizontalAlignment() const { return hAlign_; }
    void setContentHorizontalAlignment(ContentHorizontalAlignment a);
    ContentVerticalAlignment contentVerticalAlignment() const { return vAlign_; }
    void setContentVerticalAlignment(ContentVerticalAlignment a);
    // The system type's title colour (a blue unless set).
    const Color& tintColor() const { return tint_; }
    void setTintColor(const Color& color);

    // The rectangles the content, the background, the title and the image
    // take for `bounds`.
    Rect contentRectForBounds(const Rect& bounds) const;
    Rect backgroundRectForBounds(const Rect& bounds) const { return bounds; }
    virtual Rect titleRectForContentRect(const Rect& contentRect) const;
    virtual Rect imageRectForContentRect(const Rect& contentRect) const;

    // Image and title (one line) side by side plus the content insets, at
    // least the background image's size.
    Size sizeThatFits(Size size) const override;
    Size intrinsicContentSize() const override;

    void setEnabled(bool e) override;
    void setSelected(bool s) override;
    void setHighlighted(bool h) override;
    std::string typeName() const override { return "Button"; }

protected:
    void layoutSubviews() override;
    void draw(DrawingContext& context, const Rect& rect) override;
    // Shows the current state's title, colours and image.
    void updateContent();

private:
    template <class T>
    static const T* lookup(const std::map<unsigned, T>& values, unsigned state);
    Size titleSize(double maxWidth) const;
    Size imageSize() const;
    void stateChanged();
    void attachSubviews();

    ButtonType type_;
    std::map<unsigned, std::string> titles_;
    std::map<unsigned, AttributedString> attributedTitles_;
    std::map<unsigned, Color> titleColors_;
    std::map<unsigned, Color> titleShadowColors_;
    std::map<unsigned, ImagePtr> images_;
    std::map<unsigned, ImagePtr> backgroundImages_;
    std::shared_ptr<Label> titleLabel_;
    std::shared_ptr<ImageView> imageView_;
    EdgeInsets contentInsets_, titleInsets_, imageInsets_;
    ContentHorizontalAlignment hAlign_ = ContentHorizontalAlignment::Center;
    ContentVerticalAlignment vAlign_ = ContentVerticalAlignment::Center;
    Color tint_ = Color::rgba(0, 122 / 255.0, 1);
};

}  // namespace platform::ui

CARDSERVICES_API_END
