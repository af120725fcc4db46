// Four dots over a hidden text field that holds the typed digits. Dot i
// shows the selected colour while more than i digits are typed. The field
// takes at most four digits and nothing but digits; each time it holds
// exactly four, the delegate hears them. The digits are wiped from the
// field by reset().
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/dispatch/ObservationToken.h"
#include "platform/ui/View.h"
#include "platform/ui/controls/TextField.h"
#include "widgets/pin/ORVONumberPadView.h"

CARDSERVICES_API_BEGIN

class ORVOPinView;

class ORVOPinViewDelegate {
public:
    virtual ~ORVOPinViewDelegate() = default;
    // The hidden field holds exactly four digits; `pin` is the caller's to wipe.
    virtual void pinViewDidSetPin(ORVOPinView& pinView, std::string& pin) = 0;
};

class ORVOPinView : public platform::ui::View, public platform::ui::TextFieldDelegate {
public:
    static constexpr std::size_t kPinLength = 4;

    // Builds the dots and the hidden field; call setUp() once owned (make() does).
    explicit ORVOPinView(const platform::ui::Rect& frame = {}) : View(frame) {}
    static std::shared_ptr<ORVOPinView> make(const platform::ui::Rect& frame = {});
    void setUp();

    // Makes the hidden field the first responder (the pad then types into it).
    void activate();
    // Wipes the typed digits; every dot shows the unselected colour.
    void reset();
    // Routes the pad's keys into the hidden field; its next key is enabled
    // exactly while four digits are typed.
    void bindWithNumericKeyboard(const std::shared_ptr<ORVONumberPadView>& pad);

    const std::shared_ptr<platform::ui::TextField>& pinTextField() const { return pinTextField_; }
    const std::array<std::shared_ptr<platform::ui::TextField>, kPinLength>& dots() const { return dots_; }
    const std::shared_ptr<ORVONumericKeyboardDelegateHandler>& numericKeyboardDelegateHandler() const {
        return handler_;
    }

    std::shared_ptr<ORVOPinViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ORVOPinViewDelegate> delegate) { delegate_ = std::move(delegate); }
    std::optional<platform::ui::Color> selectedDotColor, unselectedDotColor;

    // The editing-changed action of the hidden field.
    void onTextValueChanged(platform::ui::TextField& field);
    // Refuses an edit whose result would exceed four characters or hold
    // anything but the digits 0 to 9.
    std::optional<bool> shouldChangeCharacters(platform::ui::TextField& field, platform::ui::TextRange range,
                                               const std::string& replacement) override;

    std::string typeName() const override { return "ORVOPinView"; }

protected:
    void layoutSubviews() override;

private:
    void setSignalForTextField(const std::shared_ptr<platform::ui::TextField>& dot, std::size_t index);
    void recolourDots();

    std::array<std::shared_ptr<platform::ui::TextField>, kPinLength> dots_;
    std::shared_ptr<platform::ui::TextField> pinTextField_;
    std::shared_ptr<ORVONumericKeyboardDelegateHandler> handler_;
    std::weak_ptr<ORVOPinViewDelegate> delegate_;
    std::vector<platform::ObservationToken> observations_;
};

CARDSERVICES_API_END
