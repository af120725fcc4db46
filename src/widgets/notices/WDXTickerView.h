// Banners for the top or bottom of a screen: a ticker with an icon, a title
// (and an optional subtitle) and one action button; and an invitation strip
// with an invite and a later button, laid out on one line above 320 points
// and on two lines otherwise.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/ui/View.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/text/AttributedString.h"

CARDSERVICES_API_BEGIN

class WDXTickerView;
class WDXInviteTickerView;

// Sent without a check: required.
class WDXTickerViewDelegate {
public:
    virtual ~WDXTickerViewDelegate() = default;
    virtual void tickerViewDidPressButton(WDXTickerView& ticker) = 0;
};

class WDXTickerView : public platform::ui::View {
public:
    // Empty when the button title, the title or the icon image is missing
    // (checked in that order, reported as "Invalid parameter not satisfying: <name>").
    static std::shared_ptr<WDXTickerView> make(const platform::ui::Rect& frame, platform::ui::ImagePtr iconImage,
                                               const platform::ui::Color& backgroundColor,
                                               const std::optional<std::string>& title,
                                               const std::optional<std::string>& subtitle,
                                               const std::optional<std::string>& buttonTitle);
    explicit WDXTickerView(const platform::ui::Rect& frame) : View(frame) {}

    void setLabelText(std::string text);
    void setLabelAttributedText(platform::ui::AttributedString text);
    void setLabelAccessibilityIdentifier(std::string id);
    void buttonPressed();

    const std::shared_ptr<platform::ui::View>& containerView() const { return containerView_; }
    const std::shared_ptr<platform::ui::ImageView>& iconView() const { return iconView_; }
    const std::shared_ptr<platform::ui::Button>& button() const { return button_; }
    const std::shared_ptr<platform::ui::Label>& label() const { return label_; }
    // Empty when made without a subtitle.
    const std::shared_ptr<platform::ui::Label>& sublabel() const { return sublabel_; }

    std::shared_ptr<WDXTickerViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WDXTickerViewDelegate> d) { delegate_ = std::move(d); }
    std::string typeName() const override { return "WDXTickerView"; }

protected:
    void layoutSubviews() override;

private:
    std::shared_ptr<platform::ui::View> containerView_;
    std::shared_ptr<platform::ui::ImageView> iconView_;
    std::shared_ptr<platform::ui::Button> button_;
    std::shared_ptr<platform::ui::Label> label_, sublabel_;
    std::weak_ptr<WDXTickerViewDelegate> delegate_;
};

// Both sent without a check: required.
class WDXInviteTickerViewDelegate {
public:
    virtual ~WDXInviteTickerViewDelegate() = default;
    virtual void inviteTickerViewDidPressInviteButton(WDXInviteTickerView& banner) = 0;
    virtual void inviteTickerViewDidPressLaterButton(WDXInviteTickerView& banner) = 0;
};

// At this width and below the banner takes the two-line layout.
inline constexpr double WDXInviteTickerViewSingleLineWidthThreshold = 320.0;

class WDXInviteTickerView : public platform::ui::View {
public:
    static std::shared_ptr<WDXInviteTickerView> make(std::string individualName);
    WDXInviteTickerView() : View(platform::ui::Rect()) {}

    static double preferredHeightForSingleLineLayout() { return 58.0; }
    static double preferredHeightForDoubleLineLayout() { return 79.0; }

    const std::string& individualName() const { return individualName_; }
    void setIndividualName(std::string name) { individualName_ = std::move(name); }
    const std::shared_ptr<platform::ui::Label>& inviteLabel() const { return inviteLabel_; }
    const std::shared_ptr<platform::ui::Button>& inviteButton() const { return inviteButton_; }
    const std::shared_ptr<platform::ui::Button>& laterButton() const { return laterButton_; }

    void inviteButtonPressed();
    void laterButtonPressed();
    std::string labelTextForIndividualName(const std::string& name) const;

    std::shared_ptr<WDXInviteTickerViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WDXInviteTickerViewDelegate> d) { delegate_ = std::move(d); }
    std::string typeName() const override { return "WDXInviteTickerView"; }

protected:
    void layoutSubviews() override;

private:
    void build();
    std::shared_ptr<platform::ui::Button> buttonWithTitle(const std::string& title,
                                                          std::optional<platform::ui::Color> titleColor,
                                                          std::function<void(WDXInviteTickerView&)> action,
                                                          platform::ui::ImagePtr normal,
                                                          platform::ui::ImagePtr highlighted);
    void updateLabelWithMaxLabelWidth(double width, double marginY);

    std::string individualName_;
    std::shared_ptr<platform::ui::Label> inviteLabel_;
    std::shared_ptr<platform::ui::Button> inviteButton_, laterButton_;
    std::weak_ptr<WDXInviteTickerViewDelegate> delegate_;
};

CARDSERVICES_API_END
