/*
 * Assembles a popup in two steps, first the object with its parts and then the settings passed in,
 * and gates its touches with one flag. That flag starts out false, so a new popup reacts to
 * touches until the flag is set.
 */
#include "ui/navigation/ORVOPopup.h"

using namespace platform::ui;

std::shared_ptr<ORVOPopup> ORVOPopup::make(std::shared_ptr<View> content, ShowType show, DismissType dismiss,
                                           MaskType mask, bool dismissOnBackgroundTouch, bool dismissOnContentTouch) {
    auto popup = makeView<ORVOPopup>();
    popup->installParts();
    popup->setContentView(std::move(content));
    popup->setShowType(show);
    popup->setDismissType(dismiss);
    popup->setMaskType(mask);
    popup->setShouldDismissOnBackgroundTouch(dismissOnBackgroundTouch);
    popup->setShouldDismissOnContentTouch(dismissOnContentTouch);
    return popup;
}

std::shared_ptr<View> ORVOPopup::hitTest(Point point, const TouchEvent* event) {
    if (shouldNotAllowContentTouch_) return nullptr;
    return Popup::hitTest(point, event);
}
