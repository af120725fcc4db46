/*
 * Stores the Vizlet templates that the alert and screen tests show, and builds the phone-sized
 * window they run in. Each store function fills a dictionary with a template ID, presentation JSON
 * and a data template, then passes it to vizlettest::storeTemplate under the v2 collection.
 * ScreensTest::SetUp makes the object store, then the window, then the event injector; tapElement
 * needs that window and injector, and TearDown releases them once pending work has had time to
 * run.
 */
#include "support/ScreensTestSupport.h"

#include "platform/core/JSON.h"
#include "platform/ui/Application.h"
#include "support/TemplateStoreSupport.h"
#include "support/VizletTestSupport.h"
#include "ui/theme/ThemeValueTransformers.h"
#include "vizlets/data/ORVOVizletMessage.h"
#include "vizlets/data/ORVOVizletTemplateStore.h"
#include "vizlets/screens/ORVOAlertProvider.h"

using namespace platform::ui;

namespace screenstest {

namespace {
// Both buttons are laid out whatever number a test injects. They are 40 tall and sit 12 points
// above the bottom of the 150-point card, so they cover 98 to 138 from its top.
const char* kAlertPresentation =
    R"({"container":{"type":"composite","id":"alert","layout":{"height":150},"style":{"backgroundColor":"#FFFFFF"}},"elements":[)"
    R"({"type":"text","id":"title","layout":{"alignParentTop":true,"marginTop":12,"alignParentLeft":true,"marginLeft":16,"alignParentRight":true,"marginRight":16},"style":{"textSize":16,"numberOfLines":1}},)"
    R"({"type":"text","id":"message","layout":{"below":"title","marginTop":8,"alignParentLeft":true,"marginLeft":16,"alignParentRight":true,"marginRight":16},"style":{"textSize":14,"numberOfLines":2}},)"
    R"({"type":"button","id":"b0","layout":{"width":120,"height":40,"alignParentBottom":true,"marginBottom":12,"alignParentLeft":true,"marginLeft":16},"style":{"backgroundColor":"#00B898","textColor":"#FFFFFF","textSize":14}},)"
    R"({"type":"button","id":"b1","layout":{"width":120,"height":40,"alignParentBottom":true,"marginBottom":12,"alignParentRight":true,"marginRight":16},"style":{"backgroundColor":"#DB4436","textColor":"#FFFFFF","textSize":14}}]})";

// Each pass of the loop writes its own leading comma, so an empty or absent button list still
// leaves valid JSON. The index makes the key: the first two buttons become b0 and b1, the only
// button elements in the alert presentation.
const char* kAlertDataTemplate =
    R"({"version":"v2","defaultState":"default","states":{"default":{)"
    R"("title":{"label":"<%= obj.title || '' %>"},"message":{"label":"<%= obj.message || '' %>"})"
    R"(<% _.each(obj.buttons || [], function(b, i) { %>,"b<%= i %>":{"label":"<%= b.title %>","actions":[{"type":"tap","url":"orvo://internalVizletAction?id=<%= b.buttonID %>"}]}<% }); %>)"
    R"(}}})";
}  // namespace

// The height enters the JSON as a whole number, cut off and not rounded: 200.9 would give 200. A
// screen cannot also stretch such a container without a constraint conflict.
void storeScreenTemplate(synctest::SyncFixture& f, const std::string& templateID, double height) {
    platform::Dictionary d;
    orvo_registerUIValueTransformers();
    d.set("templateID", platform::Value(templateID));
    d.set(
        "presentation",
        platform::Value(
            R"({"container":{"type":"composite","id":"root","layout":{"height":)" + std::to_string(int(height)) +
            R"(},"style":{"backgroundColor":"#3366CC"}},"elements":[{"type":"text","id":"title","layout":{"alignParentTop":true,"alignParentLeft":true}}]})"));
    d.set(
        "dataTemplate",
        platform::Value(std::string(
            R"({"version":"v2","defaultState":"default","states":{"default":{"title":{"label":"<%= obj.name || '' %>"}}}})")));
    vizlettest::storeTemplate(f, ORVOTemplateCollectionIDV2, templateID, platform::Value(std::move(d)));
}

void storeStretchingScreenTemplate(synctest::SyncFixture& f, const std::string& templateID) {
    platform::Dictionary d;
    orvo_registerUIValueTransformers();
    d.set("templateID", platform::Value(templateID));
    d.set("presentation",
          platform::Value(
              R"({"container":{"type":"composite","id":"root","style":{"backgroundColor":"#3366CC"}},"elements":[)"
              R"({"type":"text","id":"title","layout":{"alignParentTop":true,"alignParentLeft":true}}]})"));
    d.set(
        "dataTemplate",
        platform::Value(std::string(
            R"({"version":"v2","defaultState":"default","states":{"default":{"title":{"label":"<%= obj.name || '' %>"}}}})")));
    vizlettest::storeTemplate(f, ORVOTemplateCollectionIDV2, templateID, platform::Value(std::move(d)));
}

void storeMoreScreenTemplate(synctest::SyncFixture& f, const std::string& templateID) {
    orvo_registerUIValueTransformers();
    platform::Dictionary d;
    d.set("templateID", platform::Value(templateID));
    // Everything but the body has a fixed height, so the Vizlet needs the text's height plus 78: 8
    // above it, 8 and 40 for the button, 8 and 6 for the line, 8 below. The live update test
    // relies on that 78.
    d.set("presentation",
          platform::Value(std::string(
              R"({"container":{"type":"composite","id":"root","style":{"backgroundColor":"#FFFFFF"}},"elements":[)"
              R"({"type":"text","id":"body","layout":{"alignParentTop":true,"marginTop":8,"alignParentLeft":true,)"
              R"("marginLeft":16,"alignParentRight":true,"marginRight":16},)"
              R"("style":{"textSize":16,"numberOfLines":0,"textColor":"#000000"}},)"
              R"({"type":"button","id":"more","layout":{"below":"body","marginTop":8,"alignParentLeft":true,)"
              R"("marginLeft":16,"width":120,"height":40},)"
              R"("style":{"backgroundColor":"#3366CC","textColor":"#FFFFFF","textSize":16}},)"
              R"({"type":"line","id":"rule","layout":{"below":"more","marginTop":8,"alignParentLeft":true,)"
              R"("alignParentRight":true,"alignParentBottom":true,"marginBottom":8,"height":6},)"
              R"("style":{"backgroundColor":"#F5A623"}}]})")));
    // The word "more" names both the button element and a state. Each state gives the button a new
    // label and tap target, so one button switches back and forth.
    d.set("dataTemplate",
          platform::Value(
              std::string(R"({"version":"v2","defaultState":"default","states":{)"
                          R"("default":{"body":{"label":"<%= obj.short || '' %>"},"more":{"label":"More","actions":)"
                          R"([{"type":"tap","transition":{"type":"inline","toState":"more"}}]}},)"
                          R"("more":{"body":{"label":"<%= obj.long || '' %>"},"more":{"label":"Less","actions":)"
                          R"([{"type":"tap","transition":{"type":"inline","toState":"default"}}]}}},)"
                          R"("subscribers":{"appData":["short"]}})")));
    vizlettest::storeTemplate(f, ORVOTemplateCollectionIDV2, templateID, platform::Value(std::move(d)));
}

// The space goes before every word but the first, so nothing trails: words(3) gives "word1 word2
// word3", and 0 gives an empty string.
std::string words(int count) {
    std::string out;
    for (int i = 1; i <= count; ++i) out += (i > 1 ? " word" : "word") + std::to_string(i);
    return out;
}

void usePhoneScreenAndTestBundle() {
    Screen screen;
    screen.size = Size(375, 667);
    screen.scale = 1;
    screen.safeAreaInsets = EdgeInsets();
    Application::shared().setScreen(screen);
    vizlettest::useTestBundle();
}

void ScreensTest::SetUp() {
    UITest::SetUp();
    vizlettest::useTestBundle();
    synctest::SyncFixture::Options options;
    // The entity must be listed before the fixture is built, since the options are moved into it.
    // Tests of server screens store items of this class.
    options.extraEntities.push_back(VizletAppDataClass::shared()->entityDescription());
    f = std::make_unique<synctest::SyncFixture>(std::move(options));
    Screen screen;
    screen.size = Size(375, 667);
    screen.scale = 1;
    // The safe area therefore runs from y 20 to 667, 647 points tall, and the rectangles the
    // screen tests expect are worked out from it.
    screen.safeAreaInsets = EdgeInsets(20, 0, 0, 0);
    Application::shared().setScreen(screen);
    window = Window::make(Rect(0, 0, 375, 667));
    window->setBackgroundColor(Color::white(1));
    root = std::make_shared<ViewController>();
    window->setRootController(root);
    window->makeKeyAndVisible();
    inject = std::make_unique<EventInjector>(window, clock_);
    pump();
}

void ScreensTest::TearDown() {
    ORVOAlertProvider::resetSharedProvider();
    // The clock moves on while the window and the store still exist, so queued work and animations
    // can finish on live objects. The injector then goes before the window it was made with.
    advance(1);
    inject.reset();
    window.reset();
    root.reset();
    f.reset();
    UITest::TearDown();
}

void ScreensTest::tapElement(const ORVOVizlet& vizlet, const std::string& itemID) {
    auto view = vizlet.view() ? vizlet.view()->elementViewForItemID(itemID) : nullptr;
    ASSERT_TRUE(view) << itemID;
    // A null target converts to window coordinates, the ones the injector taps in. A failed
    // assertion above leaves this function only, and the calling test goes on without the tap.
    Rect r = view->convertRectTo(view->bounds(), nullptr);
    inject->tap(Point(r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2));
    pump();
}

void storeAlertTemplates(synctest::SyncFixture& f, int buttons) {
    orvo_registerUIValueTransformers();  // the templates' colours
    for (const char* format :
         {ORVOSimpleAlertTemplateIDFormat, ORVOImageAlertTemplateIDFormat, ORVOSingleMessageAlertTemplateIDFormat}) {
        std::string id = format;
        // The format must contain %@, or find gives npos and replace throws. For 2 buttons the
        // placeholder becomes "2".
        id.replace(id.find("%@"), 2, std::to_string(buttons));
        platform::Dictionary d;
        d.set("templateID", platform::Value(id));
        d.set("presentation", platform::Value(std::string(kAlertPresentation)));
        d.set("dataTemplate", platform::Value(std::string(kAlertDataTemplate)));
        vizlettest::storeTemplate(f, ORVOTemplateCollectionIDV2, id, platform::Value(std::move(d)));
    }
}

}  // namespace screenstest
