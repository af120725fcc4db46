/*
 * Shows a title, an image and a background image chosen by the control's current state. Setters of
 * per-state values end in stateChanged, which copies the resolved values into the label and image
 * view and asks for new measuring, layout and drawing. Layout refreshes those two views again,
 * then places them as one group inside the content rectangle, while draw paints the background
 * alone. The two rectangle methods compute the same group width, so they must change together.
 */
#include "platform/ui/controls/Button.h"

#include <algorithm>

#include "platform/ui/image/ImageOperations.h"

namespace platform::ui {

// Subviews are attached here, not in the constructor, because attachSubviews needs a button
// already owned by a shared_ptr. One built directly gets them on the first content update or
// access to its label or image view.
std::shared_ptr<Button> Button::make(ButtonType type, const Rect& frame) {
    auto button = std::make_shared<Button>(type, frame);
    button->attachSubviews();
    return button;
}

Button::Button(ButtonType type, const Rect& frame)
    : Control(frame), type_(type), titleLabel_(std::make_shared<Label>()), imageView_(std::make_shared<ImageView>()) {
    titleLabel_->setLineBreakMode(LineBreakMode::TruncatingMiddle);
    titleLabel_->setFont(Font::systemFont(type == ButtonType::System ? 15 : Font::kSystemFontSize));
    titleLabel_->setHidden(true);
    imageView_->setHidden(true);
    imageView_->setContentMode(ContentMode::Center);
}

void Button::attachSubviews() {
    if (weak_from_this().expired()) return;
    if (!imageView_->superview()) addSubview(imageView_);
    if (!titleLabel_->superview()) addSubview(titleLabel_);
}

const std::shared_ptr<Label>& Button::titleLabel() {
    attachSubviews();
    return titleLabel_;
}

const std::shared_ptr<ImageView>& Button::imageView() {
    attachSubviews();
    return imageView_;
}

unsigned Button::state() const {
    unsigned s = ControlStateNormal;
    if (isHighlighted()) s |= ControlStateHighlighted;
    if (!isEnabled()) s |= ControlStateDisabled;
    if (isSelected()) s |= ControlStateSelected;
    return s;
}

// Tries the exact state, then its single bits, then normal. With values for 0 and 1 only, state 5
// (highlighted and selected) misses on 5 and on 4, then finds 1. The result points into the map,
// so it holds only until that entry is erased; null means that not even a normal value is set.
template <class T>
const T* Button::lookup(const std::map<unsigned, T>& values, unsigned state) {
    auto find = [&](unsigned s) -> const T* {
        auto it = values.find(s);
        return it == values.end() ? nullptr : &it->second;
    };
    if (auto* v = find(state)) return v;
    for (unsigned bit :
         {unsigned(ControlStateDisabled), unsigned(ControlStateSelected), unsigned(ControlStateHighlighted)})
        if ((state & bit) && state != bit)
            if (auto* v = find(bit)) return v;
    return state == ControlStateNormal ? nullptr : find(ControlStateNormal);
}

namespace {
// Clearing a value removes its entry, so lookup falls back again. An empty string still counts as
// a value: stored for highlighted, it blanks the plain title in that state instead of showing the
// normal one.
template <class M, class V>
void store(M& map, unsigned state, std::optional<V> value) {
    if (value)
        map[state] = std::move(*value);
    else
        map.erase(state);
}
}  // namespace

void Button::setTitle(std::optional<std::string> title, unsigned state) {
    store(titles_, state, std::move(title));
    stateChanged();
}

void Button::setAttributedTitle(std::optional<AttributedString> title, unsigned state) {
    store(attributedTitles_, state, std::move(title));
    stateChanged();
}

void Button::setTitleColor(std::optional<Color> color, unsigned state) {
    store(titleColors_, state, std::move(color));
    stateChanged();
}

void Button::setTitleShadowColor(std::optional<Color> color, unsigned state) {
    store(titleShadowColors_, state, std::move(color));
    stateChanged();
}

// A null image becomes an erase, so the map holds no null pointer that would block the fallback to
// normal.
void Button::setImage(ImagePtr image, unsigned state) {
    store(images_, state, image ? std::optional<ImagePtr>(std::move(image)) : std::nullopt);
    stateChanged();
}

void Button::setBackgroundImage(ImagePtr image, unsigned state) {
    store(backgroundImages_, state, image ? std::optional<ImagePtr>(std::move(image)) : std::nullopt);
    stateChanged();
}

std::optional<std::string> Button::titleForState(unsigned state) const {
    auto* v = lookup(titles_, state);
    return v ? std::optional<std::string>(*v) : std::nullopt;
}

std::optional<AttributedString> Button::attributedTitleForState(unsigned state) const {
    auto* v = lookup(attributedTitles_, state);
    return v ? std::optional<AttributedString>(*v) : std::nullopt;
}

// A stored colour, exact or by fallback, wins over the defaults. For the system type, an opaque
// red set for normal alone comes out at alpha 0.2 while highlighted; once a colour is stored for
// highlighted or for the exact state, nothing is faded. With no colour found, custom gives white,
// and disabled is tested before highlighted.
Color Button::titleColorForState(unsigned state) const {
    if (auto* v = lookup(titleColors_, state)) {
        // The system type fades its title while highlighted unless a
        // highlighted colour was set.
        if (type_ == ButtonType::System && (state & ControlStateHighlighted) &&
            !titleColors_.count(ControlStateHighlighted) && !titleColors_.count(state))
            return v->withAlpha(v->alpha * 0.2);
        return *v;
    }
    if (type_ == ButtonType::Custom) return Color::white(1);
    if (state & ControlStateDisabled) return Color::white(0.56);
    if (state & ControlStateHighlighted) return tint_.withAlpha(tint_.alpha * 0.2);
    return tint_;
}

std::optional<Color> Button::titleShadowColorForState(unsigned state) const {
    auto* v = lookup(titleShadowColors_, state);
    return v ? std::optional<Color>(*v) : std::nullopt;
}

ImagePtr Button::imageForState(unsigned state) const {
    auto* v = lookup(images_, state);
    return v ? *v : nullptr;
}

ImagePtr Button::backgroundImageForState(unsigned state) const {
    auto* v = lookup(backgroundImages_, state);
    return v ? *v : nullptr;
}

// These insets are part of sizeThatFits, so the intrinsic size changes too; title and image insets
// only shift their own element and need just a new layout.
void Button::setContentEdgeInsets(const EdgeInsets& insets) {
    contentInsets_ = insets;
    stateChanged();
}

void Button::setTitleEdgeInsets(const EdgeInsets& insets) {
    titleInsets_ = insets;
    setNeedsLayout();
}

void Button::setImageEdgeInsets(const EdgeInsets& insets) {
    imageInsets_ = insets;
    setNeedsLayout();
}

void Button::setContentHorizontalAlignment(ContentHorizontalAlignment a) {
    hAlign_ = a;
    setNeedsLayout();
}

void Button::setContentVerticalAlignment(ContentVerticalAlignment a) {
    vAlign_ = a;
    setNeedsLayout();
}

void Button::setTintColor(const Color& color) {
    tint_ = color;
    stateChanged();
}

// The base call comes first so that stateChanged resolves content for the new state.
void Button::setEnabled(bool e) {
    Control::setEnabled(e);
    stateChanged();
}

void Button::setSelected(bool s) {
    Control::setSelected(s);
    stateChanged();
}

void Button::setHighlighted(bool h) {
    Control::setHighlighted(h);
    stateChanged();
}

void Button::stateChanged() {
    updateContent();
    invalidateIntrinsicContentSize();
    setNeedsLayout();
    setNeedsDisplay();
}

// Layout calls this too, so it must not request layout itself the way stateChanged does, or each
// pass would ask for another.
void Button::updateContent() {
    attachSubviews();
    unsigned s = state();
    Label& label = *titleLabel_;
    label.setTextColor(titleColorForState(s));
    label.setShadowColor(titleShadowColorForState(s));
    // An attributed title beats a plain one even through fallback: set for normal alone, it still
    // displaces a plain title stored for highlighted.
    if (auto attributed = attributedTitleForState(s)) {
        label.setAttributedText(std::move(attributed));
    } else {
        label.setText(titleForState(s).value_or(""));
    }
    label.setHidden(label.text().empty());
    ImagePtr image = imageForState(s);
    imageView_->setImage(image);
    imageView_->setHidden(!image);
}

// A negative maxWidth means no limit. The label is measured without a width and only the resulting
// width is cut, so the height stays that of the uncut text.
Size Button::titleSize(double maxWidth) const {
    if (titleLabel_->text().empty()) return {0, 0};
    Size s = titleLabel_->sizeThatFits({0, 0});
    if (maxWidth >= 0) s.width = std::min(s.width, maxWidth);
    return s;
}

Size Button::imageSize() const {
    ImagePtr image = imageForState(state());
    return image ? image->size() : Size{0, 0};
}

Rect Button::contentRectForBounds(const Rect& bounds) const { return inset(bounds, contentEdgeInsets()); }

namespace {
// One element of the image-and-title group: `offsetInGroup` is its
// distance from the group's leading edge, `groupWidth` the group's width.
Rect placeInGroup(const Rect& area, Size size, double offsetInGroup, double groupWidth, ContentHorizontalAlignment h,
                  ContentVerticalAlignment v, bool fillsWidth) {
    Rect r(0, 0, size.width, size.height);
    // With an area from x 0 to 200, a 20-wide image and a 60-wide title, the group is 80 and the
    // title's offset 20: Left puts the title at 20, Right at 200 - 80 + 20 = 140, Center at 100 -
    // 40 + 20 = 80.
    switch (h) {
        case ContentHorizontalAlignment::Left:
            r.origin.x = minX(area) + offsetInGroup;
            break;
        case ContentHorizontalAlignment::Right:
            r.origin.x = maxX(area) - groupWidth + offsetInGroup;
            break;
        case ContentHorizontalAlignment::Fill:
            r.origin.x = minX(area) + offsetInGroup;
            if (fillsWidth) r.size.width = std::max(0.0, area.size.width - offsetInGroup);
            break;
        case ContentHorizontalAlignment::Center:
            r.origin.x = midX(area) - groupWidth / 2 + offsetInGroup;
            break;
    }
    switch (v) {
        case ContentVerticalAlignment::Top:
            r.origin.y = minY(area);
            break;
        case ContentVerticalAlignment::Bottom:
            r.origin.y = maxY(area) - size.height;
            break;
        case ContentVerticalAlignment::Fill:
            r.origin.y = minY(area);
            r.size.height = std::max(0.0, area.size.height);
            break;
        case ContentVerticalAlignment::Center:
            r.origin.y = midY(area) - size.height / 2;
            break;
    }
    return r;
}
}  // namespace

Rect Button::imageRectForContentRect(const Rect& contentRect) const {
    Size image = imageSize();
    if (image.width <= 0 && image.height <= 0) return Rect(platform::ui::center(contentRect), {0, 0});
    // Sizes come from the content rectangle and only the position from the inset area, so a left
    // inset of 10 moves a centred image by 5 and leaves the group's width alone.
    Rect area = inset(contentRect, imageInsets_);
    // The image claims its width first: in 100 points, a 30-wide image leaves 70 to a 90-wide
    // title.
    Size title = titleSize(std::max(0.0, contentRect.size.width - image.width));
    image.width = std::min(image.width, std::max(0.0, contentRect.size.width));
    image.height = std::min(image.height, std::max(0.0, contentRect.size.height));
    // Fill would stretch the image's height, so the image is centred instead.
    auto v = vAlign_ == ContentVerticalAlignment::Fill ? ContentVerticalAlignment::Center : vAlign_;
    return placeInGroup(area, image, 0, image.width + title.width, hAlign_, v, false);
}

Rect Button::titleRectForContentRect(const Rect& contentRect) const {
    Size image = imageSize();
    image.width = std::min(image.width, std::max(0.0, contentRect.size.width));
    Size title = titleSize(std::max(0.0, contentRect.size.width - image.width));
    if (title.width <= 0 && title.height <= 0) return Rect(platform::ui::center(contentRect), {0, 0});
    Rect area = inset(contentRect, titleInsets_);
    title.height = std::min(title.height, std::max(0.0, area.size.height));
    return placeInGroup(area, title, image.width, image.width + title.width, hAlign_, vAlign_, true);
}

// The offered size is ignored. A 20 by 20 image and a 60 by 18 title with side insets of 10 give
// 100 by 20; a 120 by 30 background raises that to 120 by 30. Title and image insets do not count.
Size Button::sizeThatFits(Size) const {
    Size image = imageSize();
    Size title = titleSize(-1);
    EdgeInsets insets = contentEdgeInsets();
    Size out{image.width + title.width + insets.left + insets.right,
             std::max(image.height, title.height) + insets.top + insets.bottom};
    if (ImagePtr background = currentBackgroundImage()) {
        out.width = std::max(out.width, background->size().width);
        out.height = std::max(out.height, background->size().height);
    }
    return out;
}

Size Button::intrinsicContentSize() const { return sizeThatFits({0, 0}); }

void Button::layoutSubviews() {
    // Must come first: the title's rectangle is measured from the label's current text.
    updateContent();
    Rect content = contentRectForBounds(bounds());
    imageView_->setFrame(imageRectForContentRect(content));
    titleLabel_->setFrame(titleRectForContentRect(content));
}

void Button::draw(DrawingContext& context, const Rect&) {
    if (ImagePtr background = currentBackgroundImage())
        drawImage(context, *background, backgroundRectForBounds(bounds()));
}

}  // namespace platform::ui
