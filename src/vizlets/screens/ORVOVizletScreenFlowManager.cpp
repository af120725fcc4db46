/*
 * Turns a URL's query into a Vizlet screen and presents it over the top view controller. The
 * parameters are parsed into a screen model, the model and the stored dependencies fill a builder,
 * and the built controller is wrapped in a navigation controller with a custom presentation.
 * start() queues this work on the main queue, while startViewController() can be called by itself
 * to get the controller without presenting it.
 */
#include "vizlets/screens/ORVOVizletScreenFlowManager.h"

#include "foundation/URLAdditions.h"
#include "foundation/WDXLog.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "ui/navigation/ORVOCustomPresentationAnimationDelegate.h"
#include "ui/navigation/ORVONavigationController.h"
#include "ui/navigation/ViewControllerAdditions.h"
#include "vizlets/data/ORVOTemplateResolver.h"
#include "vizlets/data/ORVOVizletAction.h"
#include "vizlets/screens/ORVOVizletScreenViewController.h"
#include "vizlets/screens/detail/TopController.h"

using namespace platform::ui;

std::shared_ptr<ORVOVizletScreenFlowManager> ORVOVizletScreenFlowManager::initWithURL(
    platform::Url URL, std::weak_ptr<ORVOVizletAuthManager> authManager,
    std::shared_ptr<ORVOVantorUserStore> vantorUserStore, platform::ManagedObjectContextPtr readingMOC) {
    auto flow = std::make_shared<ORVOVizletScreenFlowManager>();
    flow->URL_ = std::move(URL);
    flow->authManager_ = std::move(authManager);
    flow->vantorUserStore_ = std::move(vantorUserStore);
    flow->readingMOC_ = std::move(readingMOC);
    return flow;
}

ORVOVizletScreenFlowManager::~ORVOVizletScreenFlowManager() { WDXLogInfo("Deallocated"); }

std::shared_ptr<ViewController> ORVOVizletScreenFlowManager::startViewController() {
    platform::Value params = platform::Value(orvo_simpleQueryParams(URL_));
    auto type = params.asDictionary() ? params.asDictionary()->find("type") : nullptr;
    // With type=jsonString the plain parameters are replaced by those read from the serialized
    // URL. The type pointer was found inside the old params, so do not read it after this line.
    if (type && type->asString() && *type->asString() == "jsonString") params = queryParamsFromSerialzedURL(URL_);
    auto screen = orvo_modelFromJSONDictionary<ORVOVizletScreen>(params);
    // Parameters that give no model lead to an empty screen, so the code below needs no null check
    // on it; config can still be null and is tested at each use.
    if (!screen) screen = std::make_shared<ORVOVizletScreen>();
    auto config = screen->config;

    ORVOVizletScreenBuilder builder;
    // Without a shared resolver the builder keeps its own initial templateID.
    if (auto resolver = ORVOTemplateResolver::sharedResolver())
        builder.templateID = resolver->templateIDFromTemplateGroup(screen->templateID);
    builder.dictionaryObject = screen->templateData;
    builder.backgroundOpacity = config && config->backgroundOpacity ? float(*config->backgroundOpacity) : 1.0;
    builder.showBack = config ? config->showBack : false;
    builder.showNavigationBar = config ? config->showNavigationBar : false;
    builder.presentationAnimationStyle = config ? unsigned(config->presentationAnimationStyle) : 0;
    builder.title = screen->title.value_or("");
    builder.reloadOnAppear = screen->reloadOnAppear;
    builder.templateAt = unsigned(screen->templateAt);
    builder.source = screen->source.value_or("");
    builder.authManager = authManager_;
    builder.readingMOC = readingMOC_;
    builder.vantorUserStore = vantorUserStore_;

    auto navigation = ORVONavigationController::make(builder.build());
    navigation->setModalPresentationStyle(ModalPresentationStyle::Custom);
    navigation->setModalTransitionStyle(ModalTransitionStyle::CoverVertical);
    // The fallback differs from the builder's: with no configured opacity the screen gets 1.0 and
    // the animation delegate 0.0. A configured 0.5 goes to both.
    double delegateOpacity = config && config->backgroundOpacity ? float(*config->backgroundOpacity) : 0.0;
    navigation->setTransitioningDelegateProperty(std::make_shared<ORVOCustomPresentationAnimationDelegate>(
        delegateOpacity, config ? unsigned(config->presentationAnimationStyle) : 0));
    return navigation;
}

void ORVOVizletScreenFlowManager::start() {
    // Being queued does not keep the manager alive: if its last owner lets go before the block
    // runs, nothing is presented.
    std::weak_ptr<ORVOBaseFlowManager> weak = weak_from_this();
    platform::Queue::main()->async([weak] {
        auto self = std::static_pointer_cast<ORVOVizletScreenFlowManager>(weak.lock());
        if (!self) return;
        // Looked up when the block runs, not when start() is called, so it reflects the
        // controllers on screen by then. With none, the screen is not even built.
        auto top = vizlets::detail::topPresentViewController();
        if (!top) return;
        presentViewControllerAndDismissAnyVCIfPresent(top, self->startViewController(), true);
    });
}
