// The view builder: templates and data become container views whose frames
// match golden dumps and kiwisolver's solution of the same constraints;
// "gone" collapses, missing siblings are skipped and logged, composite
// nesting is bounded, item IDs find their views without tags, tap
// recognisers are replaced, and the renderability checks answer once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"
#include "support/ConstraintExport.h"
#include "support/ListRowTemplate.h"
#include "support/LogCapture.h"
#include "support/RenderTestSupport.h"
#include "support/TemplateStoreSupport.h"
#include "vizlets/data/ORVOVizletTemplateStore.h"
#include "vizlets/render/ORVOTapGestureRecognizer.h"
#include "vizlets/render/ORVOVizletManager.h"
#include "vizlets/render/ORVOVizletTextViews.h"

namespace builder_test {

using namespace platform::ui;

namespace {

// A failed check is recorded but the value is still returned, because gtest's fatal ASSERT macros
// can't be used in a function that returns a value. The calling test therefore goes on with the
// wrong value after the failure is noted.
platform::Value parse(const std::string& text) {
    auto value = platform::json::parse(text);
    EXPECT_TRUE(value.isDictionary()) << text;
    return value;
}

// One template with its data and the size it is laid out at. A new case also needs a golden file,
// since the golden test runs over the whole list.
struct TemplateCase {
    // Serves as the trace label and as the stem of the golden file, so "row" is compared with
    // golden/row.frames. Renaming a case means renaming its file.
    std::string name;
    std::string templateJSON;
    std::string dataJSON;
    Size size;
};

// A list row, a stack whose middle element is "gone", placement beside,
// above and aligned with a centred element (one rule naming a missing
// sibling), and the rendering benchmark's 15-element row.
const std::vector<TemplateCase>& templateCases() {
    // Built once, on the first call, so the references handed out stay valid for the rest of the
    // run. The order matters: the test of "gone" takes its case by index 1, so new cases belong at
    // the end.
    static const std::vector<TemplateCase> cases = {
        {"row",
         R"({"container":{"type":"composite","id":"row","layout":{"height":64}},"elements":[
            {"type":"line","id":"avatar","layout":{"width":40,"height":40,"alignParentLeft":true,"marginLeft":16,"centerVertical":true},"style":{"backgroundColor":"#3366CC"}},
            {"type":"text","id":"title","layout":{"rightOf":"avatar","marginLeft":12,"alignParentTop":true,"marginTop":12,"leftOf":"chevron","marginRight":8},"style":{"textSize":16,"numberOfLines":1}},
            {"type":"text","id":"subtitle","layout":{"below":"title","marginTop":4,"alignLeft":"title","alignRight":"title"},"style":{"textSize":12,"numberOfLines":1}},
            {"type":"line","id":"chevron","layout":{"width":8,"height":14,"alignParentRight":true,"marginRight":16,"centerVertical":true},"style":{"backgroundColor":"#999999"}}]})",
         R"({"title":{"label":"Coffee <b>Corner</b>"},"subtitle":{"label":"Paid 4.20"}})",
         {320, 64}},
        {"gone",
         R"({"container":{"type":"composite","id":"stack"},"elements":[
            {"type":"line","id":"a","layout":{"height":30,"alignParentTop":true,"alignParentLeft":true,"alignParentRight":true}},
            {"type":"text","id":"b","layout":{"below":"a","marginTop":8,"alignParentLeft":true,"alignParentRight":true,"visibility":"visible"},"style":{"textSize":14,"numberOfLines":1}},
            {"type":"line","id":"c","layout":{"height":20,"width":100,"below":"b","marginTop":10,"alignParentLeft":true}}]})",
         R"({"b":{"label":"Hidden","layout":{"visibility":"gone"}}})",
         {200, 200}},
        {"placement",
         R"({"container":{"type":"composite"},"elements":[
            {"type":"line","id":"hero","layout":{"width":100,"aspectRatio":2,"centerHorizontal":true,"alignParentTop":true,"marginTop":10}},
            {"type":"line","id":"badge","layout":{"width":20,"height":20,"alignRight":"hero","alignBottom":"hero","marginRight":50}},
            {"type":"line","id":"side","layout":{"width":30,"height":30,"leftOf":"hero","marginRight":6,"alignTop":"hero"}},
            {"type":"line","id":"foot","layout":{"height":12,"below":"hero","marginTop":5,"alignParentLeft":true,"marginLeft":7,"alignParentRight":true,"marginRight":9}},
            {"type":"line","id":"lost","layout":{"width":10,"height":10,"alignLeft":"nope","alignParentBottom":true,"marginBottom":3,"alignParentLeft":true}}]})",
         "{}",
         {320, 120}},
        {"listRow", rendertest::kListRowTemplate, rendertest::kListRowData, {390, 96}},
    };
    return cases;
}

// Has neither a context nor a user store, so it suits tests that pass their template in directly.
// Tests that name templates by ID use the StoredTemplates fixture, whose builder reads from
// stores.
std::shared_ptr<ORVOVizletManager> manager() { return ORVOVizletManager::initWithReadingMOC(nullptr, nullptr, {}); }

// Builds, configures and lays out at the case's size.
std::shared_ptr<ORVOVizletView> buildCase(const TemplateCase& c) {
    auto view = manager()->createViewForTemplateJSON(parse(c.templateJSON), parse(c.dataJSON));
    // Null is passed on so that the caller's ASSERT_TRUE stops the test before a missing view is
    // used.
    if (!view) return nullptr;
    // The container is the root here and no parent constrains it. With this flag on, the frame set
    // next fixes its size and position, and the element constraints are solved against that frame.
    view->setTranslatesAutoresizingMaskIntoConstraints(true);
    view->setFrame(Rect{0, 0, c.size.width, c.size.height});
    // Frames are read straight after this function returns, so the layout has to be done now and
    // not on a later pass.
    view->layoutIfNeeded();
    return view;
}

}  // namespace

// Checks each case in two ways. The frame dump must equal the golden text exactly, which catches
// any change, and an independent solver given the exported constraints must reach the same frames,
// which catches a golden file that was recorded wrong. A failed ASSERT in the loop ends the whole
// test, so later cases don't run.
TEST(ViewBuilder, TemplatesGiveGoldenFramesThatKiwisolverAgreesWith) {
    // The log and the assertion recorder span all the cases, so the checks at the end cover
    // everything reported by any of them.
    cstest::LogCapture log;
    platform::ScopedAssertionRecorder assertions;
    for (const auto& c : templateCases()) {
        SCOPED_TRACE(c.name);
        auto view = buildCase(c);
        ASSERT_TRUE(view);
        auto exported = rendertest::exportLayout(view);
        std::string dump = rendertest::frameDump(exported.frames);
        std::string golden = std::string(CS_TEST_DIR) + "/golden/" + c.name + ".frames";
        // Any value of the variable, even an empty one, rewrites the golden file. The temporary
        // stream is closed at the end of the statement, so the read below sees the new text and
        // the comparison passes trivially. In that mode only the solver comparison still tests the
        // frames.
        if (std::getenv("CS_UPDATE_GOLDEN")) std::ofstream(golden) << dump;
        std::stringstream expected;
        // A golden file that can't be opened leaves the expected text empty, so a new case without
        // its file fails in the comparison below, with the whole dump shown.
        expected << std::ifstream(golden).rdbuf();
        EXPECT_EQ(dump, expected.str());

        auto kiwi = rendertest::kiwiFrames(exported.json);
        // Without this check, an empty answer from the solver would show up only as a missing name
        // further down.
        ASSERT_FALSE(kiwi.empty());
        for (const auto& [name, frame] : exported.frames) {
            if (name.rfind("v", 0) == 0) continue;  // parts inside element views
            // Has to come before the indexing below, which would add an empty rectangle for an
            // unknown name and turn a missing element into a confusing mismatch of numbers.
            ASSERT_TRUE(kiwi.count(name)) << name;
            const Rect& k = kiwi[name];
            // Half a point of difference is allowed for each coordinate because two solvers are
            // compared. The golden text above allows none.
            EXPECT_NEAR(frame.origin.x, k.origin.x, 0.5) << name;
            EXPECT_NEAR(frame.origin.y, k.origin.y, 0.5) << name;
            EXPECT_NEAR(frame.size.width, k.size.width, 0.5) << name;
            EXPECT_NEAR(frame.size.height, k.size.height, 0.5) << name;
        }
    }
    // The one missing sibling was logged, not asserted; its other rules held.
    const std::string skipped =
        "Skipping adding sibling constraint as sibling with id not found in elements array. templateID: (null), "
        "elementID: lost, siblingID: nope";
    EXPECT_TRUE(assertions.descriptions().empty());
    // Compares the full list for all the cases together, so one extra error from any template
    // fails here. The expected line comes from "lost" in the "placement" case, whose alignLeft
    // names "nope".
    EXPECT_EQ(log.messages("ERROR"), std::vector<std::string>{skipped});
}

// Follows one wrapper through visible, gone and visible again, using the same view and builder
// throughout. Each step depends on the state that the step before it left.
TEST(ViewBuilder, GoneCollapsesItsWrapperAndVisibleRestoresTheLaidOutHeight) {
    // The "gone" case: "a" is 30 high, "b" sits 8 below it and "c" sits 10 below "b", so the top
    // of "c" shows how high the wrapper of "b" is.
    const auto& c = templateCases()[1];
    auto builder = manager();
    // Built without the case's own data, which would hide "b" at once. Here the template's
    // "visible" applies until the first configure call.
    auto view = builder->createViewForTemplateJSON(parse(c.templateJSON));
    ASSERT_TRUE(view);
    view->setTranslatesAutoresizingMaskIntoConstraints(true);
    view->setFrame(Rect{0, 0, 200, 200});
    auto label = std::dynamic_pointer_cast<ORVOVizletLabelView>(view->elementViewForItemID("b"));
    ASSERT_TRUE(label);
    auto wrapper = label->superview();
    // The label must sit in a view of its own between it and the container. The height constraint
    // searched for below belongs to that view, not to the label.
    ASSERT_NE(wrapper, view);
    std::shared_ptr<LayoutConstraint> height;
    for (const auto& constraint : wrapper->constraints()) {
        if (constraint->identifier() == VisibilityContainerHeightConstraintIdentifier) height = constraint;
    }
    ASSERT_TRUE(height);
    // The first height is the element view's frame height when built: 0.
    EXPECT_EQ(height->priority(), 749);
    EXPECT_EQ(height->constant(), 0);
    auto c3 = view->elementViewForItemID("c");

    // Lays out after each configuration because the checks read bounds, frames and the
    // constraint's constant straight afterwards.
    auto configure = [&](const std::string& json) {
        builder->configureVizletView(view, ORVOVizletManager::parseElementsInsideTemplateData(parse(json)));
        view->layoutIfNeeded();
    };
    configure(R"({"b":{"label":"Shown","layout":{"visibility":"visible"}}})");
    // Kept as a measured value, since the height of a line depends on the font. The later checks
    // are written relative to it.
    double labelHeight = label->bounds().size.height;
    EXPECT_GT(labelHeight, 10);
    EXPECT_EQ(height->constant(), labelHeight);
    EXPECT_DOUBLE_EQ(c3->frame().origin.y, 30 + 8 + labelHeight + 10);

    // "gone": the data is not applied, the wrapper closes, c moves up.
    configure(R"({"b":{"label":"Other","layout":{"visibility":"gone"}}})");
    EXPECT_EQ(label->text(), "Shown");
    EXPECT_EQ(height->constant(), 0);
    // Only the height goes to zero, while both margins stay: 30 + 8 + 0 + 10 puts "c" at 48.
    EXPECT_DOUBLE_EQ(c3->frame().origin.y, 30 + 8 + 10);

    configure(R"({"b":{"label":"Again","layout":{"visibility":"visible"}}})");
    EXPECT_EQ(label->text(), "Again");
    // The height measured for "Shown" also fits "Again", because the element is limited to one
    // line and its text size is unchanged.
    EXPECT_DOUBLE_EQ(c3->frame().origin.y, 30 + 8 + labelHeight + 10);

    // Visibility in data for an element without a wrapper is logged.
    cstest::LogCapture log;
    // Element "a" has no "visibility" in its template layout, unlike "b". The log capture starts
    // just above, so the warning must come from this call.
    configure(R"({"a":{"layout":{"visibility":"gone"}}})");
    EXPECT_EQ(log.messages("WARN"),
              std::vector<std::string>{"Visibility support is not there for this element in template. Please check"});
}

// Data must reach a view through its item ID alone. The test makes tags and positions misleading
// first, then configures twice to see whether recognisers pile up.
TEST(ViewBuilder, ItemIDsFindTheirViewsWithoutTagsAndTapRecognisersAreReplaced) {
    auto builder = manager();
    // The container has no ID, so it is expected to go by "container". The ID "first" is used
    // twice on purpose: the repeat must neither stop the build nor remove a view.
    auto view = builder->createViewForTemplateJSON(parse(R"({"container":{"type":"composite"},"elements":[
        {"type":"text","id":"first"},{"type":"text","id":"second"},{"type":"line","id":"unknown-kind"},
        {"type":"text","id":"first"}]})"));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->accessibilityIdentifier(), "container");
    EXPECT_EQ(view->tag(), ORVOVizletManager::tagForItemID("container"));
    auto first = std::dynamic_pointer_cast<ORVOVizletLabelView>(view->elementViewForItemID("first"));
    auto second = std::dynamic_pointer_cast<ORVOVizletLabelView>(view->elementViewForItemID("second"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->tag(), ORVOVizletManager::tagForItemID("first"));
    EXPECT_EQ(view->subviews().size(), 4u);  // both "first" views stay
    // Two IDs whose tags collide: each still configures its own view.
    second->setTag(first->tag());
    // With equal tags and the first two subviews swapped, a lookup by tag or by order could give
    // the data of "first" to "second". The text checks below would then fail.
    view->exchangeSubviews(0, 1);
    const std::string data =
        R"({"first":{"label":"one","actions":[{"type":"tap","url":"orvo://a"},{"type":"tap","url":"orvo://b"},{"type":"swipe"}]},
                                 "second":{"label":"two"},"absent":{"label":"ignored"}})";
    // The second pass is the point of the loop: recognisers that were added and not replaced would
    // make four taps out of the two in the data.
    for (int i = 0; i < 2; ++i)
        builder->configureVizletView(view, ORVOVizletManager::parseElementsInsideTemplateData(parse(data)));
    EXPECT_EQ(first->text(), "one");
    EXPECT_EQ(second->text(), "two");
    std::size_t taps = 0;
    // Counts only tap recognisers, so the "swipe" action can't affect the total.
    for (const auto& r : first->gestureRecognizers()) taps += dynamic_cast<ORVOTapGestureRecognizer*>(r.get()) ? 1 : 0;
    EXPECT_EQ(taps, 2u);
    EXPECT_TRUE(first->isUserInteractionEnabled());
}

// Merging writes into the template's own element, so a value from one configuration is still there
// at the next one. The template model is therefore not read-only once a view has been configured
// from it.
TEST(ViewBuilder, DataStyleIsMergedIntoTheTemplateElementInPlace) {
    auto builder = manager();
    auto templateJSON = parse(R"({"container":{"type":"composite"},"elements":[
        {"type":"text","id":"t","style":{"textSize":14,"font":"ProximaNova-Bold","backgroundColor":"#00FF00","align":"CENTER"}}]})");
    // The test parses the model itself and keeps the pointer, which lets it look at the element's
    // style after the builder has changed it.
    auto vizletTemplate = orvo_modelFromJSONDictionary<ORVOVizletTemplate>(templateJSON);
    auto view = builder->createViewForTemplate(vizletTemplate, std::string("merge"));
    auto configure = [&](const std::string& json) {
        builder->configureVizletView(view, ORVOVizletManager::parseElementsInsideTemplateData(parse(json)));
    };
    configure(R"({"t":{"label":"x","style":{"backgroundColor":"#FF0000","textSize":20}}})");
    // Refers to the element's own member and isn't a copy, so after the second configuration it
    // shows the style the element holds then.
    const auto& elementStyle = (*vizletTemplate->elements)[0]->style;
    auto label = view->elementViewForItemID("t");
    EXPECT_EQ(label->backgroundColor(), Color::rgba(1, 0, 0));
    EXPECT_EQ(elementStyle->textSize, 20);
    // The data style names no font, so the template's font must survive the merge.
    EXPECT_EQ(elementStyle->font, "ProximaNova-Bold");
    // Without "align" in the data style the merge sets the default, 4.
    EXPECT_EQ(elementStyle->align, 4);
    // A later configuration without those values keeps them.
    configure(R"({"t":{"label":"y","style":{"textSize":18}}})");
    EXPECT_EQ(label->backgroundColor(), Color::rgba(1, 0, 0));
    EXPECT_EQ(elementStyle->textSize, 18);
}

// Two faults with different outcomes: an element without an ID costs the whole view, while an
// element of an unknown type still leaves a container that can be configured.
TEST(ViewBuilder, ElementsWithoutItemIDsAndUnknownKindsAreReportedNotFatal) {
    cstest::LogCapture log;
    platform::ScopedAssertionRecorder assertions;
    auto builder = manager();
    EXPECT_FALSE(builder->createViewForTemplateJSON(
        parse(R"({"container":{"type":"composite"},"elements":[{"type":"text"}]})")));
    // The missing ID must be reported through the log alone, without raising an assertion.
    EXPECT_EQ(assertions.count(), 0u);
    auto view = builder->createViewForTemplateJSON(
        parse(R"({"container":{"type":"composite"},"elements":[{"type":"mystery","id":"m"}]})"));
    ASSERT_TRUE(view);
    builder->configureVizletView(view,
                                 ORVOVizletManager::parseElementsInsideTemplateData(parse(R"({"m":{"label":"x"}})")));
    auto errors = log.messages("ERROR");
    // Fatal, because the two entries are read by index below. The first is matched by its
    // beginning only, since the exception's own text follows it.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].rfind("Exception occured while creating vizlet view for templateID: (null), Exception", 0), 0u);
    EXPECT_EQ(errors[1], "Received unsupported element in the template with templateID: (null) itemID: m");
    EXPECT_EQ(log.messages("WARN"),
              std::vector<std::string>{"Element View did not match any Vizlet view type for itemID m"});
}

namespace {

// The presentation is set as JSON text, not as a parsed dictionary.
platform::Value presentationItem(const std::string& templateID, const std::string& presentation) {
    auto data = vizlettest::templateItemData(templateID, "{}");
    platform::Dictionary d = data.dictionaryRef();
    d.set("presentation", platform::Value(presentation));
    return platform::Value(d);
}

// Gives each test its own stores. A test first stores its templates and then asks for a builder,
// which reads them by ID.
class StoredTemplates : public ::testing::Test {
protected:
    void store(const std::string& id, const std::string& presentation) {
        vizlettest::storeTemplate(f, ORVOTemplateCollectionID, id, presentationItem(id, presentation));
    }
    std::shared_ptr<ORVOVizletManager> builder() {
        return ORVOVizletManager::initWithReadingMOC(f.backgroundMOC, f.userStore, {});
    }
    synctest::SyncFixture f;
};

// Length of the longest chain of containers directly inside one another, without counting the
// root. A plain view ends a chain, so a refused composite adds nothing: for "ping" the nested
// "pong" gives 1, and the refused "ping" inside it gives 0 more.
int nestedDepth(const std::shared_ptr<View>& view) {
    int depth = 0;
    for (const auto& sub : view->subviews()) {
        if (std::dynamic_pointer_cast<ORVOVizletView>(sub)) depth = std::max(depth, 1 + nestedDepth(sub));
    }
    return depth;
}

}  // namespace

TEST_F(StoredTemplates, CompositeNestingIsBoundedForSelfAndCyclicTemplates) {
    store(
        "self",
        R"({"container":{"type":"composite","id":"self-root"},"elements":[{"type":"composite","id":"inner","templateID":"self"}]})");
    store(
        "ping",
        R"({"container":{"type":"composite","id":"ping-root"},"elements":[{"type":"composite","id":"p","templateID":"pong"}]})");
    store(
        "pong",
        R"({"container":{"type":"composite","id":"pong-root"},"elements":[{"type":"composite","id":"q","templateID":"ping"},{"type":"text","id":"leaf"}]})");
    store(
        "outer",
        R"({"container":{"type":"composite"},"elements":[{"type":"composite","id":"child","templateID":"pong"},{"type":"composite","id":"gone","templateID":"nowhere"}]})");
    // The composite naming a template already being built is refused.
    for (const auto& [id, depth] : {std::pair<std::string, int>{"self", 0}, {"ping", 1}}) {
        // A fresh capture for each template, so that exactly one refusal can be expected every
        // time.
        cstest::LogCapture log;
        auto view = builder()->createViewForTemplateID(id);
        ASSERT_TRUE(view) << id;
        EXPECT_EQ(nestedDepth(view), depth) << id;
        auto errors = log.messages("ERROR");
        ASSERT_EQ(errors.size(), 1u) << id;
        EXPECT_EQ(errors[0].rfind("Composite element includes a template that is being built around it", 0), 0u)
            << errors[0];
    }
    // A nested template is configured with the element's child data; a
    // composite whose template is unknown is a plain view.
    cstest::LogCapture log;
    auto b = builder();
    auto view = b->createViewForTemplateID("outer");
    ASSERT_TRUE(view);
    // The data under "templateData" is meant for the elements of the nested template, so "leaf" is
    // addressed inside "child" and not at the top level. Here "gone" is just an item ID and has
    // nothing to do with visibility.
    b->configureVizletView(
        view, ORVOVizletManager::parseElementsInsideTemplateData(parse(
                  R"({"child":{"templateID":"pong","templateData":{"leaf":{"label":"deep"}}},"gone":{"label":"x"}})")));
    // Asked of the outermost view, so the lookup has to reach into the nested container.
    auto leaf = std::dynamic_pointer_cast<ORVOVizletLabelView>(view->elementViewForItemID("leaf"));
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf->text(), "deep");
    auto errors = log.messages("ERROR");
    // Searched for and not compared as a whole list, because building "outer" also logs a refusal:
    // "pong" holds "ping", which holds "pong" again.
    EXPECT_NE(std::find(errors.begin(), errors.end(), "Template for templateID: nowhere doesn't exist"), errors.end());
    EXPECT_EQ(log.messages("WARN"),
              std::vector<std::string>{"Element View did not match any Vizlet view type for itemID gone"});
}

// Asks every question twice, once for a direct result and once through a callback, and expects the
// same answer both ways.
TEST_F(StoredTemplates, RenderabilityChecksAnswerOnceWithTheSameRules) {
    // Two of the three nested templates are missing, so a check that answered for each failed
    // lookup would call back more than once.
    store("parent", R"({"container":{"type":"composite"},"elements":[
        {"type":"composite","id":"one","templateID":"kid"},{"type":"composite","id":"two","templateID":"missing-a"},
        {"type":"composite","id":"three","templateID":"missing-b"}]})");
    store("kid", R"({"container":{"type":"composite"},"elements":[{"type":"text","id":"t"}]})");
    store("fine",
          R"({"container":{"type":"composite"},"elements":[{"type":"composite","id":"one","templateID":"kid"}]})");
    auto b = builder();
    struct Case {
        std::string templateID;
        std::string elements;
        bool renderable;
    };
    const std::vector<Case> cases = {
        {"parent", R"({})", false},
        {"fine", R"({})", true},
        {"fine", R"({"one":{"templateID":"kid","templateData":{}}})", true},
        {"fine", R"({"one":{"label":"no child data"}})", false},
        {"nowhere", R"({})", false},
    };
    for (const auto& c : cases) {
        auto data = ORVOVizletData::initWithTemplateIDElementsData(c.templateID, parse(c.elements));
        EXPECT_EQ(b->canCreateViewForData(data), c.renderable) << c.templateID << c.elements;
        std::atomic<int> calls{0};
        // Starts as the opposite of the expected answer, so the final check can pass only if the
        // callback set it.
        std::atomic<bool> answer{!c.renderable};
        b->canCreateViewForData(data, [&](bool ok) {
            // Stored before the counter is raised, so a wait that sees a call also sees its
            // answer, even if the callback runs on another thread.
            answer = ok;
            ++calls;
        });
        ASSERT_TRUE(rendertest::waitFor([&] { return calls.load() > 0; })) << c.templateID;
        // Late answers of other lookups would arrive meanwhile.
        rendertest::waitFor([] { return false; }, 0.3);
        EXPECT_EQ(calls.load(), 1) << c.templateID << c.elements;
        EXPECT_EQ(answer.load(), c.renderable) << c.templateID << c.elements;
    }
    EXPECT_FALSE(b->canCreateViewForData(nullptr));
}

// Preparing succeeds once the template is known and the fetches have ended, whether or not they
// brought anything. False is kept for a template that can't be found.
TEST_F(StoredTemplates, PrefetchCompletesWhenFetchesFail) {
    store("media", R"({"container":{"type":"composite"},"elements":[
        {"type":"image","id":"i1"},{"type":"button","id":"b1"},{"type":"image","id":"i2"},{"type":"text","id":"t"}]})");
    rendertest::TestBundle bundle;
    auto b = builder();
    // Nothing listens on port 9: both https fetches fail; http is not fetched.
    auto data = ORVOVizletData::initWithTemplateIDElementsData(
        "media", parse(R"({"i1":{"url":"https://127.0.0.1:9/a.png"},"b1":{"url":"https://127.0.0.1:9/b.png"},
                          "i2":{"url":"http://127.0.0.1:9/c.png"},"t":{"url":"https://127.0.0.1:9/d.png"}})"));
    std::atomic<int> calls{0};
    std::atomic<bool> answer{false};
    b->prepareViewForVizletData(data, [&](bool ok) {
        answer = ok;
        ++calls;
    });
    // The limit is generous because failing connections may take a while. The wait ends as soon as
    // the callback has run.
    ASSERT_TRUE(rendertest::waitFor([&] { return calls.load() > 0; }, 60));
    EXPECT_TRUE(answer.load());
    EXPECT_EQ(calls.load(), 1);
    // Nothing to fetch completes at once; no template answers NO.
    bool done = false;
    // The flag is a plain bool read right after the call, so the completion must run before
    // prepareViewForVizletData returns.
    b->prepareViewForVizletData(ORVOVizletData::initWithTemplateIDElementsData("media", parse("{}")),
                                [&](bool ok) { done = ok; });
    EXPECT_TRUE(done);
    // Set to true first, so that only a completion that really reports false can satisfy the check
    // below.
    done = true;
    b->prepareViewForVizletData(ORVOVizletData::initWithTemplateIDElementsData("none", parse("{}")),
                                [&](bool ok) { done = ok; });
    EXPECT_FALSE(done);
}

}  // namespace builder_test
