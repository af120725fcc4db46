#include "vizlets/render/ORVOVizletCells.h"

#include "ui/additions/ViewConstraints.h"

using platform::ui::LayoutAttribute;
using platform::ui::LayoutConstraint;
using platform::ui::LayoutRelation;
using platform::ui::View;

namespace {
// The previous Vizlet's view leaves; the new one's fills `host`.
void swapVizlet(ORVONestedVizletPtr& slot, ORVONestedVizletPtr vizlet, View& host) {
    if (slot && slot->view()) slot->view()->removeFromSuperview();
    slot = std::move(vizlet);
    if (slot && slot->view()) orvo_addSameSizedSubView(host, slot->view());
}

// The same for collection items, headers and footers, whose size the
// collection decides: a grid gives every item the tallest height measured,
// so a card of a fixed height of its own may be shorter than its cell. Its
// bottom pin is therefore just below required: the card fills the cell
// whenever its own height allows and otherwise keeps that height at the
// cell's top, with no required constraint broken.
void swapCollectionVizlet(ORVONestedVizletPtr& slot, ORVONestedVizletPtr vizlet, View& host) {
    if (slot && slot->view()) slot->view()->removeFromSuperview();
    slot = std::move(vizlet);
    if (!slot || !slot->view()) return;
    const auto& view = slot->view();
    orvo_addSubView(host, view, 0.0, 0.0, std::nullopt, 0.0);
    auto bottom = host.bottomAnchor().constraintEqualTo(view->bottomAnchor());
    bottom->setPriority(platform::ui::kLayoutPriorityRequired - 1);
    host.addConstraint(bottom);
}
}  // namespace

std::shared_ptr<ORVOVizletTableViewCell> ORVOVizletTableViewCell::make(std::shared_ptr<ORVOVizletTableViewCell> cell) {
    if (!cell) return nullptr;
    const auto& content = cell->contentView();
    // Cells are made at the default cell size and sized by the table
    // afterwards; the content view follows at once, so the Vizlet's
    // container is never held to a stale size (rows full width, in place).
    content->setAutoresizingMask(platform::ui::FlexibleWidth | platform::ui::FlexibleHeight);
    cell->vizletContainerView_ = std::make_shared<View>();
    // No edge pinned: the hosted Vizlet's own height decides the container's.
    orvo_addSubView(*content, cell->vizletContainerView_, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    orvo_centerChildHorizontally(*content, cell->vizletContainerView_);
    cell->separatorHeightConstraint_ =
        LayoutConstraint::make(content, LayoutAttribute::Bottom, LayoutRelation::Equal, cell->vizletContainerView_,
                               LayoutAttribute::Bottom, 1, ORVOVizletTableViewCellSeparatorHeight);
    cell->leadingConstraint_ =
        LayoutConstraint::make(cell->vizletContainerView_, LayoutAttribute::Leading, LayoutRelation::Equal, content,
                               LayoutAttribute::Leading, 1, ORVOVizletTableViewCellLeftPadding);
    content->addConstraints({cell->separatorHeightConstraint_, cell->leadingConstraint_});
    cell->setupView();
    return cell;
}

void ORVOVizletTableViewCell::updateVizlet(ORVONestedVizletPtr vizlet) {
    swapVizlet(vizlet_, std::move(vizlet), *vizletContainerView_);
}

void ORVOVizletTableViewCell::updateCellSeparatorHeight(double height) {
    if (separatorHeightConstraint_) separatorHeightConstraint_->setConstant(height);
}

void ORVOVizletTableViewCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    setBackgroundColor(platform::ui::Color::clear());
    contentView()->setBackgroundColor(platform::ui::Color::clear());
    if (vizletContainerView_) vizletContainerView_->setBackgroundColor(platform::ui::Color::clear());
}

void ORVOVizletListViewTableViewCell::setupView() {
    updateCellSeparatorHeight(ORVOVizletListViewTableViewCellSeparatorHeight);
    leadingConstraint()->setConstant(ORVOVizletListViewTableViewCellLeftPadding);
}

void ORVOOffersTableViewCell::setupView() {
    updateCellSeparatorHeight(ORVOOffersTableViewCellSeparatorHeight);
    leadingConstraint()->setConstant(ORVOOffersTableViewCellLeftPadding);
}

std::shared_ptr<ORVOVizletCollectionViewCell> ORVOVizletCollectionViewCell::create(const platform::ui::Rect& frame) {
    auto cell = std::make_shared<ORVOVizletCollectionViewCell>(std::string(), frame);
    cell->setBackgroundColor(platform::ui::Color::clear());
    cell->contentView()->setBackgroundColor(platform::ui::Color::clear());
    // Cells are made at a zero frame and sized by the collection afterwards;
    // the content view follows at once, so the Vizlet pinned into it is
    // never held to a stale size.
    cell->contentView()->setAutoresizingMask(platform::ui::FlexibleWidth | platform::ui::FlexibleHeight);
    return cell;
}

void ORVOVizletCollectionViewCell::updateVizlet(ORVONestedVizletPtr vizlet) {
    swapCollectionVizlet(vizlet_, std::move(vizlet), *contentView());
}

void ORVOVizletCollectionReusableView::updateVizlet(ORVONestedVizletPtr vizlet) {
    swapCollectionVizlet(vizlet_, std::move(vizlet), *this);
}
