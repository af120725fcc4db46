/*
 * Swaps the button's own title for a tagged group of indicator and text, and back again. No busy
 * flag is kept: the tagged subview is the state, so both switches look it up and remove it before
 * going on.
 */
#include "ui/controls/WDXButtonWithSpinner.h"

#include "platform/ui/controls/ActivityIndicatorView.h"
#include "platform/ui/controls/Label.h"
#include "ui/additions/StringSizeHelpers.h"

using namespace platform::ui;

namespace {
void removeBusyGroup(View& button) {
    // The lookup can return the button itself if it carries the same tag; without the identity
    // test the button would leave its own superview.
    if (auto group = button.viewWithTag(ButtonViewTag); group && group.get() != &button) group->removeFromSuperview();
}
}  // namespace

std::shared_ptr<View> WDXButtonWithSpinner::buttonViewWithSpinnerAndTitle(const std::string& title) {
    double h = bounds().size.height;
    auto container = View::make();
    container->setBackgroundColor(Color::clear());
    auto label = std::make_shared<Label>();
    label->setText(title);
    label->setBackgroundColor(Color::clear());
    label->setFont(titleLabel()->font());
    label->setTextColor(titleLabel()->textColor());
    container->addSubview(label);
    auto indicator = std::make_shared<ActivityIndicatorView>(ActivityIndicatorStyle::White);
    indicator->setFrame(integral(Rect(0, (h - 10) / 2, 10, 10)));
    indicator->startAnimating();
    container->addSubview(indicator);
    Size measured = wdx_supersededSizeWithFont(title, label->font(), Size{200, h}, LineBreakMode::WordWrapping);
    double indicatorWidth = indicator->frame().size.width;
    // The label starts 10 points after the indicator: with a width of 10 it begins at 20, and a
    // 60-point text makes the container 80 wide.
    label->setFrame(Rect(indicatorWidth + 10, 0, measured.width, h));
    container->setFrame(Rect(0, 0, 10 + indicatorWidth + measured.width, h));
    return container;
}

void WDXButtonWithSpinner::switchToSpinnerStateWithTitle(const std::string& title) {
    setTitle(std::nullopt, ControlStateNormal);
    removeBusyGroup(*this);
    auto group = buttonViewWithSpinnerAndTitle(title);
    group->setAutoresizingMask(FlexibleLeftMargin | FlexibleRightMargin);
    group->setTag(ButtonViewTag);
    Rect f = group->frame();
    // An 80-point group in a 200-point button starts at 60; the flexible side margins keep it
    // centred when the button is resized.
    group->setFrame(integral(Rect((bounds().size.width - f.size.width) / 2, f.origin.y, f.size.width, f.size.height)));
    addSubview(group);
}

void WDXButtonWithSpinner::switchToNormalStateWithTitle(const std::string& title) {
    setTitle(title, ControlStateNormal);
    removeBusyGroup(*this);
}
