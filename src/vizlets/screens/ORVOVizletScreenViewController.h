// Vizlet screens: a full-screen controller showing one Vizlet, built on the
// device (a client screen: a template and injected data) or prepared by the
// server as a stored collection item (a server screen). The builder holds a
// screen's settings with their defaults and makes the controller. The
// controller lays the Vizlet out between the margins of the safe area, or
// in a vertical scroll view when, filled with its data, it is taller than
// the space between those margins, and again whenever the Vizlet's data or
// state changes (content that outgrows the space scrolls, content that fits
// again is stretched); adds a back button; reloads on appearing when asked;
// lets its delegate take part in actions and its data source in the
// injected data; closes on the internal action "dismiss"; and covers itself
// with a dark blur while the screen is captured when its template is on the
// app configuration's restricted list.
//
// The controller loads the layout resource named "ORVOVizletScreenViewController"
// (the host's; only its root view is used). Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "collections/state/ORVOVantorUserStore.h"
#include "foundation/ORVOModel.h"
#include "platform/core/Value.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/storage/ManagedObjectContext.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/controls/BlurView.h"
#include "platform/ui/layout/LayoutConstraint.h"
#include "vizlets/data/ORVOVizletData.h"
#include "vizlets/live/ORVOVizlet.h"

CARDSERVICES_API_BEGIN

class ORVOVizletScreenViewController;

class ORVOVizletScreenViewControllerDelegate {
public:
    virtual ~ORVOVizletScreenViewControllerDelegate() = default;
    // Optional: answers false when not implemented; the screen then leaves
    // by itself.
    virtual bool vizletScreenViewControllerDidPressBackButton(ORVOVizletScreenViewController& screen) {
        (void)screen;
        return false;
    }
    // Optional: true when the host handled the action (the default does not).
    virtual bool vizletScreenViewControllerHandleAction(ORVOVizletScreenViewController& screen,
                                                        const ORVOVizletActionPtr& action) {
        (void)screen;
        (void)action;
        return false;
    }
};

class ORVOVizletScreenViewControllerDataSource {
public:
    virtual ~ORVOVizletScreenViewControllerDataSource() = default;
    // Optional: injected data merged over the screen's own (nullopt: not answered).
    virtual std::optional<platform::Value> injectedDataForVizletScreenViewController(
        ORVOVizletScreenViewController& screen) {
        (void)screen;
        return std::nullopt;
    }
};

class ORVOVizletScreenBuilder {
public:
    std::optional<std::string> templateID;
    std::shared_ptr<ORVOModel> modelObject;  // wins over dictionaryObject
    platform::Value dictionaryObject;
    ORVOVizletDataPtr vizletData;
    double backgroundOpacity = 1.0;
    bool showBack = true;
    bool showNavigationBar = true;
    std::string title;
    bool reloadOnAppear = false;
    platform::ui::EdgeInsets viewMargins;
    std::weak_ptr<ORVOVizletAuthManager> authManager;
    platform::ManagedObjectContextPtr readingMOC;
    unsigned presentationAnimationStyle = 0;  // 0 none, 1 dim background
    unsigned templateAt = 0;                  // 0 client, 1 server
    std::string source;                       // collection ID of server screen data
    std::shared_ptr<ORVOVantorUserStore> vantorUserStore;

    // Style 1 forces the background opacity to 0; then a new controller.
    std::shared_ptr<ORVOVizletScreenViewController> build();
};

class ORVOVizletScreenViewController : public platform::ui::ViewController, public ORVOVizletDelegate {
public:
    static constexpr const char* kLayoutName = "ORVOVizletScreenViewController";

    static std::shared_ptr<ORVOVizletScreenViewController> initWithBuilder(const ORVOVizletScreenBuilder& builder);
    explicit ORVOVizletScreenViewController(const ORVOVizletScreenBuilder& builder);
    ~ORVOVizletScreenViewController() override;

    // Replaces the injected data in use and reloads.
    void reloadViewWithInjectedData(const platform::Value& injectedData);
    // A new Vizlet in place of the one shown.
    void reloadView();
    void refreshThemedProperties();
    // Blurs the screen while it is captured and its template is restricted.
    void checkAndBlockScreenCapture();
    void addObservers();
    void orvo_onBackButtonTapped();

    bool vizletHandleAction(ORVOVizlet& vizlet, const ORVOVizletActionPtr& action) override;
    // The Vizlet's data or state changed: it is measured and laid out again
    // on the next layout pass, once it shows what changed.
    void vizletDidUpdateData(ORVOVizlet& vizlet) override;

    // ---- settings copied from the builder
    const std::optional<std::string>& templateID() const { return templateID_; }
    const std::shared_ptr<ORVOModel>& modelObject() const { return modelObject_; }
    const platform::Value& dictionaryObject() const { return dictionaryObject_; }
    double backgroundOpacity() const { return backgroundOpacity_; }
    bool showBack() const { return showBack_; }
    bool showNavigationBar() const { return showNavigationBar_; }
    const std::string& titleString() const { return titleString_; }
    bool reloadOnAppear() const { return reloadOnAppear_; }
    const platform::ui::EdgeInsets& viewMargins() const { return viewMargins_; }
    const std::shared_ptr<ORVOVizletAuthManager>& authManager() const { return authManager_; }
    unsigned templateAt() const { return templateAt_; }
    const std::string& source() const { return source_; }
    const platform::ManagedObjectContextPtr& readingMOC() const { return readingMOC_; }
    void setReadingMOC(platform::ManagedObjectContextPtr moc) { readingMOC_ = std::move(moc); }
    const std::shared_ptr<ORVOVantorUserStore>& vantorUserStore() const { return vantorUserStore_; }
    void setVantorUserStore(std::shared_ptr<ORVOVantorUserStore> store) { vantorUserStore_ = std::move(store); }
    const ORVOVizletDataPtr& suppliedVizletData() const { return suppliedVizletData_; }
    void setSuppliedVizletData(ORVOVizletDataPtr data) { suppliedVizletData_ = std::move(data); }

    // ---- state
    const platform::Value& modelJSON() const { return modelJSON_; }
    const std::shared_ptr<platform::ui::ScrollView>& scrollView() const { return scrollView_; }
    const std::shared_ptr<ORVOVizlet>& vizlet() const { return vizlet_; }
    // The template ID the last load resolved (nullopt before a load).
    const std::optional<std::string>& resolvedTemplateID() const { return resolvedTemplateID_; }
    bool isFirstLoadDone() const { return isFirstLoadDone_; }
    std::shared_ptr<platform::ui::BlurView> blurView() const { return blurView_.lock(); }
    std::shared_ptr<ORVOVizletScreenViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ORVOVizletScreenViewControllerDelegate> d) { delegate_ = std::move(d); }
    std::shared_ptr<ORVOVizletScreenViewControllerDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(std::weak_ptr<ORVOVizletScreenViewControllerDataSource> d) { dataSource_ = std::move(d); }

    // Light content.
    platform::ui::StatusBarStyle preferredStatusBarStyle() const override {
        return platform::ui::StatusBarStyle::LightContent;
    }
    std::string typeName() const override { return "ORVOVizletScreenViewController"; }

protected:
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

private:
    // Whether the screen is captured and one of its template IDs is restricted.
    bool isCaptureRestricted() const;
    void loadServerData();
    void layoutVizletView(const std::shared_ptr<platform::ui::View>& vizletView);
    // Takes the Vizlet's view and the scroll view out of the screen's view.
    void removeVizletView();
    // Lays the shown Vizlet out again for the height it has now.
    void followVizletHeight();

    std::optional<std::string> templateID_;
    std::shared_ptr<ORVOModel> modelObject_;
    platform::Value dictionaryObject_;
    double backgroundOpacity_;
    bool showBack_;
    bool showNavigationBar_;
    std::string titleString_;
    bool reloadOnAppear_;
    platform::ui::EdgeInsets viewMargins_;
    std::shared_ptr<ORVOVizletAuthManager> authManager_;
    unsigned templateAt_;
    std::string source_;
    platform::ManagedObjectContextPtr readingMOC_;
    std::shared_ptr<ORVOVantorUserStore> vantorUserStore_;
    ORVOVizletDataPtr suppliedVizletData_;

    platform::Value modelJSON_;
    std::shared_ptr<platform::ui::ScrollView> scrollView_;
    std::shared_ptr<ORVOVizlet> vizlet_;
    // What places the shown Vizlet (or the scroll view holding it) in the
    // screen's view; dropped whenever it is placed anew.
    std::vector<std::shared_ptr<platform::ui::LayoutConstraint>> placement_;
    std::optional<std::string> resolvedTemplateID_;
    bool isFirstLoadDone_ = false;
    bool vizletNeedsMeasuring_ = false;
    std::weak_ptr<platform::ui::BlurView> blurView_;
    std::weak_ptr<ORVOVizletScreenViewControllerDelegate> delegate_;
    std::weak_ptr<ORVOVizletScreenViewControllerDataSource> dataSource_;
    platform::NotificationToken captureObserver_;
};

CARDSERVICES_API_END
