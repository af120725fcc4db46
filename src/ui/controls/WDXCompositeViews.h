// Small self-contained views a host screen places where it needs them: a
// bar of two menu buttons, a date-and-time block whose height follows the
// parts shown, a feature-tour page from a registered layout, and a secure
// text field with a Show/Hide button at its right end.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/ui/View.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/TextField.h"

CARDSERVICES_API_BEGIN

class WDXChatScreenMenuView;

// Both are required and sent without a check.
class WDXChatScreenMenuViewDelegate {
public:
    virtual ~WDXChatScreenMenuViewDelegate() = default;
    virtual void chatScreenMenuViewDidPressLeftButton(WDXChatScreenMenuView& menuView) = 0;
    virtual void chatScreenMenuViewDidPressRightButton(WDXChatScreenMenuView& menuView) = 0;
};

class WDXChatScreenMenuView : public platform::ui::View {
public:
    static constexpr double kDefaultHeight = 90;
    // As wide as the main screen in its current orientation (the toolkit's
    // screen size follows the orientation), 90 points high.
    static std::shared_ptr<WDXChatScreenMenuView> make();
    static std::shared_ptr<WDXChatScreenMenuView> make(const platform::ui::Rect& frame);
    explicit WDXChatScreenMenuView(const platform::ui::Rect& frame = {}) : View(frame) {}
    void setUp();

    std::shared_ptr<platform::ui::Button> menuButtonWithFrame(const platform::ui::Rect& frame, bool left);

    const std::shared_ptr<platform::ui::Button>& leftButton() const { return leftButton_; }
    const std::shared_ptr<platform::ui::Button>& rightButton() const { return rightButton_; }
    const std::shared_ptr<platform::ui::ImageView>& separator() const { return separator_; }

    const std::optional<std::string>& leftButtonTitle() const { return leftTitle_; }
    void setLeftButtonTitle(std::optional<std::string> title);
    const std::optional<std::string>& rightButtonTitle() const { return rightTitle_; }
    void setRightButtonTitle(std::optional<std::string> title);
    // Image names for the normal, highlighted and disabled states.
    const std::optional<std::string>& leftButtonImageName() const { return leftImages_[0]; }
    void setLeftButtonImageName(std::optional<std::string> name) { setImageName(true, 0, std::move(name)); }
    const std::optional<std::string>& leftButtonHighlightedImageName() const { return leftImages_[1]; }
    void setLeftButtonHighlightedImageName(std::optional<std::string> name) { setImageName(true, 1, std::move(name)); }
    const std::optional<std::string>& leftButtonDisabledImageName() const { return leftImages_[2]; }
    void setLeftButtonDisabledImageName(std::optional<std::string> name) { setImageName(true, 2, std::move(name)); }
    const std::optional<std::string>& rightButtonImageName() const { return rightImages_[0]; }
    void setRightButtonImageName(std::optional<std::string> name) { setImageName(false, 0, std::move(name)); }
    const std::optional<std::string>& rightButtonHighlightedImageName() const { return rightImages_[1]; }
    void setRightButtonHighlightedImageName(std::optional<std::string> name) {
        setImageName(false, 1, std::move(name));
    }
    const std::optional<std::string>& rightButtonDisabledImageName() const { return rightImages_[2]; }
    void setRightButtonDisabledImageName(std::optional<std::string> name) { setImageName(false, 2, std::move(name)); }

    void updateLeftButtonStateIsEnabled(bool enabled) { leftButton_->setEnabled(enabled); }
    void updateRightButtonStateIsEnabled(bool enabled) { rightButton_->setEnabled(enabled); }
    // Each button's image above its title, 5 points apart.
    void updateMenuViewAppearance();

    void leftButtonPressed();
    void rightButtonPressed();

    std::shared_ptr<WDXChatScreenMenuViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WDXChatScreenMenuViewDelegate> delegate) { delegate_ = std::move(delegate); }
    std::string typeName() const override { return "WDXChatScreenMenuView"; }

private:
    void setImageName(bool left, int slot, std::optional<std::string> name);

    std::shared_ptr<platform::ui::Button> leftButton_, rightButton_;
    std::shared_ptr<platform::ui::ImageView> separator_;
    std::optional<std::string> leftTitle_, rightTitle_;
    std::optional<std::string> leftImages_[3], rightImages_[3];
    std::weak_ptr<WDXChatScreenMenuViewDelegate> delegate_;
};

class WDXDateTimeView : public platform::ui::View {
public:
    static double heightWithDateSeparatorVisible(bool separator, bool date, bool time);
    static std::shared_ptr<WDXDateTimeView> make(const platform::ui::Rect& frame);
    explicit WDXDateTimeView(const platform::ui::Rect& frame = {}) : View(frame) {}
    void setUp();

    double height() const {
        return heightWithDateSeparatorVisible(shouldDisplayDateSeparator, shouldDisplayDate, shouldDisplayTime);
    }
    // A plain view, flexible in width, patterned with the separator image.
    static std::shared_ptr<platform::ui::View> viewForDateSeparator();

    const std::shared_ptr<platform::ui::Label>& dateLabel() const { return dateLabel_; }
    const std::shared_ptr<platform::ui::Label>& timeLabel() const { return timeLabel_; }
    const std::shared_ptr<platform::ui::View>& dateSeparatorView() const { return dateSeparatorView_; }
    bool shouldDisplayDateSeparator = false;
    bool shouldDisplayDate = false;
    bool shouldDisplayTime = false;
    std::string typeName() const override { return "WDXDateTimeView"; }

protected:
    void layoutSubviews() override;

private:
    std::shared_ptr<platform::ui::Label> dateLabel_, timeLabel_;
    std::shared_ptr<platform::ui::View> dateSeparatorView_;
};

class WDXFeatureTourPageView : public platform::ui::View {
public:
    using View::View;
    // The page of the layout "WDXFeatureTourPageView" (its last top-level
    // view) with the texts and the image; nothing when the layout makes no
    // such page or an argument is missing (a caller's precondition failure).
    static std::shared_ptr<WDXFeatureTourPageView> pageViewWithTitle(const std::string* title,
                                                                     const std::string* subTitle,
                                                                     platform::ui::ImagePtr image);
    std::shared_ptr<platform::ui::Label> titleLabel, subtitleLabel;
    std::shared_ptr<platform::ui::ImageView> imageView;
    std::string typeName() const override { return "WDXFeatureTourPageView"; }
};

class WDXTextFieldWithButton;

// The field's delegate may also take the button's press.
class WDXTextFieldWithButtonDelegate : public platform::ui::TextFieldDelegate {
public:
    virtual void textFieldWithButtonDidPressButton(WDXTextFieldWithButton& field, platform::ui::Button& button) = 0;
};

class WDXTextFieldWithButton : public platform::ui::TextField {
public:
    // Titles from the main bundle's strings "Show" and "Hide" (the keys themselves without a translation).
    static std::shared_ptr<WDXTextFieldWithButton> make();
    static std::shared_ptr<WDXTextFieldWithButton> make(const std::string& title, const std::string& alternateTitle);
    WDXTextFieldWithButton() : TextField(platform::ui::Rect(0, 0, 100, 100)) {}

    void addButtonWithTitle(const std::string& title, const std::string& alternateTitle, const std::string& imageName);
    const std::shared_ptr<platform::ui::Button>& textFieldButton() const { return button_; }
    const std::string& textFieldButtonTitle() const { return title_; }
    void setTextFieldButtonTitle(const std::string& title);
    const std::string& textFieldButtonAlternateTitle() const { return alternateTitle_; }
    void setTextFieldButtonAlternateTitle(const std::string& title) { alternateTitle_ = title; }
    // A flag for the owner; the field does not consult it.
    bool isEditable = true;

    // Shows or hides the text; the field stays the first responder when it was.
    void buttonPressed();
    std::string typeName() const override { return "WDXTextFieldWithButton"; }

private:
    void setUpField(const std::string& title, const std::string& alternateTitle);

    std::shared_ptr<platform::ui::Button> button_;
    std::string title_, alternateTitle_;
};

CARDSERVICES_API_END
