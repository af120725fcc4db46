/*
 * Shows how many PIN digits are typed without showing the digits, and reports a complete entry. An
 * invisible text field holds the text: its delegate, this view, vets each edit, its text signal
 * recolours the dots and switches the bound pad's next key, and its editing-changed action hands
 * four digits to the view's delegate. Setup has to run on a view already owned by a shared_ptr,
 * and before anything that uses the hidden field, such as layout, activate() or reset().
 */
#include "widgets/pin/ORVOPinView.h"

#include <algorithm>
#include <cmath>

#include "platform/core/SecretBytes.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/text/AttributedString.h"
#include "ui/additions/TextFieldSignals.h"

using namespace platform::ui;

namespace {
constexpr double kDotSide = 16;
constexpr double kDotGap = 24;

std::size_t lengthOf(const TextField& field) { return field.utf16Text().size(); }
}  // namespace

std::shared_ptr<ORVOPinView> ORVOPinView::make(const Rect& frame) {
    auto view = std::make_shared<ORVOPinView>(frame);
    view->setUp();
    return view;
}

void ORVOPinView::setUp() {
    for (std::size_t i = 0; i < kPinLength; ++i) {
        auto dot = std::make_shared<TextField>(Rect(0, 0, kDotSide, kDotSide));
        // The dots are text fields used only as coloured circles, so they must accept neither
        // focus nor touches; a radius of half the side makes them round.
        dot->setEnabled(false);
        dot->setUserInteractionEnabled(false);
        dot->layer().setCornerRadius(kDotSide / 2);
        addSubview(dot);
        dots_[i] = dot;
    }
    // The hidden field: present (so that it can edit) but never seen.
    pinTextField_ = std::make_shared<TextField>(Rect(0, 0, 1, 1));
    pinTextField_->setAlpha(0);
    pinTextField_->setSecureTextEntry(true);
    pinTextField_->setAccessibilityIdentifier("pin field");
    addSubview(pinTextField_);
    // The aliasing constructor yields a delegate pointer that shares this view's ownership count,
    // so it expires together with the view.
    auto self = std::shared_ptr<TextFieldDelegate>(shared_from_this(), static_cast<TextFieldDelegate*>(this));
    pinTextField_->setDelegate(self);
    std::weak_ptr<View> weak = weak_from_this();
    pinTextField_->addTarget(EditingChanged, [weak](Control& sender, unsigned) {
        if (auto view = std::static_pointer_cast<ORVOPinView>(weak.lock()))
            view->onTextValueChanged(static_cast<TextField&>(sender));
    });
    for (std::size_t i = 0; i < kPinLength; ++i) setSignalForTextField(dots_[i], i);
}

void ORVOPinView::layoutSubviews() {
    View::layoutSubviews();
    Size b = bounds().size;
    // Four dots and three gaps take 4 × 16 + 3 × 24 = 136 points. In a view 320 wide the first dot
    // starts at 92 and the last ends at 228, leaving 92 on either side.
    double total = kPinLength * kDotSide + (kPinLength - 1) * kDotGap;
    double x = std::round((b.width - total) / 2), y = std::round((b.height - kDotSide) / 2);
    for (std::size_t i = 0; i < kPinLength; ++i) {
        dots_[i]->setFrame(Rect(x + i * (kDotSide + kDotGap), y, kDotSide, kDotSide));
    }
    pinTextField_->setFrame(Rect(0, 0, 1, 1));
}

void ORVOPinView::setSignalForTextField(const std::shared_ptr<TextField>& dot, std::size_t index) {
    std::weak_ptr<View> weak = weak_from_this();
    std::weak_ptr<TextField> weakDot = dot;
    // The view keeps the subscription in observations_, so the callback holds view and dot weakly
    // to avoid a cycle. Colours are read when the signal fires, so a colour changed later shows
    // from the next signal on.
    observations_.push_back(orvo_mergedTextSignals(pinTextField_).subscribe([weak, weakDot, index](const std::string&) {
        auto view = std::static_pointer_cast<ORVOPinView>(weak.lock());
        auto d = weakDot.lock();
        if (!view || !d) return;
        // The length only: the digits themselves are not looked at here.
        bool typed = lengthOf(*view->pinTextField_) > index;
        d->setBackgroundColor(typed ? view->selectedDotColor.value_or(Color::black())
                                    : view->unselectedDotColor.value_or(Color::white(0.5)));
    }));
}

void ORVOPinView::recolourDots() {
    for (std::size_t i = 0; i < kPinLength; ++i) {
        bool typed = lengthOf(*pinTextField_) > i;
        dots_[i]->setBackgroundColor(typed ? selectedDotColor.value_or(Color::black())
                                           : unselectedDotColor.value_or(Color::white(0.5)));
    }
}

void ORVOPinView::activate() { pinTextField_->becomeFirstResponder(); }

void ORVOPinView::reset() { pinTextField_->wipeText(); }

void ORVOPinView::bindWithNumericKeyboard(const std::shared_ptr<ORVONumberPadView>& pad) {
    if (!pad) return;
    // The pad refers to its delegate weakly; handler_ is what keeps the routing alive.
    handler_ = std::make_shared<ORVONumericKeyboardDelegateHandler>(std::vector{pinTextField_});
    pinTextField_->setInputView(View::make(Rect(0, 0, 0, 0)));
    pad->setDelegate(handler_);
    std::weak_ptr<ORVONumberPadView> weakPad = pad;
    std::weak_ptr<TextField> weakField = pinTextField_;
    observations_.push_back(orvo_mergedTextSignals(pinTextField_).subscribe([weakPad, weakField](const std::string&) {
        auto p = weakPad.lock();
        auto field = weakField.lock();
        if (p && field) p->setNextButtonEnabled(lengthOf(*field) == kPinLength);
    }));
    // Paints the dots at once with the colours set so far, without waiting for a text change.
    recolourDots();
}

void ORVOPinView::onTextValueChanged(TextField& field) {
    if (lengthOf(field) != kPinLength) return;
    // The delegate gets a separate copy, so it can call reset() while still reading the digits.
    // The copy is wiped on return, so a delegate that needs the PIN later must take its own.
    std::string pin = field.text();
    if (auto d = delegate()) d->pinViewDidSetPin(*this, pin);
    platform::secureWipe(pin.data(), pin.size());
}

std::optional<bool> ORVOPinView::shouldChangeCharacters(TextField& field, TextRange range,
                                                        const std::string& replacement) {
    const std::u16string& text = field.utf16Text();
    // Checking the location first keeps the subtraction from wrapping below zero.
    if (range.location > text.size() || range.length > text.size() - range.location) return false;
    if (!std::all_of(replacement.begin(), replacement.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    // The replacement is known to be ASCII digits by now, so its byte count equals its UTF-16
    // length. With "1234" typed, adding "5" gives 5 and is refused; replacing one selected digit
    // gives 4 - 1 + 1 = 4 and passes.
    std::size_t resulting = text.size() - range.length + replacement.size();
    if (resulting > kPinLength) return false;
    // The text that stays on either side of the range must be digits too, since it could have been
    // set without passing through here.
    return std::all_of(text.begin(), text.begin() + range.location,
                       [](char16_t c) { return c >= u'0' && c <= u'9'; }) &&
           std::all_of(text.begin() + range.end(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}
