// A view that swallows touches everywhere except over one chosen view,
// which keeps receiving them though it is no subview of the blocking view.
// With the chosen view gone, every touch is swallowed while visible.
#pragma once

#include <memory>

#include "CardServicesExport.h"
#include "platform/ui/View.h"

CARDSERVICES_API_BEGIN

class ORVOPartialBlockingView : public platform::ui::View {
public:
    ORVOPartialBlockingView(const platform::ui::Rect& frame, const std::shared_ptr<platform::ui::View>& interactable)
        : View(frame), interactable_(interactable) {}

    std::shared_ptr<platform::ui::View> interactableUIView() const { return interactable_.lock(); }

    // Hidden: nothing. Over the chosen view: its own hit test. Elsewhere: a
    // view in no hierarchy, so nothing beneath reacts.
    std::shared_ptr<platform::ui::View> hitTest(platform::ui::Point point,
                                                const platform::ui::TouchEvent* event) override;
    std::string typeName() const override { return "ORVOPartialBlockingView"; }

private:
    std::weak_ptr<platform::ui::View> interactable_;
};

CARDSERVICES_API_END
