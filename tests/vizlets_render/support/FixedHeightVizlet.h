// A nested Vizlet for tests of the views that host them: a plain view of a
// given height (required), no data of its own.
#pragma once

#include <memory>

#include "ui/additions/ViewConstraints.h"
#include "vizlets/render/ORVONestedVizlet.h"

namespace rendertest {

class FixedHeightVizlet : public ORVONestedVizlet {
public:
    explicit FixedHeightVizlet(double height) {
        view_ = std::make_shared<platform::ui::View>();
        height_ = orvo_addHeightConstraint(*view_, height);
    }
    std::shared_ptr<platform::ui::View> view() const override { return view_; }
    void setNestedVizletDelegate(std::weak_ptr<ORVONestedVizletDelegate>) override {}
    void setActionsReceiver(std::weak_ptr<ORVOVizletActionsReceiver>) override {}
    void updateVizletData(const std::shared_ptr<ORVOVizletData>&, bool) override {}
    std::optional<std::string> currentState() const override { return std::nullopt; }
    void setHeight(double height) { height_->setConstant(height); }

private:
    std::shared_ptr<platform::ui::View> view_;
    std::shared_ptr<platform::ui::LayoutConstraint> height_;
};

}  // namespace rendertest
