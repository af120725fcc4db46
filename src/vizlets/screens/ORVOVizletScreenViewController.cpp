#include "vizlets/screens/ORVOVizletScreenViewController.h"

#include <algorithm>

#include "foundation/DictionaryAdditions.h"
#include "foundation/URLAdditions.h"
#include "foundation/WDXLog.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/layout/LayoutConstraint.h"
#include "ui/additions/ViewConstraints.h"
#include "ui/additions/ViewDecorations.h"
#include "ui/navigation/ViewControllerAdditions.h"
#include "ui/theme/ThemedBackgrounds.h"
#include "vizlets/data/ORVOTemplateResolver.h"
#include "vizlets/data/ORVOVizletMessage.h"
#include "vizlets/live/ORVONestedLiveVizlet.h"
#include "vizlets/screens/ORVOVizletRegistration.h"

using namespace platform::ui;

namespace {

// The screens of "screen" actions, which the live Vizlets' action handler opens.
std::shared_ptr<ViewController> buildScreenForAction(const ORVOVizletScreenBuildRequest& request) {
    ORVOVizletScreenBuilder builder;
    builder.templateID = request.templateID;
    builder.dictionaryObject = request.dictionaryObject;
    builder.backgroundOpacity = request.backgroundOpacity;
    builder.showBack = request.showBack;
    builder.showNavigationBar = request.showNavigationBar;
    builder.title = request.title.value_or("");
    builder.readingMOC = request.components.readingMOC;
    builder.vantorUserStore = request.components.vantorUserStore;
    builder.authManager = request.components.authManager;
    return builder.build();
}

}  // namespace

void ORVOVizletRegisterElementKindsAndScreens() {
    ORVOVizletRegisterNestedVizlets();
    ORVOVizletViewActionHandler::registerScreenBuilder(&buildScreenForAction);
}

// ---- builder

std::shared_ptr<ORVOVizletScreenViewController> ORVOVizletScreenBuilder::build() {
    if (presentationAnimationStyle == 1) backgroundOpacity = 0;
    return ORVOVizletScreenViewController::initWithBuilder(*this);
}

// ---- controller

std::shared_ptr<ORVOVizletScreenViewController> ORVOVizletScreenViewController::initWithBuilder(
    const ORVOVizletScreenBuilder& builder) {
    return std::make_shared<ORVOVizletScreenViewController>(builder);
}

ORVOVizletScreenViewController::ORVOVizletScreenViewController(const ORVOVizletScreenBuilder& builder)
    : ViewController(kLayoutName),
      templateID_(builder.templateID),
      modelObject_(builder.modelObject),
      dictionaryObject_(builder.dictionaryObject),
      backgroundOpacity_(builder.backgroundOpacity),
      showBack_(builder.showBack),
      showNavigationBar_(builder.showNavigationBar),
      titleString_(builder.title),
      reloadOnAppear_(builder.reloadOnAppear),
      viewMargins_(builder.viewMargins),
      authManager_(builder.authManager.lock()),
      templateAt_(builder.templateAt),
      source_(builder.source),
      readingMOC_(builder.readingMOC),
      vantorUserStore_(builder.vantorUserStore),
      suppliedVizletData_(builder.vizletData),
      scrollView_(std::make_shared<ScrollView>()) {
    scrollView_->setShowsVerticalScrollIndicator(false);
}

ORVOVizletScreenViewController::~ORVOVizletScreenViewController() { captureObserver_.remove(); }

void ORVOVizletScreenViewController::viewDidLoad() {
    addObservers();
    if (showBack_) {
        std::weak_ptr<ORVOVizletScreenViewController> weak =
            std::static_pointer_cast<ORVOVizletScreenViewController>(shared_from_this());
        orvo_setLightNavigationBackButtonWithSelector(*this, [weak] {
            if (auto self = weak.lock()) self->orvo_onBackButtonTapped();
        });
    }
    setTitle(titleString_);
    if (modelObject_)
        modelJSON_ = modelObject_->orvo_JSONDictionary();
    else if (dictionaryObject_.isDictionary())
        modelJSON_ = dictionaryObject_;
    else
        modelJSON_ = platform::Value(platform::Dictionary());
}

void ORVOVizletScreenViewController::viewDidLayoutSubviews() {
    orvo_setThemeGradientBackgroundWithOpacity(*this, backgroundOpacity_);
    if (!isFirstLoadDone_) {
        isFirstLoadDone_ = true;
        reloadView();
    } else if (vizletNeedsMeasuring_) {
        followVizletHeight();
    }
}

void ORVOVizletScreenViewController::viewWillAppear(bool) {
    if (auto navigation = navigationController()) navigation->setNavigationBarHidden(!showNavigationBar_, true);
    if (isFirstLoadDone_ && reloadOnAppear_) reloadView();
}

void ORVOVizletScreenViewController::viewDidAppear(bool) { checkAndBlockScreenCapture(); }

void ORVOVizletScreenViewController::viewWillDisappear(bool) {
    if (auto blur = blurView_.lock()) blur->removeFromSuperview();
}

void ORVOVizletScreenViewController::orvo_onBackButtonTapped() {
    if (auto d = delegate(); d && d->vizletScreenViewControllerDidPressBackButton(*this)) return;
    if (auto presenting = presentingViewController()) presenting->dismissViewController(true);
}

void ORVOVizletScreenViewController::reloadViewWithInjectedData(const platform::Value& injectedData) {
    modelJSON_ = injectedData;
    reloadView();
}

void ORVOVizletScreenViewController::refreshThemedProperties() {
    if (auto navigation = navigationController()) orvo_configureNavigationBarAppearance(*navigation);
    orvo_setThemeGradientBackgroundForcefullyWithOpacity(*this, backgroundOpacity_);
}

void ORVOVizletScreenViewController::reloadView() {
    vizletNeedsMeasuring_ = false;
    refreshThemedProperties();
    removeVizletView();

    if (templateAt_ == 1) {
        loadServerData();
        if (!suppliedVizletData_) return;
    }
    if (!suppliedVizletData_) {
        platform::Value extra;
        if (auto source = dataSource())
            extra = source->injectedDataForVizletScreenViewController(*this).value_or(extra);
        if (!extra.isDictionary()) extra = platform::Value(platform::Dictionary());
        modelJSON_ = orvo_dictionaryByMergingDictionary(modelJSON_, extra);
    }

    std::optional<std::string> group = templateID_;
    if (!group && suppliedVizletData_) group = suppliedVizletData_->templateID();
    std::optional<std::string> resolved;
    if (auto resolver = ORVOTemplateResolver::sharedResolver()) resolved = resolver->templateIDFromTemplateGroup(group);
    resolvedTemplateID_ = resolved;

    auto self = std::static_pointer_cast<ORVOVizletScreenViewController>(shared_from_this());
    vizlet_ = ORVOVizlet::initWithTemplateIDDefaultTemplateID(resolved.value_or(""), modelJSON_, suppliedVizletData_,
                                                              std::nullopt, self, readingMOC_, authManager_,
                                                              vantorUserStore_, false);
    if (vizlet_) {
        vizlet_->setDelegate(std::static_pointer_cast<ORVOVizletDelegate>(self));
        // Filled with its data before it is measured: the height that decides
        // between stretching and scrolling is that of what will be shown.
        vizlet_->configureForCurrentData();
        if (auto vizletView = vizlet_->view()) layoutVizletView(vizletView);
    }
}

void ORVOVizletScreenViewController::removeVizletView() {
    // A view keeps the constraints that placed it when it leaves its
    // superview: they would hold it again once it is back.
    LayoutConstraint::deactivate(placement_);
    placement_.clear();
    if (vizlet_ && vizlet_->view()) vizlet_->view()->removeFromSuperview();
    scrollView_->removeFromSuperview();
}

void ORVOVizletScreenViewController::layoutVizletView(const std::shared_ptr<View>& vizletView) {
    auto root = view();
    auto guide = root->safeAreaLayoutGuide();
    // The space the screen has for its Vizlet: its own safe area less the
    // margins, wherever the host shows it (a window of any size, under bars
    // or not), not the device's screen.
    const Rect safeArea = guide->layoutFrame();
    const double width = std::max(0.0, root->bounds().size.width - viewMargins_.left - viewMargins_.right);
    const double space = safeArea.size.height - viewMargins_.top - viewMargins_.bottom;
    const double height = heightForContainerWidth(vizletView, width);
    std::shared_ptr<View> container;
    if (space > height) {
        container = vizletView;
        placement_ =
            orvo_addSubView(*root, vizletView, std::nullopt, viewMargins_.left, std::nullopt, viewMargins_.right);
    } else {
        container = scrollView_;
        placement_ =
            orvo_addSubView(*root, scrollView_, std::nullopt, viewMargins_.left, std::nullopt, viewMargins_.right);
        // The toolkit's scroll view takes its content size as set, not from
        // constraints: the Vizlet keeps its measured height, as wide as the
        // screen less the margins, and scrolls vertically only.
        vizletView->setTranslatesAutoresizingMaskIntoConstraints(true);
        vizletView->setFrame(Rect(0, 0, width, height));
        scrollView_->addSubview(vizletView);
        scrollView_->setContentSize(Size{width, height});
    }
    auto top = container->topAnchor().constraintEqualTo(guide->topAnchor(), viewMargins_.top);
    auto bottom = container->bottomAnchor().constraintEqualTo(guide->bottomAnchor(), -viewMargins_.bottom);
    LayoutConstraint::activate({top, bottom});
    placement_.push_back(std::move(top));
    placement_.push_back(std::move(bottom));
}

// The Vizlet tells of new data (a state change, a live update) before its
// view shows it: it is measured on the next layout pass, which comes after.
void ORVOVizletScreenViewController::vizletDidUpdateData(ORVOVizlet& vizlet) {
    if (&vizlet != vizlet_.get()) return;
    vizletNeedsMeasuring_ = true;
    view()->setNeedsLayout();
}

void ORVOVizletScreenViewController::followVizletHeight() {
    vizletNeedsMeasuring_ = false;
    auto vizletView = vizlet_ ? vizlet_->view() : nullptr;
    if (!vizletView || !vizletView->superview()) return;
    // Measuring takes the Vizlet out of its place, so it is laid out anew:
    // stretched or scrolling, whichever its height asks for now. Scrolled
    // content keeps its offset as far as the new content reaches; content
    // that starts to scroll starts at its top.
    const bool wasScrolling = vizletView->superview() == scrollView_;
    const Point offset = scrollView_->contentOffset();
    removeVizletView();
    layoutVizletView(vizletView);
    if (vizletView->superview() != scrollView_) return;
    auto root = view();
    root->layoutIfNeeded();  // the scroll view's bounds, which bound the offset
    const Point top = scrollView_->minimumContentOffset();
    const double bottom = scrollView_->maximumContentOffset().y;
    scrollView_->setContentOffset(Point{top.x, wasScrolling ? std::clamp(offset.y, top.y, bottom) : top.y});
}

// ---- capture blur

bool ORVOVizletScreenViewController::isCaptureRestricted() const {
    if (!Application::shared().isScreenCaptured() || !vantorUserStore_) return false;
    auto config = vantorUserStore_->appConfig();
    if (!config || !config->screenCaptureRestrictedTemplateIDs) return false;
    const auto& listed = *config->screenCaptureRestrictedTemplateIDs;
    auto isListed = [&](const std::optional<std::string>& id) {
        return id && std::find(listed.begin(), listed.end(), *id) != listed.end();
    };
    // The screen's template group, the template it resolved to, and the
    // template the server's screen data names.
    return isListed(templateID_) || isListed(resolvedTemplateID_) ||
           (suppliedVizletData_ && isListed(suppliedVizletData_->templateID()));
}

void ORVOVizletScreenViewController::checkAndBlockScreenCapture() {
    auto root = view();
    auto blur = blurView_.lock();
    if (!isCaptureRestricted()) {
        if (blur) blur->removeFromSuperview();
        return;
    }
    if (blur) {
        orvo_addSameSizedSubView(*root, blur);
        root->bringSubviewToFront(blur.get());
    } else {
        blur = orvo_addBlurView(*root, BlurView::Style::Dark);
    }
    blurView_ = blur;
}

void ORVOVizletScreenViewController::addObservers() {
    std::weak_ptr<ORVOVizletScreenViewController> weak =
        std::static_pointer_cast<ORVOVizletScreenViewController>(shared_from_this());
    captureObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        ScreenCapturedDidChangeNotification, nullptr, platform::Queue::main(), [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->checkAndBlockScreenCapture();
        });
}

// ---- actions

bool ORVOVizletScreenViewController::vizletHandleAction(ORVOVizlet&, const ORVOVizletActionPtr& action) {
    bool handled = false;
    if (auto d = delegate()) handled = d->vizletScreenViewControllerHandleAction(*this, action);
    if (handled) return true;
    if (!action || !action->isInternalAction()) return false;
    auto params = orvo_simpleQueryParams(*action->URL);
    auto id = params.find("id");
    if (id && id->asString() && *id->asString() == "dismiss") {
        if (auto presenting = presentingViewController()) presenting->dismissViewController(true);
    }
    return true;
}

// ---- server data

void ORVOVizletScreenViewController::loadServerData() {
    // The screen data is a stored VizletAppData item: collection `source`,
    // item ID the screen's template ID. Log lines name the item by its IDs,
    // never by what it holds.
    const std::string itemID = templateID_.value_or("");
    ORVOVizletMessagePtr item;
    if (readingMOC_) {
        auto MOC = readingMOC_;
        MOC->performAndWait(
            [&] { item = VizletAppDataClass::shared()->messageWithCollectionID(source_, itemID, MOC); });
    }
    if (item && item->isVizletData()) {
        suppliedVizletData_ = item->vizletData();
        if (!suppliedVizletData_)
            WDXLogError("Could not generate vizletData from item fetched from core data. Fetched item was: %@",
                        "collection " + item->collectionID().value_or("(null)") + " item " +
                            item->collectionItemID().value_or("(null)"));
        return;
    }
    WDXLogError("Item fetched from collection: %@ with item id: %@ is not a valid vizlet data.", source_,
                templateID_.value_or("(null)"));
}
