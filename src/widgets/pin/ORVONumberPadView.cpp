/*
 * Lays out twelve keys in a grid and turns taps on them into edits of a text field. A tap goes
 * from the key to the pad and on to the pad's delegate, which picks a field, asks that field's own
 * delegate for consent and only then inserts or deletes; the next key is passed on as a return.
 * Two such delegates exist here: one searches a list for the first responder, the other is bound
 * to a single field. The pad holds its delegate weakly, so whoever installs one must keep it alive
 * or taps do nothing.
 */
#include "widgets/pin/ORVONumberPadView.h"

#include <cmath>

#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/image/Image.h"
#include "platform/ui/text/TextLayout.h"
#include "ui/additions/ViewConstraints.h"
#include "ui/theme/ColorAdditions.h"
#include "ui/theme/ORVOColor.h"
#include "ui/theme/ORVOFont.h"

using namespace platform::ui;

namespace {
// Keys row by row: the digits, then backspace, 0 and next.
constexpr const char* kDigitsInOrder[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"};

}  // namespace

ImagePtr ORVONumberPadView::HighlightedBackgroundImage() {
    // Built on the first call and then shared by the keys of every pad, so the grey is fixed at
    // that moment.
    static const ImagePtr image = wdx_imageWithColor(orvo_G1());
    return image;
}

std::shared_ptr<ORVONumberPadView> ORVONumberPadView::make(const Rect& frame) {
    // Two steps, because setUp() calls weak_from_this(), which yields nothing until a shared_ptr
    // owns the pad. Call setUp() once per pad: a second call would append another ten keys to
    // numberButtons_.
    auto pad = std::make_shared<ORVONumberPadView>(frame);
    pad->setUp();
    return pad;
}

std::shared_ptr<ORVONumberPadView> ORVONumberPadView::defaultNumberPad() { return make(Rect(0, 0, 320, 280)); }

void ORVONumberPadView::setUp() {
    std::weak_ptr<View> weak = weak_from_this();
    // The key actions capture the pad weakly. The pad owns its keys, so a strong capture would
    // form a cycle and the pad would never be freed.
    auto self = [weak] { return std::static_pointer_cast<ORVONumberPadView>(weak.lock()); };
    for (const char* digit : kDigitsInOrder) {
        auto key = Button::make(ButtonType::Custom);
        key->setTitle(std::string(digit), ControlStateNormal);
        key->titleLabel()->setFont(orvo_H6());
        key->setTitleColor(Color::black().withAlpha(0.9), ControlStateNormal);
        key->setBackgroundImage(HighlightedBackgroundImage(), ControlStateHighlighted);
        key->setAccessibilityIdentifier(std::string("key ") + digit);
        key->addTarget(TouchUpInside, [self](Control& sender, unsigned) {
            if (auto pad = self()) pad->numberButtonPressed(static_cast<Button&>(sender));
        });
        addSubview(key);
        // The order matters: layoutSubviews() turns the index into a grid cell, with 1 to 9 at
        // indexes 0 to 8 and 0 at index 9.
        numberButtons_.push_back(key);
    }
    auto next = Button::make(ButtonType::Custom);
    next->setImage(Image::named("circle-next"), ControlStateNormal);
    next->setAccessibilityIdentifier("key next");
    next->addTarget(TouchUpInside, [self](Control&, unsigned) {
        if (auto pad = self()) pad->nextButtonTapped();
    });
    auto backspace = Button::make(ButtonType::Custom);
    backspace->setImage(Image::named("backspace"), ControlStateNormal);
    backspace->setAccessibilityIdentifier("key backspace");
    backspace->addTarget(TouchUpInside, [self](Control&, unsigned) {
        if (auto pad = self()) pad->backspaceButtonTapped();
    });
    for (const auto& key : {next, backspace}) {
        key->imageView()->setContentMode(ContentMode::ScaleAspectFit);
        key->setBackgroundImage(HighlightedBackgroundImage(), ControlStateHighlighted);
        addSubview(key);
    }
    // Both members are weak, so after setUp() returns it is the view hierarchy that keeps these
    // two keys alive; a key removed from it may read as null.
    next_ = next;
    backspace_ = backspace;
}

void ORVONumberPadView::layoutSubviews() {
    View::layoutSubviews();
    // Three columns, four rows: 1-9, then backspace, 0 and next.
    Size b = bounds().size;
    double w = b.width / 3, h = b.height / 4;
    auto place = [&](const std::shared_ptr<Button>& key, int row, int column) {
        if (!key) return;
        // Edges are rounded rather than widths, so neighbours share an edge without gap or
        // overlap. At width 320 a column is 106.67 wide and the edges fall at 0, 107, 213 and 320,
        // giving widths of 107, 106 and 107.
        double x0 = std::round(column * w), x1 = std::round((column + 1) * w);
        double y0 = std::round(row * h), y1 = std::round((row + 1) * h);
        key->setFrame(Rect(x0, y0, x1 - x0, y1 - y0));
    };
    // Index 4, the key "5", lands in row 1, column 1. The size checks let a layout pass run before
    // setUp() has made the keys.
    for (int i = 0; i < 9 && i < static_cast<int>(numberButtons_.size()); ++i) place(numberButtons_[i], i / 3, i % 3);
    place(backspaceButton(), 3, 0);
    if (numberButtons_.size() > 9) place(numberButtons_[9], 3, 1);
    place(nextButton(), 3, 2);
}

void ORVONumberPadView::setNextButtonEnabled(bool enabled) {
    if (auto next = nextButton()) next->setEnabled(enabled);
}

void ORVONumberPadView::numberButtonPressed(Button& sender) {
    // The key's normal title is the text that gets typed, so changing a title changes the input as
    // well as the look.
    if (auto d = delegate()) d->numberPadViewDidTapNumber(*this, sender.titleForState(ControlStateNormal).value_or(""));
}

void ORVONumberPadView::backspaceButtonTapped() {
    if (auto d = delegate()) d->numberPadViewBackSpaceButtonTapped(*this);
}

void ORVONumberPadView::nextButtonTapped() {
    if (auto d = delegate()) d->numberPadViewNextButtonTapped(*this);
}

std::shared_ptr<ORVONumericKeyboardView> ORVONumericKeyboardView::keyboardWithDefaultInsets() {
    return keyboardWithEdgeInsets(EdgeInsets{16, 16, 16, 16});
}

std::shared_ptr<ORVONumericKeyboardView> ORVONumericKeyboardView::keyboardWithEdgeInsets(const EdgeInsets& insets) {
    auto pad = ORVONumberPadView::defaultNumberPad();
    // The container starts with the pad's own frame, 320 by 280 for the default pad.
    auto keyboard = std::make_shared<ORVONumericKeyboardView>(pad->frame());
    keyboard->setBackgroundColor(Color::clear());
    orvo_addSubView(*keyboard, pad, insets);
    keyboard->numberPadView_ = pad;
    return keyboard;
}

std::shared_ptr<TextField> ORVONumericKeyboardDelegateHandler::firstResponderTextField() const {
    for (const auto& field : textFields_) {
        // Null entries are skipped. With no focused field the result is null, and the three key
        // handlers then ignore the tap.
        if (field && field->isFirstResponder()) return field;
    }
    return nullptr;
}

void ORVONumericKeyboardDelegateHandler::numberPadViewDidTapNumber(ORVONumberPadView&, const std::string& digit) {
    auto field = firstResponderTextField();
    // A refusal from the field's delegate drops the key and leaves the text as it was.
    if (field && orvo_numberPadViewShouldChangeSelectedTextToString(*field, digit)) field->insertText(digit);
}

void ORVONumericKeyboardDelegateHandler::numberPadViewBackSpaceButtonTapped(ORVONumberPadView&) {
    auto field = firstResponderTextField();
    if (field && orvo_numberPadViewShouldChangeSelectedTextToString(*field, std::string())) field->deleteBackward();
}

void ORVONumericKeyboardDelegateHandler::numberPadViewNextButtonTapped(ORVONumberPadView&) {
    auto field = firstResponderTextField();
    if (!field) return;
    // The next key edits nothing itself: it acts like the return key, and the delegate's answer is
    // discarded.
    if (auto d = field->delegate().lock()) (void)d->shouldReturn(*field);
}

bool orvo_numberPadViewShouldChangeSelectedTextToString(TextField& field, const std::optional<std::string>& text) {
    auto delegate = field.delegate().lock();
    if (!delegate) return true;
    TextRange selection = field.selectedRange();
    std::size_t start = selection.location, end = selection.location + selection.length;
    bool deletion = !text || text->empty();
    // A backspace without a selection removes the character before the caret.
    if (deletion && start == end && start > 0) --start;
    auto answer = delegate->shouldChangeCharacters(field, TextRange{start, end - start}, text.value_or(""));
    return answer.value_or(true);
}

namespace {
// Serves a pad's keys for one field that took the pad as its keyboard.
class FieldKeyRouter : public ORVONumberPadViewDelegate {
public:
    // Held weakly because the keyboard owns this router: a field that installs the keyboard is not
    // kept alive by it.
    explicit FieldKeyRouter(std::weak_ptr<TextField> field) : field_(std::move(field)) {}
    void numberPadViewDidTapNumber(ORVONumberPadView&, const std::string& digit) override {
        auto field = field_.lock();
        if (field && orvo_numberPadViewShouldChangeSelectedTextToString(*field, digit)) field->insertText(digit);
    }
    void numberPadViewBackSpaceButtonTapped(ORVONumberPadView&) override {
        auto field = field_.lock();
        if (field && orvo_numberPadViewShouldChangeSelectedTextToString(*field, std::nullopt)) field->deleteBackward();
    }
    void numberPadViewNextButtonTapped(ORVONumberPadView&) override {
        auto field = field_.lock();
        if (!field) return;
        if (auto d = field->delegate().lock()) (void)d->shouldReturn(*field);
    }

private:
    std::weak_ptr<TextField> field_;
};
}  // namespace

void orvo_setViewAsNumericKeyboard(const std::shared_ptr<TextField>& field,
                                   const std::shared_ptr<ORVONumericKeyboardView>& keyboard) {
    if (!field || !keyboard) return;
    field->setInputView(View::make(Rect(0, 0, 0, 0)));
    field->setInputAccessoryView(keyboard);
    // The keyboard must own the router, as the pad keeps only a weak reference to it. A keyboard
    // serves one field at a time: installing it on another field replaces the router.
    keyboard->keyRouter = std::make_shared<FieldKeyRouter>(field);
    if (auto pad = keyboard->numberPadView()) pad->setDelegate(keyboard->keyRouter);
}

void orvo_setOrvoNumericKeyboard(const std::shared_ptr<TextField>& field) {
    orvo_setViewAsNumericKeyboard(field, ORVONumericKeyboardView::keyboardWithDefaultInsets());
}

void orvo_updateNextButtonState(TextField& field, bool enabled) {
    // Any accessory view that implements the protocol qualifies; a different one, or none, makes
    // this a no-op.
    auto keyboard = std::dynamic_pointer_cast<ORVONumericKeyboardProtocol>(field.inputAccessoryView());
    if (!keyboard) return;
    if (auto pad = keyboard->numberPadView()) pad->setNextButtonEnabled(enabled);
}
