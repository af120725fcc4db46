/*
 * Adapts a live Vizlet to the nested-Vizlet interface that list, grid and tour views work with, by
 * wrapping one ORVOVizlet and forwarding calls to it. Data and the actions receiver travel down
 * through the wrapper, while data-change notices travel up through its weak delegate. The
 * registration function installs the factory that produces these wrappers.
 */
#include "vizlets/live/ORVONestedLiveVizlet.h"

#include "vizlets/render/ORVOVizletCollectionView.h"
#include "vizlets/render/ORVOVizletListView.h"
#include "vizlets/render/ORVOVizletTour.h"

std::shared_ptr<ORVONestedLiveVizlet> ORVONestedLiveVizlet::make(const ORVONestedVizletArguments& arguments) {
    // No default template ID is passed, and the null injected value is stored as an empty
    // dictionary. A missing template ID becomes an empty string.
    auto vizlet = ORVOVizlet::initWithTemplateIDDefaultTemplateID(
        arguments.templateID.value_or(""), platform::Value(), arguments.vizletData, std::nullopt,
        arguments.presentingViewController.lock(), arguments.readingMOC, arguments.authManager,
        arguments.vantorUserStore, arguments.shouldConfigureData);
    if (!vizlet) return nullptr;
    return std::make_shared<ORVONestedLiveVizlet>(std::move(vizlet));
}

std::shared_ptr<platform::ui::View> ORVONestedLiveVizlet::view() const { return vizlet_ ? vizlet_->view() : nullptr; }

void ORVONestedLiveVizlet::setNestedVizletDelegate(std::weak_ptr<ORVONestedVizletDelegate> delegate) {
    nestedDelegate_ = std::move(delegate);
    // Needs a shared_ptr owner, because shared_from_this() throws without one. Before this call
    // the live Vizlet has no delegate, so its data changes are not reported upwards.
    if (vizlet_) vizlet_->setDelegate(std::weak_ptr<ORVOVizletDelegate>(shared_from_this()));
}

void ORVONestedLiveVizlet::setActionsReceiver(std::weak_ptr<ORVOVizletActionsReceiver> receiver) {
    if (vizlet_) vizlet_->setActionsReceiver(std::move(receiver));
}

void ORVONestedLiveVizlet::updateVizletData(const std::shared_ptr<ORVOVizletData>& data, bool refresh) {
    if (vizlet_) vizlet_->updateVizletDataAndRefresh(data, refresh);
}

std::optional<std::string> ORVONestedLiveVizlet::currentState() const {
    return vizlet_ ? vizlet_->currentState() : std::nullopt;
}

void ORVONestedLiveVizlet::vizletDidUpdateData(ORVOVizlet&) {
    if (auto delegate = nestedDelegate_.lock()) delegate->vizletDidUpdateData(*this);
}

void ORVOVizletRegisterNestedVizlets() {
    ORVONestedVizletFactory::setShared([](const ORVONestedVizletArguments& arguments) -> ORVONestedVizletPtr {
        return ORVONestedLiveVizlet::make(arguments);
    });
    ORVOVizletListView::registerWithViewBuilder();
    ORVOVizletCollectionView::registerWithViewBuilder();
    ORVOVizletTourView::registerWithViewBuilder();
}
