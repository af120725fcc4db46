// The digit pad of the PIN screens: keys 1 to 9 and 0 (each types its
// title), a backspace key and a next key. A handler routes its keys into
// the first-responder field of a list, asking the field's delegate about
// each change as typing would; the pad can also serve any text field as
// its keyboard (orvo_setOrvoNumericKeyboard).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/View.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/TextField.h"

CARDSERVICES_API_BEGIN

class ORVONumberPadView;

// Every method is required and sent without a check.
class ORVONumberPadViewDelegate {
public:
    virtual ~ORVONumberPadViewDelegate() = default;
    virtual void numberPadViewDidTapNumber(ORVONumberPadView& pad, const std::string& digit) = 0;
    virtual void numberPadViewBackSpaceButtonTapped(ORVONumberPadView& pad) = 0;
    virtual void numberPadViewNextButtonTapped(ORVONumberPadView& pad) = 0;
};

class ORVONumberPadView : public platform::ui::View {
public:
    // Builds the keys; call setUp() once owned (make() and defaultNumberPad() do).
    explicit ORVONumberPadView(const platform::ui::Rect& frame = {}) : View(frame) {}
    static std::shared_ptr<ORVONumberPadView> make(const platform::ui::Rect& frame);
    // A pad of 320 × 280 points.
    static std::shared_ptr<ORVONumberPadView> defaultNumberPad();
    void setUp();

    // A one-pixel image of grey G1: every key's highlighted background.
    static platform::ui::ImagePtr HighlightedBackgroundImage();

    const std::vector<std::shared_ptr<platform::ui::Button>>& allNumberButtons() const { return numberButtons_; }
    std::shared_ptr<platform::ui::Button> nextButton() const { return next_.lock(); }
    std::shared_ptr<platform::ui::Button> backspaceButton() const { return backspace_.lock(); }
    void setNextButtonEnabled(bool enabled);

    std::shared_ptr<ORVONumberPadViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ORVONumberPadViewDelegate> delegate) { delegate_ = std::move(delegate); }

    void numberButtonPressed(platform::ui::Button& sender);
    void backspaceButtonTapped();
    void nextButtonTapped();

    std::string typeName() const override { return "ORVONumberPadView"; }

protected:
    void layoutSubviews() override;

private:
    std::vector<std::shared_ptr<platform::ui::Button>> numberButtons_;
    std::weak_ptr<platform::ui::Button> next_, backspace_;
    std::weak_ptr<ORVONumberPadViewDelegate> delegate_;
};

// A container that serves as a field's keyboard.
class ORVONumericKeyboardProtocol {
public:
    virtual ~ORVONumericKeyboardProtocol() = default;
    virtual std::shared_ptr<ORVONumberPadView> numberPadView() const = 0;
};

class ORVONumericKeyboardView : public platform::ui::View, public ORVONumericKeyboardProtocol {
public:
    using View::View;
    // A default pad inset by 16 points on every side.
    static std::shared_ptr<ORVONumericKeyboardView> keyboardWithDefaultInsets();
    static std::shared_ptr<ORVONumericKeyboardView> keyboardWithEdgeInsets(const platform::ui::EdgeInsets& insets);
    std::shared_ptr<ORVONumberPadView> numberPadView() const override { return numberPadView_; }
    // Whatever serves the pad's keys for the field that installed this keyboard.
    std::shared_ptr<ORVONumberPadViewDelegate> keyRouter;
    std::string typeName() const override { return "ORVONumericKeyboardView"; }

private:
    std::shared_ptr<ORVONumberPadView> numberPadView_;
};

// Routes a pad's keys into the first of its fields that is the first responder.
class ORVONumericKeyboardDelegateHandler : public ORVONumberPadViewDelegate {
public:
    explicit ORVONumericKeyboardDelegateHandler(std::vector<std::shared_ptr<platform::ui::TextField>> textFields)
        : textFields_(std::move(textFields)) {}
    std::shared_ptr<platform::ui::TextField> firstResponderTextField() const;
    const std::vector<std::shared_ptr<platform::ui::TextField>>& textFields() const { return textFields_; }

    void numberPadViewDidTapNumber(ORVONumberPadView& pad, const std::string& digit) override;
    void numberPadViewBackSpaceButtonTapped(ORVONumberPadView& pad) override;
    void numberPadViewNextButtonTapped(ORVONumberPadView& pad) override;

private:
    std::vector<std::shared_ptr<platform::ui::TextField>> textFields_;
};

// Asks the field's delegate whether the selection (or, for a backspace
// without a selection, the character before the caret) may become `text`
// (empty or absent: a deletion). Yes when the delegate does not answer.
bool orvo_numberPadViewShouldChangeSelectedTextToString(platform::ui::TextField& field,
                                                        const std::optional<std::string>& text);
// Gives the field an empty input view (no system keyboard) and the keyboard
// as its accessory, whose pad then types into the field.
void orvo_setViewAsNumericKeyboard(const std::shared_ptr<platform::ui::TextField>& field,
                                   const std::shared_ptr<ORVONumericKeyboardView>& keyboard);
void orvo_setOrvoNumericKeyboard(const std::shared_ptr<platform::ui::TextField>& field);
// Enables or disables the next key when the field's accessory is a numeric keyboard.
void orvo_updateNextButtonState(platform::ui::TextField& field, bool enabled);

CARDSERVICES_API_END
