// A text field: one line of editable text. It becomes the first responder
// when tapped (or asked), and while it is, the window's keys edit it:
// characters replace the selection, Backspace and Delete remove, the arrow,
// Home and End keys move the caret (Shift extends the selection), Return
// asks the delegate and ends editing on exit. Every change a user makes is
// offered to the delegate first (the range in UTF-16 units and the
// replacement) and reported as an editing-changed event; text set by code
// is reported to the assigned-text observers instead. Secure entry shows a
// bullet per character. A right view sits at the field's right edge as its
// mode says; an input view and an accessory view are shown at the bottom of
// the window while the field edits.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/dispatch/Observable.h"
#include "platform/ui/Control.h"
#include "platform/ui/controls/ControlState.h"
#include "platform/ui/text/AttributedString.h"
#include "platform/ui/text/Font.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class TextField;

// What a text field asks and tells its owner. Every question may go
// unanswered (the default), which the field takes as yes.
class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual std::optional<bool> shouldBeginEditing(TextField&) { return std::nullopt; }
    virtual void didBeginEditing(TextField&) {}
    virtual std::optional<bool> shouldEndEditing(TextField&) { return std::nullopt; }
    virtual void didEndEditing(TextField&) {}
    // `range` (UTF-16 units of the current text) is to become `replacement`.
    virtual std::optional<bool> shouldChangeCharacters(TextField&, TextRange /*range*/,
                                                       const std::string& /*replacement*/) {
        return std::nullopt;
    }
    virtual std::optional<bool> shouldReturn(TextField&) { return std::nullopt; }
};

enum class TextFieldViewMode { Never, WhileEditing, UnlessEditing, Always };

class TextField : public Control {
public:
    // The caret's colour unless a tint is set.
    static Color defaultTintColor() { return Color::rgba(0, 122 / 255.0, 1); }
    // Space between the text and the field's left and right edges.
    static constexpr double kTextInset = 2;

    explicit TextField(const Rect& frame = {});
    ~TextField() override;

    // --- content
    std::string text() const;
    const std::u16string& utf16Text() const { return text_; }
    // Sets the text as code (not a user's edit): no delegate question, no
    // editing event; the caret goes to the end and the assigned-text
    // observers hear the new text.
    void setText(const std::string& text);
    // Overwrites the characters held (a secret's digits, say) before
    // emptying the text as setText("") does.
    void wipeText();
    [[nodiscard]] platform::ObservationToken observeAssignedText(std::function<void(const std::string&)> callback,
                                                                 bool initial = false);
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(std::string placeholder);

    // --- look
    const FontPtr& font() const { return font_; }
    void setFont(FontPtr font);
    const Color& textColor() const { return textColor_; }
    void setTextColor(const Color& color);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment alignment);
    ContentVerticalAlignment contentVerticalAlignment() const { return vAlign_; }
    void setContentVerticalAlignment(ContentVerticalAlignment a);
    const Color& tintColor() const { return tint_; }
    void setTintColor(const Color& color);
    bool isSecureTextEntry() const { return secure_; }
    void setSecureTextEntry(bool secure);

    // --- views around the text
    const std::shared_ptr<View>& rightView() const { return rightView_; }
    void setRightView(std::shared_ptr<View> view);
    TextFieldViewMode rightViewMode() const { return rightViewMode_; }
    void setRightViewMode(TextFieldViewMode mode);
    // Shown at the bottom of the window instead of a keyboard while editing
    // (the accessory above it).
    const std::shared_ptr<View>& inputView() const { return inputView_; }
    void setInputView(std::shared_ptr<View> view);
    const std::shared_ptr<View>& inputAccessoryView() const { return accessoryView_; }
    void setInputAccessoryView(std::shared_ptr<View> view);

    // --- editing
    std::weak_ptr<TextFieldDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<TextFieldDelegate> delegate) { delegate_ = std::move(delegate); }
    bool isEditing() const { return editing_; }
    // UTF-16 units; the caret is an empty selection.
    TextRange selectedRange() const { return selection_; }
    void setSelectedRange(TextRange range);  // clamped to the text
    // A user's edit at the selection (asks the delegate first). False when refused.
    bool insertText(const std::string& text);
    bool deleteBackward();
    bool deleteForward();
    // Return as a user presses it.
    void returnPressed();

    // --- geometry
    Rect textRectForBounds(const Rect& bounds) const;
    Rect rightViewRectForBounds(const Rect& bounds) const;
    Size sizeThatFits(Size size) const override;
    Size intrinsicContentSize() const override;

    bool canBecomeFirstResponder() const override { return isEnabled(); }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool keyPressed(const KeyPress& key) override;
    void touchesEnded(const TouchList& touches, const TouchEvent& event) override;
    void draw(DrawingContext& context, const Rect& rect) override;
    std::string typeName() const override { return "TextField"; }

protected:
    void layoutSubviews() override;
    void willMoveToWindow(Window* newWindow) override;

private:
    std::u16string displayText() const;  // bullets when secure
    AttributedString styled(const std::u16string& text, const Color& color) const;
    bool replace(TextRange range, const std::string& replacement);
    void moveCaret(int direction, bool extend, bool toEnd);
    void endEditing();
    void showInputViews(bool show);
    bool showsRightView() const;
    double textOriginY(const Rect& textRect, double textHeight) const;

    std::u16string text_;
    std::string placeholder_;
    FontPtr font_;
    Color textColor_ = Color::black();
    TextAlignment alignment_ = TextAlignment::Natural;
    ContentVerticalAlignment vAlign_ = ContentVerticalAlignment::Center;
    Color tint_ = defaultTintColor();
    bool secure_ = false;
    std::shared_ptr<View> rightView_;
    TextFieldViewMode rightViewMode_ = TextFieldViewMode::Never;
    std::shared_ptr<View> inputView_, accessoryView_;
    std::weak_ptr<TextFieldDelegate> delegate_;
    bool editing_ = false;
    TextRange selection_;
    std::size_t anchor_ = 0;  // the fixed end of a selection grown with Shift
    platform::Observable<std::string> assigned_;
};

}  // namespace platform::ui

CARDSERVICES_API_END
