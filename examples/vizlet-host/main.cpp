// vizlet-host: the set-up a host makes to show Vizlets (docs/HOST.md,
// "Showing a Vizlet and a Vizlet screen"): templates stored as collection
// items, the template resolver, the one registration call, the screen's
// layout resource, then a Vizlet whose list element shows one row Vizlet per
// offer. A row's "Open" button is a tap whose action opens a Vizlet screen;
// the host's delegate sees every tap first. Runs until the window closes.
// Usage: vizlet-host BUNDLE DATA   (BUNDLE holds underscore-min.js)
#include <cstdio>
#include <filesystem>

#include "collections/sync/ORVOCollectionItem.h"
#include "collections/sync/ORVOCollectionsRecords.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/ObjectStore.h"
#include "platform/ui/LayoutResources.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/window/WindowHost.h"
#include "ui/additions/ViewConstraints.h"
#include "vizlets/data/ORVOTemplateResolver.h"
#include "vizlets/data/ORVOVizletTemplateStore.h"
#include "vizlets/live/ORVOVizlet.h"
#include "vizlets/screens/ORVOVizletRegistration.h"
#include "vizlets/screens/ORVOVizletScreenViewController.h"

using namespace platform::ui;

namespace {

// The page: one list element filling it, its rows made from the injected "offers".
const char* kPage =
    R"({"container":{"type":"composite","id":"page"},"elements":[{"type":"list","id":"offers",)"
    R"("layout":{"alignParentTop":true,"alignParentBottom":true,"alignParentLeft":true,"alignParentRight":true}}]})";
const char* kPageData =
    R"({"version":"v2","defaultState":"a","states":{"a":{"offers":{"listItems":[<% _.each(obj.offers, function(o, i) { %>)"
    R"(<%= i ? "," : "" %>{"templateID":"offer_row","templateData":{"title":{"label":"<%- o %>"},"open":{"label":"Open",)"
    R"("actions":[{"type":"tap","screen":{"templateID":"card","title":"<%- o %>","templateData":{"name":"<%- o %>"},)"
    R"("config":{"navigationType":"push","showBack":true}}}]}}}<% }); %>]}}}})";
// A row: a title and a green "Open" button on a blue band 64 points tall.
const char* kRow =
    R"({"container":{"type":"composite","id":"row","layout":{"height":64},"style":{"backgroundColor":"#3366CC"}},)"
    R"("elements":[{"type":"text","id":"title","layout":{"alignParentLeft":true,"marginLeft":16,"centerVertical":true},)"
    R"("style":{"textColor":"#FFFFFF","textSize":16}},{"type":"button","id":"open","layout":{"alignParentRight":true,)"
    R"("marginRight":16,"centerVertical":true,"width":80,"height":40},"style":{"backgroundColor":"#00B898","textColor":"#FFFFFF"}}]})";
// The screen: the offer's name on a green card. The screen stretches a
// Vizlet shorter than itself over its safe area, so the card's container
// leaves its height to the screen (a fixed one would conflict).
const char* kScreen =
    R"({"container":{"type":"composite","id":"card","style":{"backgroundColor":"#00B898"}},)"
    R"("elements":[{"type":"text","id":"name","layout":{"centerVertical":true,"centerHorizontal":true},)"
    R"("style":{"textColor":"#FFFFFF","textSize":24}}]})";
const char* kScreenData = R"({"version":"v2","defaultState":"a","states":{"a":{"name":{"label":"<%- obj.name %>"}}}})";

void storeTemplate(const platform::ManagedObjectContextPtr& moc, ORVOVantorUserStore& users, const std::string& id,
                   const char* presentation, const char* dataTemplate) {
    platform::Dictionary item{{"templateID", platform::Value(id)}, {"presentation", platform::Value(presentation)}};
    if (dataTemplate) item.set("dataTemplate", platform::Value(dataTemplate));
    moc->performAndWait([&] {
        ORVOStringCollectionItem wire;
        wire.itemID = id;
        wire.updatedAt = "1";
        ORVOCollectionItem::createOrUpdateCollectionID(ORVOTemplateCollectionIDV2, wire, platform::Value(item),
                                                       std::nullopt, false, moc, nullptr);
        moc->save();
    });
    addTemplateID(users, id, ORVOTemplateCollectionIDV2);
}

// The host's part in the Vizlet's actions: it sees every tap first.
struct TapLog : ORVOVizletDelegate {
    bool vizletHandleAction(ORVOVizlet&, const ORVOVizletActionPtr& action) override {
        std::printf("tap: %s\n", action && action->screen ? "screen action" : "other action");
        std::fflush(stdout);
        return false;  // the Vizlet goes on and opens the screen
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vizlet-host BUNDLE DATA\n");
        return 64;
    }
    platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(argv[1]));
    platform::AppFolders::setRoot(argv[2]);
    ORVOVizletRegisterElementKindsAndScreens();

    platform::ManagedObjectModel model;
    model.addEntity(ORVOCollectionItem::collectionItemClass()->entityDescription());
    auto store = platform::ObjectStore::open((std::filesystem::path(argv[2]) / "store.sqlite").string(), model);
    if (!store) return 73;
    auto moc = platform::ManagedObjectContext::create(platform::ConcurrencyType::PrivateQueue, store);
    auto users = std::make_shared<ORVOVantorUserStore>();
    storeTemplate(moc, *users, "offer_page", kPage, kPageData);
    storeTemplate(moc, *users, "offer_row", kRow, nullptr);
    storeTemplate(moc, *users, "card_EN_UIVIEW", kScreen, kScreenData);  // the screen's template group "card"
    ORVOTemplateResolver::setupSharedResolverWithMainMOC(moc, users);
    // The screen's layout resource: its root view.
    LayoutResources::shared().registerLayout(ORVOVizletScreenViewController::kLayoutName, [](LayoutBuildContext&) {
        return std::vector<std::shared_ptr<View>>{View::make()};
    });

    auto window = Window::make(Rect(0, 0, 375, 667));
    window->setBackgroundColor(Color::white(1));
    auto home = std::make_shared<ViewController>();
    window->setRootController(home);
    window->makeKeyAndVisible();
    platform::Value offers(
        platform::Array{platform::Value("Coffee"), platform::Value("Cinema"), platform::Value("Books")});
    auto page = ORVOVizlet::initWithTemplateIDDefaultTemplateID(
        "offer_page", platform::Value(platform::Dictionary{{"offers", offers}}), nullptr, std::nullopt, home, moc, {},
        users, true);
    auto log = std::make_shared<TapLog>();
    if (!page || !page->view()) return 70;
    page->setDelegate(log);
    orvo_addSameSizedSubView(*home->view(), page->view());  // sized by auto-layout

    platform::ErrorPtr error;
    auto host = WindowHost::open(window, "vizlet host", &error);
    if (!host) {
        std::fprintf(stderr, "%s\n", error ? error->description().c_str() : "no window");
        return 69;
    }
    std::printf("shown\n");
    std::fflush(stdout);
    host->run();
    return 0;
}
