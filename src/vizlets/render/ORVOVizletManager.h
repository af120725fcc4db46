// ORVOVizletManager: the view builder. It turns a Vizlet template into a
// container view (ORVOVizletView) with one element view per element, laid
// out with constraints read from each element's layout, and configures the
// views with element data keyed by item ID. It also answers whether a
// Vizlet data can be rendered and prefetches its images. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "collections/state/ORVOVantorUserStore.h"
#include "platform/storage/ManagedObjectContext.h"
#include "platform/ui/View.h"
#include "platform/ui/layout/LayoutConstraint.h"
#include "vizlets/data/ORVOVizletData.h"
#include "vizlets/data/ORVOVizletMessage.h"
#include "vizlets/data/ORVOVizletTemplateWrapper.h"
#include "vizlets/render/ORVOVizletElementView.h"
#include "vizlets/render/ORVOVizletView.h"

CARDSERVICES_API_BEGIN

// The identifier of a visibility wrapper's height constraint.
extern const char* const VisibilityContainerHeightConstraintIdentifier;

class ORVOVizletManager : public std::enable_shared_from_this<ORVOVizletManager>,
                          public ORVOVizletRenderabilityChecking {
public:
    using ElementMap = ORVOVizletData::ElementMap;
    using ElementMapPtr = std::shared_ptr<const ElementMap>;
    // Makes the view of a "list" (grid or list) or "tour" element, which
    // live with their own views; registered by those views' code.
    using CollaboratorViewFactory = std::function<std::shared_ptr<platform::ui::View>(
        const std::shared_ptr<ORVOVizletManager>& manager, const ORVOVizletElementPtr& element)>;
    enum class CollaboratorKind { List, Grid, Tour };
    static void registerCollaboratorViewFactory(CollaboratorKind kind, CollaboratorViewFactory factory);

    // Composite elements nest templates at most this deep; deeper ones
    // become plain views. A composite naming a template that is being built
    // around it (a template holding itself, directly or through others) is
    // refused the same way.
    static constexpr int kMaxCompositeDepth = 8;
    // A template holding more elements than this is not built. The largest
    // layouts in use hold a few hundred elements.
    static constexpr std::size_t kMaxTemplateElements = 5000;
    // One build (a template with every template nested in it) makes at most
    // this many views; the elements beyond are left out.
    static constexpr std::size_t kMaxVizletViews = 10000;

    static std::shared_ptr<ORVOVizletManager> initWithReadingMOC(platform::ManagedObjectContextPtr readingMOC,
                                                                 std::shared_ptr<ORVOVantorUserStore> vantorUserStore,
                                                                 std::weak_ptr<ORVOVizletAuthManager> authManager);
    const platform::ManagedObjectContextPtr& readingMOC() const { return readingMOC_; }
    const std::shared_ptr<ORVOVantorUserStore>& vantorUserStore() const { return vantorUserStore_; }
    std::shared_ptr<ORVOVizletAuthManager> authManager() const { return authManager_.lock(); }

    // ---- building
    std::shared_ptr<ORVOVizletView> createViewForTemplateID(const std::string& templateID);
    std::shared_ptr<ORVOVizletView> createViewForTemplate(const ORVOVizletTemplatePtr& vizletTemplate,
                                                          const std::optional<std::string>& templateID);
    std::shared_ptr<ORVOVizletView> createViewForTemplateJSON(const platform::Value& templateJSON);
    std::shared_ptr<ORVOVizletView> createViewAndConfigureWithVizletData(const std::shared_ptr<ORVOVizletData>& data);
    std::shared_ptr<ORVOVizletView> createViewForTemplateJSON(const platform::Value& templateJSON,
                                                              const platform::Value& dataJSON);
    static ElementMapPtr parseElementsInsideTemplateData(const platform::Value& dataJSON);
    std::shared_ptr<platform::ui::View> createViewForVizletElement(const ORVOVizletElementPtr& element);
    static void applyBaseStylingOnView(platform::ui::View& view, const ORVOVizletElementStylePtr& style);
    static void applyAbsoluteConstraintsOnView(platform::ui::View& view, const ORVOVizletElementLayoutPtr& layout);

    // ---- configuring
    void configureVizletView(const std::shared_ptr<ORVOVizletView>& view, const ElementMapPtr& data);
    void configureVizletView(const std::shared_ptr<ORVOVizletView>& view, const std::shared_ptr<ORVOVizletData>& data);
    void configureVizletView(const std::shared_ptr<ORVOVizletView>& view, const std::shared_ptr<ORVOVizletData>& data,
                             const std::shared_ptr<ORVOVizletActionsReceiver>& receiver);
    void configureVizletViewWithParsedElementsData(const std::shared_ptr<ORVOVizletView>& view,
                                                   const ElementMapPtr& data,
                                                   const std::shared_ptr<ORVOVizletActionsReceiver>& receiver);
    static void setupTapGestureOnElementView(platform::ui::View& view,
                                             const std::shared_ptr<ORVOVizletActionsReceiver>& receiver,
                                             const ORVOVizletElementDataPtr& data);

    // ---- renderability and prefetch
    bool canCreateViewForData(const std::shared_ptr<ORVOVizletData>& data);
    bool canCreateViewForData(const std::shared_ptr<ORVOVizletData>& data, const ORVOVizletTemplatePtr& vizletTemplate);
    bool canCreateViewForData(const std::shared_ptr<ORVOVizletData>& data, const ORVOVizletTemplatePtr& vizletTemplate,
                              const platform::ManagedObjectContextPtr& MOC) override;
    // The stored messages' template check finds templates through this store's index.
    // The completion is called exactly once.
    void canCreateViewForData(const std::shared_ptr<ORVOVizletData>& data, std::function<void(bool)> completion);
    void canCreateViewForData(const std::shared_ptr<ORVOVizletData>& data, const ORVOVizletTemplatePtr& vizletTemplate,
                              std::function<void(bool)> completion);
    // Completes once every fetch it started has answered or failed.
    void prepareViewForVizletData(const std::shared_ptr<ORVOVizletData>& data, std::function<void(bool)> completion);

    // The tag of the views made for an item ID.
    static long tagForItemID(const std::string& itemID);

private:
    // The image, GIF, vector-animation, video, segment and swipe views.
    std::shared_ptr<platform::ui::View> createMediaOrControlView(const ORVOVizletElementPtr& element);
    ORVOVizletTemplatePtr templateForID(const std::string& templateID, const platform::ManagedObjectContextPtr& MOC);
    platform::ManagedObjectContextPtr readingMOC_;
    std::shared_ptr<ORVOVantorUserStore> vantorUserStore_;
    std::weak_ptr<ORVOVizletAuthManager> authManager_;
    int compositeDepth_ = 0;
    // The templates being built, outermost first, and the views the current
    // outermost build has made.
    std::vector<std::string> buildingTemplateIDs_;
    std::size_t viewsBuilt_ = 0;
    bool viewLimitReported_ = false;
};

CARDSERVICES_API_END
