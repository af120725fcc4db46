/*
 * Builds four independent views and handles their presses and layout. The menu bar and the text
 * field are made in two steps, construction and then set-up, because their button handlers capture
 * a weak pointer to the view, which is empty inside a constructor. The menu bar passes presses to
 * a weakly held delegate, while the text field tells its delegate and then switches its own state.
 * The date block sets its own height from its flags during layout, and the tour page is filled in
 * after its layout is loaded.
 */
#include "ui/controls/WDXCompositeViews.h"

#include <algorithm>

#include "foundation/BundleAdditions.h"
#include "platform/core/AssertionHandler.h"
#include "platform/device/Device.h"
#include "platform/ui/Application.h"
#include "platform/ui/LayoutResources.h"
#include "platform/ui/image/Image.h"
#include "platform/ui/text/Font.h"
#include "ui/additions/StringSizeHelpers.h"
#include "ui/controls/ButtonAdditions.h"
#include "ui/controls/detail/ButtonImages.h"
#include "ui/theme/ColorAdditions.h"

using namespace platform::ui;

// --- menu bar

std::shared_ptr<WDXChatScreenMenuView> WDXChatScreenMenuView::make() {
    double width = Application::shared().screen().size.width;
    return make(Rect(0, 0, width, kDefaultHeight));
}

std::shared_ptr<WDXChatScreenMenuView> WDXChatScreenMenuView::make(const Rect& frame) {
    auto view = std::make_shared<WDXChatScreenMenuView>(frame);
    view->setUp();
    return view;
}

// Must run once, before the title, image and enabled setters, which use the buttons without a null
// check. A second call would add another set of subviews on top of the first.
void WDXChatScreenMenuView::setUp() {
    Rect b = bounds();
    double w = b.size.width, h = b.size.height;
    leftButton_ = menuButtonWithFrame(Rect(0, 0, w / 2, h), true);
    // With the width and the inner margin both flexible, extra width is shared between the two
    // halves while their outer edges stay put.
    leftButton_->setAutoresizingMask(FlexibleWidth | FlexibleRightMargin);
    addSubview(leftButton_);
    rightButton_ = menuButtonWithFrame(Rect(w / 2, 0, w / 2, h), false);
    rightButton_->setAutoresizingMask(FlexibleLeftMargin | FlexibleWidth);
    addSubview(rightButton_);
    // The one-point line straddles the seam: in a bar 320 by 90 it runs from x 159.5 to 160.5 and
    // is 80 high, 5 points clear of the top and bottom. It is added last so that it lies above
    // both buttons.
    separator_ = std::make_shared<ImageView>(Rect(w / 2 - 0.5, 5, 1, h - 10));
    separator_->setAutoresizingMask(FlexibleLeftMargin | FlexibleRightMargin);
    separator_->setImage(Image::named("menuItem-separator.png"));
    separator_->setContentMode(ContentMode::ScaleToFill);
    addSubview(separator_);
}

std::shared_ptr<Button> WDXChatScreenMenuView::menuButtonWithFrame(const Rect& frame, bool left) {
    auto button = Button::make(ButtonType::Custom, frame);
    auto background = Image::named("menuItem-background-normal.png");
    // The background is the same in all three states; the disabled look comes from the half-opaque
    // title colour and the images set per state.
    for (unsigned state : {ControlStateNormal, ControlStateDisabled, ControlStateHighlighted}) {
        button->setBackgroundImage(background, state);
    }
    button->titleLabel()->setFont(Font::withName("HelveticaNeue", 14));
    // The view owns the button and the button holds this handler, so a strong capture would keep
    // both alive in a cycle.
    std::weak_ptr<View> weak = weak_from_this();
    button->addTarget(TouchUpInside, [weak, left](Control&, unsigned) {
        auto self = std::static_pointer_cast<WDXChatScreenMenuView>(weak.lock());
        if (!self) return;
        if (left) {
            self->leftButtonPressed();
        } else {
            self->rightButtonPressed();
        }
    });
    button->setTitleColor(wdx_colorWithIntegerValue(0x525252, 1.0), ControlStateNormal);
    button->setTitleColor(wdx_colorWithIntegerValue(0x525252, 0.5), ControlStateDisabled);
    return button;
}

void WDXChatScreenMenuView::setLeftButtonTitle(std::optional<std::string> title) {
    leftTitle_ = std::move(title);
    leftButton_->setTitle(leftTitle_, ControlStateNormal);
}

void WDXChatScreenMenuView::setRightButtonTitle(std::optional<std::string> title) {
    rightTitle_ = std::move(title);
    rightButton_->setTitle(rightTitle_, ControlStateNormal);
}

// The slot indexes the names and the states alike, so both must keep the order 0 normal, 1
// highlighted, 2 disabled, and the slot must be within 0 to 2. Passing no name sets a null image
// for that state.
void WDXChatScreenMenuView::setImageName(bool left, int slot, std::optional<std::string> name) {
    static const unsigned states[] = {ControlStateNormal, ControlStateHighlighted, ControlStateDisabled};
    auto& names = left ? leftImages_ : rightImages_;
    names[slot] = std::move(name);
    (left ? leftButton_ : rightButton_)->setImage(names[slot] ? Image::named(*names[slot]) : nullptr, states[slot]);
}

void WDXChatScreenMenuView::updateMenuViewAppearance() {
    for (const auto& button : {leftButton_, rightButton_}) {
        // Pending layout is applied before the image and title are placed. The title and image
        // setters do not call this method, so the owner runs it after changing them.
        button->layoutIfNeeded();
        wdx_placeImageAboveTextWithPadding(*button, 5);
    }
}

void WDXChatScreenMenuView::leftButtonPressed() {
    // The locked pointer keeps the delegate alive during the call; once the delegate is gone a
    // press does nothing.
    if (auto d = delegate()) d->chatScreenMenuViewDidPressLeftButton(*this);
}

void WDXChatScreenMenuView::rightButtonPressed() {
    if (auto d = delegate()) d->chatScreenMenuViewDidPressRightButton(*this);
}

// --- date and time

double WDXDateTimeView::heightWithDateSeparatorVisible(bool separator, bool date, bool time) {
    // Gives the height layoutSubviews will take, without laying out, so the two must change
    // together. The 41 is 25 points down to the date plus its 16; with the time's 20 all parts
    // make 61. The separator counts only together with the date, so time alone is 20 with or
    // without it.
    double height = date ? (separator ? 41 : 16) : 0;
    return height + (time ? 20 : 0);
}

std::shared_ptr<WDXDateTimeView> WDXDateTimeView::make(const Rect& frame) {
    auto view = std::make_shared<WDXDateTimeView>(frame);
    view->setUp();
    return view;
}

std::shared_ptr<View> WDXDateTimeView::viewForDateSeparator() {
    auto view = View::make();
    view->setAutoresizingMask(FlexibleWidth);
    if (auto image = Image::named("chat-conversation-date-separator.png")) {
        view->setBackgroundColor(Color::patternColor(image->bitmap()));
    }
    return view;
}

void WDXDateTimeView::setUp() {
    double w = bounds().size.width;
    bool pad = platform::Device::current().userInterfaceIdiom() == platform::Device::Idiom::Pad;
    Color text = wdx_colorWithIntegerValue(0xA8A6A4, 1.0);
    // These frames hold only until the first layout, which gives each part its place or an empty
    // frame. As the three flags start out false, that layout shows nothing unless the owner sets
    // some first.
    dateLabel_ = std::make_shared<Label>(Rect(0, 0, w, 16));
    timeLabel_ = std::make_shared<Label>(Rect(0, 0, w, 20));
    dateLabel_->setFont(Font::withName("HelveticaNeue-Bold", pad ? 14 : 12));
    timeLabel_->setFont(Font::withName("HelveticaNeue", pad ? 12 : 10));
    for (const auto& label : {dateLabel_, timeLabel_}) {
        label->setAutoresizingMask(FlexibleWidth);
        label->setBackgroundColor(Color::clear());
        label->setTextColor(text);
        label->setTextAlignment(TextAlignment::Center);
        addSubview(label);
    }
    dateSeparatorView_ = viewForDateSeparator();
    addSubview(dateSeparatorView_);
}

// Stacks the visible parts downwards, with y as the bottom reached so far. With everything on, the
// separator is at 18, the date runs from 25 to 41 and the time from 41 to 61. A part switched off
// gets an empty frame but stays a subview, so it can return at a later layout. The flags are plain
// fields: changing one does not itself request a layout.
void WDXDateTimeView::layoutSubviews() {
    View::layoutSubviews();
    double w = bounds().size.width, y = 0;
    // Changes only the height, so the view grows downwards from a fixed origin. With neither date
    // nor time shown it is not called and the frame keeps its former height.
    auto takeHeight = [this](double height) {
        Rect f = frame();
        setFrame(Rect(f.origin.x, f.origin.y, f.size.width, height));
    };
    if (shouldDisplayDate) {
        if (shouldDisplayDateSeparator) {
            dateSeparatorView_->setFrame(Rect(0, 18, w, 1));
            y = 25;
            takeHeight(y);
        } else {
            dateSeparatorView_->setFrame(Rect());
        }
        dateLabel_->setFrame(Rect(0, y, w, 16));
        y += 16;
        takeHeight(y);
    } else {
        dateSeparatorView_->setFrame(Rect());
        dateLabel_->setFrame(Rect());
    }
    if (shouldDisplayTime) {
        timeLabel_->setFrame(Rect(0, y, w, 20));
        y += 20;
        takeHeight(y);
    } else {
        timeLabel_->setFrame(Rect());
    }
}

// --- feature tour page

std::shared_ptr<WDXFeatureTourPageView> WDXFeatureTourPageView::pageViewWithTitle(const std::string* title,
                                                                                  const std::string* subTitle,
                                                                                  ImagePtr image) {
    // The texts come as pointers so that a missing one can be told from an empty one, which is
    // accepted.
    if (!PLATFORM_ASSERT_PARAM(title)) return nullptr;
    if (!PLATFORM_ASSERT_PARAM(subTitle)) return nullptr;
    if (!PLATFORM_ASSERT_PARAM(image)) return nullptr;
    auto views = LayoutResources::shared().load("WDXFeatureTourPageView", nullptr);
    // The loader returns general views, so the type is checked at run time; a last view of another
    // class ends in null, just as an empty layout does.
    auto page = views.empty() ? nullptr : std::dynamic_pointer_cast<WDXFeatureTourPageView>(views.back());
    if (!page) return nullptr;
    // A subview pointer the layout left unset is skipped, and the page is still returned without
    // that content.
    if (page->titleLabel) page->titleLabel->setText(*title);
    if (page->subtitleLabel) page->subtitleLabel->setText(*subTitle);
    if (page->imageView) page->imageView->setImage(std::move(image));
    return page;
}

// --- secure field with a Show/Hide button

std::shared_ptr<WDXTextFieldWithButton> WDXTextFieldWithButton::make() {
    return make(ORVOLocalizedString("Show", ""), ORVOLocalizedString("Hide", ""));
}

std::shared_ptr<WDXTextFieldWithButton> WDXTextFieldWithButton::make(const std::string& title,
                                                                     const std::string& alternateTitle) {
    auto field = std::make_shared<WDXTextFieldWithButton>();
    field->setUpField(title, alternateTitle);
    return field;
}

void WDXTextFieldWithButton::setUpField(const std::string& title, const std::string& alternateTitle) {
    isEditable = true;
    setTextColor(wdx_colorWithIntegerValue(0x000000, 1.0));
    setAutoresizingMask(FlexibleWidth);
    // Keeps the button from being resized along with the field, whose own width is flexible.
    setAutoresizesSubviews(false);
    setContentVerticalAlignment(ContentVerticalAlignment::Center);
    // The field starts with its text hidden, which is why the button is first given the show title
    // and picture; buttonPressed keeps them matched from then on.
    setSecureTextEntry(true);
    setEnabled(true);
    addButtonWithTitle(title, alternateTitle, "activation-button-show-password.png");
}

void WDXTextFieldWithButton::addButtonWithTitle(const std::string& title, const std::string& alternateTitle,
                                                const std::string& imageName) {
    setTextFieldButtonAlternateTitle(alternateTitle);
    auto font = Font::withName("HelveticaNeue-Bold", 11);
    // The wider of the two titles decides the width, so switching between them needs no resize:
    // titles 28 and 24 points wide give a button of 38. The font measured here must be the one set
    // on the label below.
    double width = std::max(wdx_supersededSizeWithFont(title, font).width,
                            wdx_supersededSizeWithFont(alternateTitle, font).width) +
                   10;
    button_ = Button::make(ButtonType::Custom, Rect(0, 0, width, 43));
    // Called after the button is made, because the setter always stores the title but can put it
    // only on an existing button.
    setTextFieldButtonTitle(title);
    std::weak_ptr<View> weak = weak_from_this();
    button_->addTarget(TouchUpInside, [weak](Control&, unsigned) {
        if (auto self = std::static_pointer_cast<WDXTextFieldWithButton>(weak.lock())) self->buttonPressed();
    });
    button_->setBackgroundImage(ui::detail::buttonImageWithImageName(imageName), ControlStateNormal);
    button_->setContentHorizontalAlignment(ContentHorizontalAlignment::Center);
    button_->titleLabel()->setTextAlignment(TextAlignment::Center);
    button_->setTitleColor(wdx_colorWithIntegerValue(0xFFFFFF, 1.0), ControlStateNormal);
    button_->titleLabel()->setFont(font);
    button_->layer().setCornerRadius(5);
    setRightViewMode(TextFieldViewMode::Always);
    setRightView(button_);
}

void WDXTextFieldWithButton::setTextFieldButtonTitle(const std::string& title) {
    title_ = title;
    if (button_) button_->setTitle(title, ControlStateNormal);
}

void WDXTextFieldWithButton::buttonPressed() {
    // A plain text field delegate is allowed; the cast finds one that also takes button presses.
    // It is told before the switch, so it still sees the secure setting from before the press.
    if (auto d = std::dynamic_pointer_cast<WDXTextFieldWithButtonDelegate>(delegate().lock())) {
        d->textFieldWithButtonDidPressButton(*this, *button_);
    }
    // Switching secure entry can cost the field its focus, so the state is noted first and focus
    // is taken back only if it was held and then lost.
    bool wasEditing = isFirstResponder();
    setSecureTextEntry(!isSecureTextEntry());
    if (wasEditing && !isFirstResponder()) becomeFirstResponder();
    // Read back after the switch. The button names the next action, not the current state: hidden
    // text goes with title_ and the show picture, visible text with alternateTitle_ and the hide
    // picture.
    bool hidden = isSecureTextEntry();
    button_->setTitle(hidden ? title_ : alternateTitle_, ControlStateNormal);
    button_->setBackgroundImage(ui::detail::buttonImageWithImageName(hidden ? "activation-button-show-password.png"
                                                                            : "activation-button-hide-password.png"),
                                ControlStateNormal);
    button_->setContentHorizontalAlignment(ContentHorizontalAlignment::Center);
    button_->titleLabel()->setTextAlignment(TextAlignment::Center);
}
