// Shows a content view of a fixed size as a card in the middle of a dimmed
// overlay over the key window, and takes the overlay away when the host
// asks or, if enabled, when the user taps the overlay outside the card.
#pragma once

#include <memory>

#include "CardServicesExport.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/View.h"

CARDSERVICES_API_BEGIN

class WDXCardViewManager : public std::enable_shared_from_this<WDXCardViewManager>,
                           public platform::ui::GestureRecognizerDelegate {
public:
    static std::shared_ptr<WDXCardViewManager> make(std::shared_ptr<platform::ui::View> contentView,
                                                    platform::ui::Size contentSize);

    // Puts a new overlay with the card into the key window. A second show
    // before hide takes the previous overlay away first.
    void show();
    void hide();

    const std::shared_ptr<platform::ui::View>& contentView() const { return contentView_; }
    void setContentView(std::shared_ptr<platform::ui::View> view) { contentView_ = std::move(view); }
    platform::ui::Size contentSize() const { return contentSize_; }
    void setContentSize(platform::ui::Size size);
    const std::shared_ptr<platform::ui::View>& translucentView() const { return translucentView_; }
    void setTranslucentView(std::shared_ptr<platform::ui::View> view) { translucentView_ = std::move(view); }
    bool dismissOnTappingTranslucentView() const { return dismissOnTap_; }
    void setDismissOnTappingTranslucentView(bool on) { dismissOnTap_ = on; }

    void updateContentViewFrame();
    void tapDetected(platform::ui::GestureRecognizer& recognizer);

private:
    std::shared_ptr<platform::ui::View> contentView_;
    platform::ui::Size contentSize_;
    std::shared_ptr<platform::ui::View> translucentView_;
    bool dismissOnTap_ = false;
};

CARDSERVICES_API_END
