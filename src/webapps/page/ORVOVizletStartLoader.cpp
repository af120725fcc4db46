/*
 * Passes the page's start-loader calls straight on to one popup presenter, whose ownership it
 * shares. The forwarding calls need a non-null presenter, which withPopupPresenter ensures by
 * returning null instead of a loader.
 */
#include "webapps/page/ORVOVizletStartLoader.h"

#include <utility>

std::shared_ptr<ORVOVizletStartLoader> ORVOVizletStartLoader::withPopupPresenter(
    std::shared_ptr<ORVOVizletPopupPresenter> presenter) {
    if (!presenter) return nullptr;
    return std::make_shared<ORVOVizletStartLoader>(std::move(presenter));
}

ORVOVizletStartLoader::ORVOVizletStartLoader(std::shared_ptr<ORVOVizletPopupPresenter> presenter)
    : presenter_(std::move(presenter)) {}

bool ORVOVizletStartLoader::presentFullscreenPopupWithTemplateID(const std::string& templateID,
                                                                 const std::optional<platform::Dictionary>& object,
                                                                 double timeout) {
    // An absent object is passed as a default Value, whereas an empty dictionary still arrives as
    // a dictionary.
    return presenter_->presentFullscreenPopupWithTemplateID(
        templateID, object ? platform::Value(*object) : platform::Value(), timeout);
}

void ORVOVizletStartLoader::dismissPopup(bool animated) { presenter_->dismiss(animated); }

void ORVOVizletStartLoader::invalidateTimer() { presenter_->invalidateTimer(); }
