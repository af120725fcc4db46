/*
 * Holds one line of text as UTF-16 and turns keys, taps and calls from code into changes of the
 * text, the selection and the drawn line. Typing and deleting go through `replace`, which asks the
 * delegate, edits and then sends the editing event, while `setText` skips both and tells the
 * observers. Focus brackets an edit: becoming first responder sets `editing_` and shows the input
 * views, and `endEditing` undoes both. Measuring, hit testing and drawing share `displayText`,
 * `styled` and `textRectForBounds`. Indices are UTF-16 units throughout, so code that moves the
 * caret or deletes has to step over surrogate pairs.
 */
#include "platform/ui/controls/TextField.h"

#include <algorithm>

#include "platform/core/SecretBytes.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/text/TextLayout.h"

namespace platform::ui {

namespace {
// A character above U+FFFF takes two UTF-16 units, a high one followed by a low one: U+1F600 is
// D83D DE00. These tests keep the caret and deletions from splitting such a pair.
bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
constexpr char16_t kBullet = 0x2022;
constexpr char16_t kZeroWidthSpace = 0x200B;
}  // namespace

TextField::TextField(const Rect& frame) : Control(frame), font_(Font::systemFont(Font::kSystemFontSize)) {}

// The input and accessory views are subviews of the window, not of the field, so they would stay
// on screen if they were not taken down here.
TextField::~TextField() {
    if (inputView_) inputView_->removeFromSuperview();
    if (accessoryView_) accessoryView_->removeFromSuperview();
}

std::string TextField::text() const { return toUTF8(text_); }

// The observers are told last, when text, caret and anchor already agree, so a callback that reads
// the field sees the new state.
void TextField::setText(const std::string& text) {
    text_ = toUTF16(text);
    selection_ = {text_.size(), 0};
    anchor_ = text_.size();
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
    assigned_.set(text);
}

// The wipe has to come before `clear`, which drops the length but leaves the characters in memory.
// It covers the capacity rather than the size, so what a longer earlier text left in the same
// buffer is overwritten too.
void TextField::wipeText() {
    platform::secureWipe(text_.data(), text_.capacity() * sizeof(char16_t));
    text_.clear();
    setText("");
}

platform::ObservationToken TextField::observeAssignedText(std::function<void(const std::string&)> callback,
                                                          bool initial) {
    return assigned_.observe(std::move(callback), initial);
}

void TextField::setPlaceholder(std::string placeholder) {
    placeholder_ = std::move(placeholder);
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

// A null font falls back to the system font, so `font_` can be dereferenced without a check when
// an empty field is measured.
void TextField::setFont(FontPtr font) {
    font_ = font ? std::move(font) : Font::systemFont(Font::kSystemFontSize);
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void TextField::setTextColor(const Color& color) {
    textColor_ = color;
    setNeedsDisplay();
}

void TextField::setTextAlignment(TextAlignment alignment) {
    alignment_ = alignment;
    setNeedsDisplay();
}

void TextField::setContentVerticalAlignment(ContentVerticalAlignment a) {
    vAlign_ = a;
    setNeedsDisplay();
}

void TextField::setTintColor(const Color& color) {
    tint_ = color;
    setNeedsDisplay();
}

void TextField::setSecureTextEntry(bool secure) {
    secure_ = secure;
    setNeedsDisplay();
}

void TextField::setRightView(std::shared_ptr<View> view) {
    if (rightView_) rightView_->removeFromSuperview();
    rightView_ = std::move(view);
    if (rightView_) addSubview(rightView_);
    setNeedsLayout();
    invalidateIntrinsicContentSize();
}

// The intrinsic size stays valid here, because `sizeThatFits` counts the right view whatever the
// mode is.
void TextField::setRightViewMode(TextFieldViewMode mode) {
    rightViewMode_ = mode;
    setNeedsLayout();
}

// While editing, the old view is taken down before the pointer is replaced, since `showInputViews`
// reaches just the views currently held. Showing again also places the accessory anew for the new
// view's height.
void TextField::setInputView(std::shared_ptr<View> view) {
    if (editing_) showInputViews(false);
    inputView_ = std::move(view);
    if (editing_) showInputViews(true);
}

void TextField::setInputAccessoryView(std::shared_ptr<View> view) {
    if (editing_) showInputViews(false);
    accessoryView_ = std::move(view);
    if (editing_) showInputViews(true);
}

// The location is clamped first because the room left for the length depends on it: with 5 units
// of text, {3, 10} becomes {3, 2}. The anchor goes to the start, so a later Shift+arrow moves the
// end.
void TextField::setSelectedRange(TextRange range) {
    std::size_t n = text_.size();
    range.location = std::min(range.location, n);
    range.length = std::min(range.length, n - range.location);
    selection_ = range;
    anchor_ = range.location;
    setNeedsDisplay();
}

// --- editing

bool TextField::replace(TextRange range, const std::string& replacement) {
    if (auto d = delegate_.lock()) {
        if (d->shouldChangeCharacters(*this, range, replacement) == std::optional<bool>(false)) return false;
    }
    // The delegate may have changed the text meanwhile: clamp again.
    range.location = std::min(range.location, text_.size());
    // With the location now at most the text's size, this subtraction cannot wrap below zero.
    range.length = std::min(range.length, text_.size() - range.location);
    std::u16string added = toUTF16(replacement);
    text_.replace(range.location, range.length, added);
    selection_ = {range.location + added.size(), 0};
    anchor_ = selection_.location;
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
    // Sent after the text and selection are updated, so that handlers read the finished edit.
    sendActionsForControlEvents(EditingChanged);
    return true;
}

bool TextField::insertText(const std::string& text) {
    // Inserting nothing at a bare caret is no edit and the delegate is not asked; with a
    // selection, an empty text deletes it.
    if (text.empty() && selection_.length == 0) return false;
    return replace(selection_, text);
}

bool TextField::deleteBackward() {
    if (selection_.length > 0) return replace(selection_, "");
    std::size_t at = selection_.location;
    if (at == 0) return false;
    std::size_t from = at - 1;
    // Takes the whole pair when the unit before the caret is its second half. With "a" and U+1F600
    // (3 units) and the caret at 3, `from` goes from 2 to 1 and the range removed is {1, 2}.
    if (from > 0 && isLowSurrogate(text_[from]) && isHighSurrogate(text_[from - 1])) --from;
    return replace({from, at - from}, "");
}

bool TextField::deleteForward() {
    if (selection_.length > 0) return replace(selection_, "");
    std::size_t at = selection_.location;
    if (at >= text_.size()) return false;
    std::size_t to = at + 1;
    if (to < text_.size() && isHighSurrogate(text_[at]) && isLowSurrogate(text_[to])) ++to;
    return replace({at, to - at}, "");
}

// The caret is the selection's moving end, the one that is not the anchor. With anchor 2 and
// selection {2, 3} it is at 5, and Shift+Left makes the selection {2, 2}. With `toEnd` the
// direction picks the start or the end of the text.
void TextField::moveCaret(int direction, bool extend, bool toEnd) {
    std::size_t caret = selection_.length == 0
                            ? selection_.location
                            : (anchor_ == selection_.location ? selection_.end() : selection_.location);
    if (!extend && selection_.length > 0 && !toEnd) {
        // An arrow collapses a selection to its side.
        caret = direction < 0 ? selection_.location : selection_.end();
    } else if (toEnd) {
        caret = direction < 0 ? 0 : text_.size();
    } else if (direction < 0 && caret > 0) {
        --caret;
        // Landing on the second half of a pair means the caret would stand inside a character, so
        // it takes one more step; the forward case below does the same.
        if (caret > 0 && isLowSurrogate(text_[caret]) && isHighSurrogate(text_[caret - 1])) --caret;
    } else if (direction > 0 && caret < text_.size()) {
        ++caret;
        if (caret < text_.size() && isLowSurrogate(text_[caret]) && isHighSurrogate(text_[caret - 1])) ++caret;
    }
    if (extend) {
        // A selection that starts from a bare caret is anchored where the caret was; `selection_`
        // still holds that old position because just the local `caret` has moved.
        if (selection_.length == 0) anchor_ = selection_.location;
        // Sorting the two ends lets the moving end cross the anchor: anchor 4 and caret 2 give {2,
        // 2}.
        std::size_t a = std::min(anchor_, caret), b = std::max(anchor_, caret);
        selection_ = {a, b - a};
    } else {
        selection_ = {caret, 0};
        anchor_ = caret;
    }
    setNeedsDisplay();
}

void TextField::returnPressed() {
    if (auto d = delegate_.lock()) {
        if (d->shouldReturn(*this) == std::optional<bool>(false)) return;
    }
    // Looked up before sending, since a handler may add or remove actions. Without an action for
    // this event, Return leaves the field editing.
    bool resigns = hasActions(EditingDidEndOnExit);
    sendActionsForControlEvents(EditingDidEndOnExit);
    if (resigns) resignFirstResponder();
}

// Editing keys count as handled even when nothing changes, such as Backspace at the start or an
// edit the delegate refused. Control or Alt combinations other than Control+A are reported as
// unhandled.
bool TextField::keyPressed(const KeyPress& key) {
    if (!editing_) return View::keyPressed(key);
    switch (key.key) {
        case Key::Character:
            if (key.control && (key.text == "a" || key.text == "A")) {
                selection_ = {0, text_.size()};
                anchor_ = 0;
                setNeedsDisplay();
                return true;
            }
            if (key.control || key.alt || key.text.empty()) return false;
            insertText(key.text);
            return true;
        case Key::Backspace:
            deleteBackward();
            return true;
        case Key::Delete:
            deleteForward();
            return true;
        case Key::Left:
        case Key::Right:
            moveCaret(key.key == Key::Left ? -1 : 1, key.shift, false);
            return true;
        case Key::Home:
        case Key::End:
            moveCaret(key.key == Key::Home ? -1 : 1, key.shift, true);
            return true;
        case Key::Return:
            returnPressed();
            return true;
        default:
            return false;
    }
}

// --- first responder

bool TextField::becomeFirstResponder() {
    // A field that already has the focus answers yes without asking the delegate again or moving
    // the caret.
    if (isFirstResponder()) return true;
    if (!canBecomeFirstResponder() || !window()) return false;
    if (auto d = delegate_.lock()) {
        if (d->shouldBeginEditing(*this) == std::optional<bool>(false)) return false;
    }
    // The base class may still refuse, so no editing state is touched before it agrees.
    if (!View::becomeFirstResponder()) return false;
    editing_ = true;
    selection_ = {text_.size(), 0};
    anchor_ = text_.size();
    showInputViews(true);
    // The right view's visibility can depend on `editing_`, so it has to be laid out again when
    // editing starts, and likewise when it ends.
    setNeedsLayout();
    setNeedsDisplay();
    if (auto d = delegate_.lock()) d->didBeginEditing(*this);
    sendActionsForControlEvents(EditingDidBegin);
    return true;
}

bool TextField::resignFirstResponder() {
    // Without the focus there is no edit to end, so the delegate is not asked.
    if (!isFirstResponder()) return View::resignFirstResponder();
    if (auto d = delegate_.lock()) {
        if (d->shouldEndEditing(*this) == std::optional<bool>(false)) return false;
    }
    View::resignFirstResponder();
    endEditing();
    return true;
}

// Shared by giving up the focus and by leaving the window. `editing_` is cleared before anything
// is called out to, so a nested call returns at the guard and the end is reported once.
void TextField::endEditing() {
    if (!editing_) return;
    // The delegate or an action may drop the last other reference to the field; this one keeps it
    // alive until the method returns. The field must therefore be owned by a shared_ptr.
    auto keep = shared_from_this();
    editing_ = false;
    showInputViews(false);
    setNeedsLayout();
    setNeedsDisplay();
    if (auto d = delegate_.lock()) d->didEndEditing(*this);
    sendActionsForControlEvents(EditingDidEnd);
}

// Runs while `window()` is still the old window; a move within the same window leaves the edit
// going.
void TextField::willMoveToWindow(Window* newWindow) {
    // Leaving the window ends editing without asking.
    if (editing_ && newWindow != window().get()) endEditing();
}

void TextField::showInputViews(bool show) {
    // Removal comes before the window is looked up, so the views are taken down even when the
    // field has no window.
    for (auto* view : {&inputView_, &accessoryView_})
        if (*view && !show) (*view)->removeFromSuperview();
    auto win = window();
    if (!show || !win) return;
    Rect b = win->bounds();
    // `bottom` is the lower edge for the next view, stacked upwards. In a window 600 high, an
    // input view of 200 starts at 400 and an accessory of 40 at 360. Each keeps its own height and
    // gets the window's width.
    double bottom = maxY(b);
    if (inputView_) {
        double h = inputView_->frame().size.height;
        inputView_->setFrame(Rect(minX(b), bottom - h, b.size.width, h));
        bottom -= h;
        win->addSubview(inputView_);
    }
    if (accessoryView_) {
        double h = accessoryView_->frame().size.height;
        accessoryView_->setFrame(Rect(minX(b), bottom - h, b.size.width, h));
        win->addSubview(accessoryView_);
    }
}

void TextField::touchesEnded(const TouchList& touches, const TouchEvent& event) {
    // Read before the base class handles the touch, as that may end the tracking.
    bool wasTracking = isTracking();
    Control::touchesEnded(touches, event);
    if (!wasTracking || touches.empty() || !isEnabled()) return;
    Point p = touches.front()->locationInView(this);
    if (!contains(bounds(), p)) return;
    // Gaining the focus puts the caret at the end, so the tapped position has to be set
    // afterwards. A field already editing passes here too, and the tap just moves its caret.
    if (!becomeFirstResponder()) return;
    // The caret goes to the character nearest the tap.
    Rect textRect = textRectForBounds(bounds());
    TextLayout layout(styled(displayText(), textColor_));
    // The height used is the middle of the line, so how high or low in the field the tap lands
    // does not matter.
    if (auto index = layout.characterIndexAtPoint({p.x - textRect.origin.x, layout.size().height / 2})) {
        std::size_t i = *index;
        Rect box = layout.boundingRectForRange({i, 1});
        // A tap past a character's middle puts the caret after it: for a box from 10 to 18, a tap
        // at 15 does and one at 13 does not.
        if (i < text_.size() && p.x - textRect.origin.x > midX(box)) ++i;
        if (i < text_.size() && isLowSurrogate(text_[i])) ++i;
        setSelectedRange({i, 0});
    }
}

// --- geometry and drawing

bool TextField::showsRightView() const {
    if (!rightView_) return false;
    switch (rightViewMode_) {
        case TextFieldViewMode::Always:
            return true;
        case TextFieldViewMode::WhileEditing:
            return editing_;
        case TextFieldViewMode::UnlessEditing:
            return !editing_;
        case TextFieldViewMode::Never:
            return false;
    }
    return false;
}

// Centred vertically at its own size; without a view the result is an empty rectangle on the right
// edge.
Rect TextField::rightViewRectForBounds(const Rect& bounds) const {
    if (!rightView_) return Rect(maxX(bounds), midY(bounds), 0, 0);
    Size s = rightView_->frame().size;
    return Rect(maxX(bounds) - s.width, midY(bounds) - s.height / 2, s.width, s.height);
}

Rect TextField::textRectForBounds(const Rect& bounds) const {
    // A hidden right view takes no room. In a field 200 wide, a shown view of 30 leaves 200 - 4 -
    // 30 = 166 for the text.
    double right = showsRightView() ? rightViewRectForBounds(bounds).size.width : 0;
    Rect r = bounds;
    r.origin.x += kTextInset;
    r.size.width = std::max(0.0, r.size.width - 2 * kTextInset - right);
    return r;
}

// The proposed size is ignored, as the line does not wrap. The right view counts even while
// hidden, so the size stays the same when editing shows or hides it.
Size TextField::sizeThatFits(Size) const {
    std::u16string shown = text_.empty() ? toUTF16(placeholder_) : displayText();
    Size text = TextLayout(styled(shown, textColor_)).size();
    // With neither text nor placeholder the field keeps the height of one line.
    if (shown.empty()) text.height = font_->lineHeight();
    double right = rightView_ ? rightView_->frame().size.width : 0;
    double height = std::max(text.height, rightView_ ? rightView_->frame().size.height : 0.0);
    return roundedUpToPixels({text.width + 2 * kTextInset + right, height});
}

Size TextField::intrinsicContentSize() const { return sizeThatFits({0, 0}); }

void TextField::layoutSubviews() {
    if (!rightView_) return;
    rightView_->setHidden(!showsRightView());
    rightView_->setFrame(rightViewRectForBounds(bounds()));
}

std::u16string TextField::displayText() const {
    if (!secure_) return text_;
    // One unit out for each unit in, so caret and selection indices fit the masked text unchanged.
    // The second half of a pair becomes a zero-width space, so the pair shows as one bullet.
    std::u16string out(text_.size(), kBullet);
    for (std::size_t i = 1; i < text_.size(); ++i)
        if (isLowSurrogate(text_[i]) && isHighSurrogate(text_[i - 1])) out[i] = kZeroWidthSpace;
    return out;
}

AttributedString TextField::styled(const std::u16string& text, const Color& color) const {
    ParagraphStyle paragraph;
    paragraph.alignment = alignment_;
    paragraph.lineBreakMode = LineBreakMode::Clipping;
    return AttributedString::fromUTF16(text, {{std::string(attr::kFont), font_},
                                              {std::string(attr::kForegroundColor), color},
                                              {std::string(attr::kParagraphStyle), paragraph}});
}

double TextField::textOriginY(const Rect& r, double h) const {
    switch (vAlign_) {
        case ContentVerticalAlignment::Top:
        case ContentVerticalAlignment::Fill:
            return minY(r);
        case ContentVerticalAlignment::Bottom:
            return maxY(r) - h;
        case ContentVerticalAlignment::Center:
            break;
    }
    // A text taller than the rectangle gives a negative offset and sticks out equally above and
    // below.
    return minY(r) + (r.size.height - h) / 2;
}

void TextField::draw(DrawingContext& context, const Rect&) {
    Rect r = textRectForBounds(bounds());
    if (r.size.width <= 0 || r.size.height <= 0) return;
    bool showPlaceholder = text_.empty();
    AttributedString shown =
        showPlaceholder ? styled(toUTF16(placeholder_), Color::white(0.7, 1)) : styled(displayText(), textColor_);
    TextLayout layout(shown);
    // An empty placeholder still needs a line's height, because the caret is drawn that tall.
    double h = showPlaceholder && placeholder_.empty() ? font_->lineHeight() : layout.size().height;
    double y = textOriginY(r, h);
    // The line is laid out unbounded and placed by the alignment; a text
    // longer than the field starts at the left and scrolls so that the
    // caret stays in view.
    double width = layout.size().width;
    double x = minX(r);
    if (alignment_ == TextAlignment::Center) x += (r.size.width - width) / 2;
    if (alignment_ == TextAlignment::Right) x += r.size.width - width;
    // Gives the right edge of the unit before `index`, relative to the line's start. Over a
    // placeholder it is 0, since the placeholder's characters are not the text's.
    auto caretX = [&](std::size_t index) {
        if (showPlaceholder || index == 0) return 0.0;
        return maxX(layout.boundingRectForRange({index - 1, 1}));
    };
    double caret = caretX(selection_.length == 0 ? selection_.location : selection_.end());
    if (width > r.size.width) {
        x = minX(r);
        // Shifts the line just enough to show the caret: with 100 of room and the caret at 130, x
        // moves left by 31 and the caret lands at 99. Being 2 wide it ends at 101, which is why
        // the clip below is 1 wider than the text rectangle.
        if (editing_ && caret > r.size.width) x -= caret - r.size.width + 1;
    }
    context.save();
    context.clipToRect(Rect(minX(r), minY(bounds()), r.size.width + 1, bounds().size.height));
    if (editing_ && selection_.length > 0 && !showPlaceholder) {
        double from = caretX(selection_.location), to = caretX(selection_.end());
        context.setFillColor(tint_.withAlpha(0.25));
        context.fillRect(Rect(x + from, y, to - from, h));
    }
    // Drawn after the highlight, so the characters lie on top of it.
    layout.draw(context, {x, y});
    if (editing_ && selection_.length == 0) {
        context.setFillColor(tint_);
        context.fillRect(Rect(x + caret, y, 2, h));
    }
    context.restore();
}

}  // namespace platform::ui
