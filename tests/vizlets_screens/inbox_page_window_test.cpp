// The example host's inbox page in the GTK window host under a private Xvfb:
// messages synced from the Node Door test server into the object store,
// cards in the carousel above a message list of live Vizlets, the list
// scrolled once by a real wheel turn through XTEST.
#include <gtest/gtest.h>

#include "InboxScreen.h"
#include "collections/sync/ORVOCollectionSyncConstants.h"
#include "collections/sync/ORVOGenericCollectionManager.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/window/WindowHost.h"
#include "support/CollectionSyncFixture.h"
#include "support/CollectionsServerSupport.h"
#include "support/PictureChecks.h"
#include "support/ScreensTestSupport.h"
#include "support/VizletTestSupport.h"
#include "vizlets/data/ORVOTemplateResolver.h"
#include "vizlets/data/ORVOVizletMessage.h"

// Last: Xlib's macros (None, True, KeyPress...) must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "support/LeakSuppressions.h"
#include "ui_toolkit/support/XServerInput.h"

CS_LEAK_SUPPRESSIONS_FOR_SYSTEM_LIBRARIES();

using namespace platform::ui;

namespace {

// Item i of a collection: a Vizlet message of the template group `group`
// whose "title" says `label` i, in the order of i.
std::string change(int i, const std::string& group, const std::string& label) {
    const std::string n = std::to_string(i);
    return R"({"itemID":")" + group + "-" + n + R"(","data":{"id":")" + group + n +
           R"(","attributes":{"messageType":"vizlet","templateID":")" + group +
           R"("},"payloads":{"payload1":{"templateData":{"title":{"label":")" + label + " " + n +
           R"("}},"dataAttributes":{"sortOrder":)" + n + "}}}}}";
}

std::string changes(int count, const std::string& group, const std::string& label) {
    std::string out = "[";
    for (int i = 1; i <= count; ++i) out += (i > 1 ? "," : "") + change(i, group, label);
    return out + "]";
}

Rect inWindow(const std::shared_ptr<View>& view, const Rect& r) { return view->convertRectTo(r, nullptr); }

using InboxPageWindow = ui_test::XvfbTest;

TEST_F(InboxPageWindow, SyncedMessagesUnderACarouselScrollOnceByARealWheelTurn) {
    screenstest::usePhoneScreenAndTestBundle();
    synctest::SyncFixture::Options options;
    options.extraEntities.push_back(VizletAppDataClass::shared()->entityDescription());
    synctest::SyncFixture f(std::move(options));
    ORVOTemplateResolver::setupSharedResolverWithMainMOC(f.backgroundMOC, f.userStore);
    // Blue (#3366CC) rows 64 points tall and cards 120 points tall.
    screenstest::storeScreenTemplate(f, "offer", 64);
    screenstest::storeScreenTemplate(f, "card", 120);

    collectionstest::CollectionsServer door;
    ASSERT_TRUE(door.start());
    door.control.change("inbox", changes(30, "offer", "Offer"), false);
    door.control.change("offers", changes(3, "card", "Card"), false);
    auto manager = ORVOGenericCollectionManager::create(door.client, f.userStore, f.backgroundMOC, false);
    synctest::NotificationRecorder completed{ORVOCollectionFetchCompletionNotification};
    for (const char* collection : {"inbox", "offers"})
        manager->addCollectionID(collection, true, VizletAppDataClass::shared(), &ORVOGenericMessagePayload::schema(),
                                 nullptr);
    f.userStore->setAppConfig(std::make_shared<ORVOAppConfig>());
    ASSERT_TRUE(collectionstest::waitFor([&] { return completed.count() >= 2; }));
    f.drain(manager);

    auto reading = platform::ManagedObjectContext::create(platform::ConcurrencyType::MainQueue, f.store);
    auto page = theme_example::InboxPage::build(reading, f.userStore);
    ASSERT_EQ(page->list->numberOfRowsInSection(0), 30u);
    ASSERT_EQ(page->carousel->numberOfItemsInSection(0), 3u);
    const std::string title = "inbox page window test";
    platform::ErrorPtr error;
    auto host = WindowHost::open(page->window, title, &error);
    ASSERT_TRUE(host) << (error ? error->description() : "");
    ASSERT_TRUE(host->runUntil([&] { return host->isDrawn(); }, 20));
    controls_test::ServerWindow xserver(server.display());
    CS_FIND_SERVER_WINDOW(xserver, *host, title);

    const Rect list = inWindow(page->list, page->list->bounds());
    EXPECT_GT(list.origin.y, 120);  // below the cards
    auto shot = host->screenshot(&error);
    ASSERT_TRUE(shot) << (error ? error->description() : "");
    auto card = page->carousel->cellForItemAtIndexPath({0, 0});
    ASSERT_TRUE(card);
    const Rect first = inWindow(card, card->bounds());
    EXPECT_EQ(screenstest::rgbOf(shot->pixelAt(int(first.origin.x + first.size.width - 10), int(first.origin.y + 60))),
              0x3366CCu);

    // One notch down over the list.
    xserver.wheel(list.origin.x + list.size.width / 2, list.origin.y + list.size.height / 2, 1);
    ASSERT_TRUE(host->runUntil([&] { return page->list->contentOffset().y > 0; }, 10));
    host->runUntil(nullptr, 0.5);  // the turn's movement settles
    const double offset = page->list->contentOffset().y;
    EXPECT_GT(offset, 0);
    EXPECT_DOUBLE_EQ(page->carousel->contentOffset().y, 0);
    shot = host->screenshot(&error);
    ASSERT_TRUE(shot) << (error ? error->description() : "");
    // The drawn rows follow the offset: the row now at the list's middle is
    // blue in its Vizlet and not at the white gap below it.
    const double y = list.origin.y + list.size.height / 2;
    auto path = page->list->indexPathForRowAtPoint(Point(100, y - list.origin.y + offset));
    ASSERT_TRUE(path);
    auto cell = page->list->cellForRowAtIndexPath(*path);
    ASSERT_TRUE(cell);
    const Rect row = inWindow(page->list, page->list->rectForRowAtIndexPath(*path));
    EXPECT_EQ(screenstest::rgbOf(shot->pixelAt(300, int(row.origin.y + row.size.height / 2))), 0x3366CCu);
    EXPECT_NE(screenstest::rgbOf(shot->pixelAt(300, int(row.origin.y + row.size.height) - 1)), 0x3366CCu);

    page.reset();
    host.reset();
    manager.reset();
    door.client.reset();
    f.backgroundMOC->performAndWait([] {});
    door.stop();
    ORVOTemplateResolver::reset();
    platform::MainLoop::main()->runUntilIdle();
    Application::shared().reset();
}

}  // namespace
