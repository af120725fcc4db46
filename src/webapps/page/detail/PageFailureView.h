// The failure view of the hosted page and the sign-on login screen: the
// "no-network" picture, a white message in the theme's semibold heading
// font, a filled "Try again" button and, on the hosted page, a plain
// "Cancel" button below it. The group is centred in the view, 24 points in
// from its sides.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/View.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"

namespace webapps::detail {

class PageFailureView : public platform::ui::View {
public:
    // Texts localized from the main bundle; without `onCancel` no cancel button.
    static std::shared_ptr<PageFailureView> make(std::function<void()> onTryAgain, std::function<void()> onCancel);

    const std::shared_ptr<platform::ui::ImageView>& imageView() const { return image_; }
    const std::shared_ptr<platform::ui::Label>& messageLabel() const { return message_; }
    const std::shared_ptr<platform::ui::Button>& tryAgainButton() const { return tryAgain_; }
    // Null on the login screen.
    const std::shared_ptr<platform::ui::Button>& cancelButton() const { return cancel_; }
    std::string typeName() const override { return "PageFailureView"; }

    static constexpr double kSideMargin = 24;
    static constexpr double kButtonHeight = 48;

protected:
    void layoutSubviews() override;

private:
    std::shared_ptr<platform::ui::ImageView> image_;
    std::shared_ptr<platform::ui::Label> message_;
    std::shared_ptr<platform::ui::Button> tryAgain_;
    std::shared_ptr<platform::ui::Button> cancel_;
};

}  // namespace webapps::detail
