// A view shown in place of a list's contents when there is nothing to show:
// a centred block of an image, a bold line, a smaller sub-text of any
// number of lines and an optional button, with a loading state in which a
// spinner takes the image's place and the texts change.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/ui/View.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"
#include "ui/controls/WDXActivityIndicatorView.h"

// Serves an owner that sets the texts, image and button title and switches between the normal and
// the loading state. Instances come from make, since the plain constructor leaves the children
// null while the setters use them unchecked. The view owns its children but keeps only a weak link
// to its delegate, which is told of button taps. The texts of both states are stored side by side,
// so switching needs no new input from the owner.
CARDSERVICES_API_BEGIN

class WDXEmptyScreenView;

class WDXEmptyScreenViewDelegate {
public:
    virtual ~WDXEmptyScreenViewDelegate() = default;
    // Optional.
    virtual void emptyScreenViewDidPressButton(WDXEmptyScreenView&) {}
};

// Touches up to 56 points below its bottom edge count as inside it.
class WDXContainerView : public platform::ui::View {
public:
    using View::View;
    // Equals the button's 14 point gap plus its 42 point height, the room the button takes below
    // the sub-text.
    static constexpr double kExtraHitHeight = 56;
    bool pointInside(platform::ui::Point point, const platform::ui::TouchEvent* event) const override;
    std::string typeName() const override { return "WDXContainerView"; }
};

class WDXEmptyScreenView : public platform::ui::View {
public:
    static std::shared_ptr<WDXEmptyScreenView> make(const platform::ui::Rect& frame);
    explicit WDXEmptyScreenView(const platform::ui::Rect& frame) : View(frame) {}

    platform::ui::ImagePtr image() const { return image_; }
    void setImage(platform::ui::ImagePtr image);
    const std::string& normalStateText() const { return normalStateText_; }
    void setNormalStateText(std::string text);
    const std::string& normalStateSubText() const { return normalStateSubText_; }
    void setNormalStateSubText(std::string text);
    const std::string& loadingStateText() const { return loadingStateText_; }
    // Stored only; the label shows it from the next showLoadingState on.
    void setLoadingStateText(std::string text) { loadingStateText_ = std::move(text); }
    const std::string& loadingStateSubText() const { return loadingStateSubText_; }
    void setLoadingStateSubText(std::string text) { loadingStateSubText_ = std::move(text); }
    double bottomPadding() const { return bottomPadding_; }
    // Lifts the block by half of this value, as the padding is taken off before centring: 40
    // raises it by 20 points.
    void setBottomPadding(double padding);
    // Also reveals the button, which starts out hidden, and turns on touches for it and for the
    // whole view.
    void setButtonTitle(std::optional<std::string> title);

    void showLoadingState();
    void hideLoadingState();
    void buttonPressed();

    // The children are null until build has run.
    const std::shared_ptr<platform::ui::Button>& button() const { return button_; }
    const std::shared_ptr<platform::ui::Label>& label() const { return label_; }
    const std::shared_ptr<platform::ui::Label>& subLabel() const { return subLabel_; }
    const std::shared_ptr<platform::ui::ImageView>& imageView() const { return imageView_; }
    const std::shared_ptr<WDXActivityIndicatorView>& spinnerView() const { return spinnerView_; }
    const std::shared_ptr<WDXContainerView>& containerView() const { return containerView_; }

    // Null once the delegate is gone or if none was set, so the result must be checked before use.
    std::shared_ptr<WDXEmptyScreenViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WDXEmptyScreenViewDelegate> d) { delegate_ = std::move(d); }

    std::string typeName() const override { return "WDXEmptyScreenView"; }

protected:
    void layoutSubviews() override;

private:
    void build();
    platform::ui::ImagePtr image_;
    std::string normalStateText_, normalStateSubText_, loadingStateText_, loadingStateSubText_;
    double bottomPadding_ = 0;
    std::shared_ptr<platform::ui::Button> button_;
    std::shared_ptr<platform::ui::Label> label_, subLabel_;
    std::shared_ptr<platform::ui::ImageView> imageView_;
    std::shared_ptr<WDXActivityIndicatorView> spinnerView_;
    std::shared_ptr<WDXContainerView> containerView_;
    std::weak_ptr<WDXEmptyScreenViewDelegate> delegate_;
};

CARDSERVICES_API_END
