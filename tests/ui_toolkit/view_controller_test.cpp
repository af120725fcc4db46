/*
 * Follows view controllers from lazy view loading through layout resources, storyboard scenes,
 * window roots, containment and presentation to the thread check. Several tests share one log
 * between controllers: each callback appends the controller's name and the event, so the order of
 * the entries is the order of the calls. Layouts and scenes are registered in one shared registry,
 * and failures that have no caller to return to are read from a list of reported errors. Both
 * outlive a single load, so they are reset where a later check depends on them.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/core/ErrorReporter.h"
#include "platform/dispatch/detail/MainThreadCheck.h"
#include "platform/ui/Control.h"
#include "platform/ui/LayoutResources.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "support/RecordingController.h"
#include "support/UITestFixture.h"

namespace view_controller_test {

using namespace platform::ui;
using ::testing::ElementsAre;

namespace {

class ViewControllerTest : public ErrorRecordingUITest {
protected:
    // The registry is shared by the whole process, so a registration left in it would still be
    // there for the next test.
    void TearDown() override {
        LayoutResources::shared().reset();
        ErrorRecordingUITest::TearDown();
    }
};

// A screen with outlets and an action, as a layout resource wires them.
class ProfileController : public RecordingController {
public:
    using RecordingController::RecordingController;
    std::shared_ptr<View> header;
    std::shared_ptr<Control> button;
    int taps = 0;
    // The result tells whether the outlet was taken. Names not handled here go on to the base
    // class, which has the last word on them.
    bool setOutlet(const std::string& name, const std::shared_ptr<View>& view) override {
        if (name == "header") {
            header = view;
            return true;
        }
        if (name == "button") {
            // The cast gives null for a view that is not a Control, so a known name with the wrong
            // kind of view is refused as well.
            button = std::dynamic_pointer_cast<Control>(view);
            return button != nullptr;
        }
        return RecordingController::setOutlet(name, view);
    }
    Control::Action actionNamed(const std::string& name) override {
        // The action holds a plain pointer to the controller and does not keep it alive, so it
        // must not be sent once the controller is gone.
        if (name == "onButtonTapped:") return [this](Control&, unsigned) { ++taps; };
        return {};
    }
};

// Returns a function, not a tree, so each load gets fresh views. The flag is captured by value
// because the function is kept and run after this call has returned.
LayoutBuilder profileLayout(bool withUnknownOutlet = false) {
    return [withUnknownOutlet](LayoutBuildContext& ctx) {
        auto root = View::make(Rect(0, 0, 320, 480));
        auto header = View::make(Rect(0, 0, 320, 60));
        auto button = makeView<Control>(Rect(10, 100, 100, 44));
        root->addSubview(header);
        root->addSubview(button);
        // ProfileController has no case for this name, so it reaches the base class; root then
        // comes back from the controller's view().
        ctx.connectOutlet("view", root);
        ctx.connectOutlet("header", header);
        ctx.connectOutlet("button", button);
        ctx.connectAction(*button, TouchUpInside, "onButtonTapped:");
        // ProfileController has no case for footer either, but here the base class is expected to
        // refuse the name and the whole load to fail.
        if (withUnknownOutlet) ctx.connectOutlet("footer", header);
        return std::vector<std::shared_ptr<View>>{root};
    };
}

}  // namespace

TEST_F(ViewControllerTest, ViewLoadsOnceOnFirstUse) {
    auto log = makeLog();
    auto c = std::make_shared<RecordingController>("a", log);
    // Neither query may load the view: the log below must hold a single load entry after both of
    // them and two calls of view().
    EXPECT_FALSE(c->isViewLoaded());
    EXPECT_EQ(c->viewIfLoaded(), nullptr);
    auto v = c->view();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(c->view(), v);
    EXPECT_THAT(*log, ElementsAre("a.load"));
    EXPECT_EQ(v->frame(), Application::shared().screen().bounds());
}

TEST_F(ViewControllerTest, LayoutResourceBuildsTheTreeAndWiresOutletsAndActions) {
    LayoutResources::shared().registerLayout("ProfileController", profileLayout());
    auto log = makeLog();
    auto c = std::make_shared<ProfileController>("p", log, "ProfileController");
    auto v = c->view();
    ASSERT_NE(c->header, nullptr);
    ASSERT_NE(c->button, nullptr);
    EXPECT_EQ(v->frame(), Rect(0, 0, 320, 480));
    EXPECT_EQ(c->header->superview(), v);
    // Sends the event without a touch, so the test covers only the wiring made by the layout.
    c->button->sendActionsForControlEvents(TouchUpInside);
    EXPECT_EQ(c->taps, 1);
    EXPECT_TRUE(reportedErrors().empty());
}

TEST_F(ViewControllerTest, BrokenOrMissingLayoutsFailClearlyAndLeaveAPlainView) {
    struct Case {
        const char* name;
        bool registered;
        bool unknownOutlet;
        LayoutResourceErrorCode code;
    };
    for (const Case& k : {Case{"missing", false, false, LayoutResourceErrorCode::NotFound},
                          Case{"unknown outlet", true, true, LayoutResourceErrorCode::UnknownOutlet}}) {
        SCOPED_TRACE(k.name);
        // Registrations and reported errors would carry over from one row to the next, so each row
        // starts from an empty state.
        LayoutResources::shared().reset();
        reportedErrors().clear();
        if (k.registered) LayoutResources::shared().registerLayout("Profile", profileLayout(k.unknownOutlet));
        platform::ErrorPtr error;
        // Loading directly, without an owner, shows the failure as an error object and an empty
        // list of views.
        auto views = LayoutResources::shared().load("Profile", nullptr, &error);
        EXPECT_TRUE(views.empty());
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->domain(), kLayoutResourceErrorDomain);

        auto c = std::make_shared<ProfileController>("p", nullptr, "Profile");
        // Drops whatever the direct load reported, so that the single error counted below comes
        // from view() alone. A controller must still hand out a view when its layout fails.
        reportedErrors().clear();
        ASSERT_NE(c->view(), nullptr);
        ASSERT_EQ(reportedErrors().size(), 1u);
        if (k.code == LayoutResourceErrorCode::NotFound) {
            EXPECT_EQ(reportedErrors()[0], "Could not load the layout resource Profile");
        } else {
            EXPECT_EQ(reportedErrors()[0], "layout Profile: the owner has no outlet footer");
        }
    }
}

TEST_F(ViewControllerTest, StoryboardScenesMakeTheirControllers) {
    LayoutResources::shared().registerScene("GenericWebView", "Web", [] {
        auto c = std::make_shared<ProfileController>("web", nullptr);
        // The builder is set on the controller itself, so this scene needs no layout registered by
        // name.
        c->setLayoutBuilder(profileLayout());
        return c;
    });
    auto c = std::dynamic_pointer_cast<ProfileController>(
        LayoutResources::shared().instantiateViewController("GenericWebView", "Web"));
    ASSERT_NE(c, nullptr);
    // Outlets are filled while the view loads, so the button can be checked only after this call.
    c->loadViewIfNeeded();
    EXPECT_NE(c->button, nullptr);
    platform::ErrorPtr error;
    // The storyboard name is known but the scene is not: the lookup must give null and an error,
    // not the scene that does exist.
    EXPECT_EQ(LayoutResources::shared().instantiateViewController("GenericWebView", "Other", &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), static_cast<long>(LayoutResourceErrorCode::NotFound));
}

TEST_F(ViewControllerTest, WindowRootAppearsAndLayoutCallbacksSurroundThePass) {
    auto log = makeLog();
    auto a = std::make_shared<RecordingController>("a", log);
    auto b = std::make_shared<RecordingController>("b", log);
    auto window = Window::make(Rect(0, 0, 390, 844));
    // Setting the root is enough to load the view and make it appear; the window is not made key
    // or visible in this test.
    window->setRootController(a);
    EXPECT_THAT(*log, ElementsAre("a.load", "a.willAppear", "a.didAppear"));
    log->clear();
    std::vector<std::string> hooked;
    // The hook writes to the same log as the controller, so its place there proves that it runs
    // after the controller's own didLayout.
    a->addHookAfter(ViewControllerEvent::ViewDidLayoutSubviews, [&](ViewController& c) {
        hooked.push_back(c.typeName());
        log->push_back("hook");
    });
    window->layoutIfNeeded();
    EXPECT_THAT(*log, ElementsAre("a.willLayout", "a.didLayout", "hook"));
    log->clear();
    window->setRootController(b);
    // The two transitions interleave: both will calls come before either did call, and b loads its
    // view only after a has been told that it will disappear.
    EXPECT_THAT(withoutLayout(*log),
                ElementsAre("a.willDisappear", "b.load", "b.willAppear", "a.didDisappear", "b.didAppear"));
    EXPECT_EQ(a->appearanceState(), ViewController::AppearanceState::Disappeared);
    EXPECT_EQ(b->appearanceState(), ViewController::AppearanceState::Appeared);
}

TEST_F(ViewControllerTest, GlobalHooksRunAfterEveryControllersCallback) {
    auto log = makeLog();
    std::vector<std::string> seen;
    // The hook applies to every controller and refers to the local vector, so it must be removed
    // by its token before the vector goes out of scope.
    int token = ViewController::addGlobalHookAfter(ViewControllerEvent::ViewDidDisappear,
                                                   [&](ViewController& c) { seen.push_back(c.typeName()); });
    auto window = Window::make(Rect(0, 0, 390, 844));
    window->setRootController(std::make_shared<RecordingController>("a", log));
    window->setRootController(std::make_shared<RecordingController>("b", log));
    ViewController::removeGlobalHook(token);
    // This makes b disappear after the hook is gone, so the only name recorded is that of a,
    // replaced by b above.
    window->setRootController(nullptr);
    EXPECT_THAT(seen, ElementsAre("a"));
}

TEST_F(ViewControllerTest, ChildrenKnowTheirParentAndHearTheMoves) {
    auto log = makeLog();
    auto parent = std::make_shared<RecordingController>("p", log);
    auto child = std::make_shared<RecordingController>("c", log);
    parent->addChildViewController(child);
    parent->view()->addSubview(child->view());
    // The container finishes the move itself: it adds the child, then the child's view, and only
    // then tells the child that it has moved.
    child->didMoveToParentViewController(parent.get());
    EXPECT_EQ(child->parentViewController(), parent);
    ASSERT_EQ(parent->childViewControllers().size(), 1u);

    auto window = Window::make(Rect(0, 0, 390, 844));
    // Both views were loaded above; clearing the log now leaves only the appearance calls, in
    // which the parent goes before its child at each step.
    log->clear();
    window->setRootController(parent);
    EXPECT_THAT(*log, ElementsAre("p.willAppear", "c.willAppear", "p.didAppear", "c.didAppear"));

    log->clear();
    // The caller gives the first notice and the removal brings the second. The child's view stays
    // inside the parent's, and no disappearance is logged.
    child->willMoveToParentViewController(nullptr);
    child->removeFromParentViewController();
    EXPECT_THAT(*log, ElementsAre("c.willMoveToNone", "c.didMoveToNone"));
    EXPECT_EQ(child->parentViewController(), nullptr);
    EXPECT_TRUE(parent->childViewControllers().empty());

    // A controller cannot become the child of its own descendant.
    parent->addChildViewController(child);
    child->addChildViewController(parent);
    // The child already hangs below the parent, so the call above would close a loop; it must
    // leave the parent without a parent.
    EXPECT_EQ(parent->parentViewController(), nullptr);
}

TEST_F(ViewControllerTest, StatusBarPreferencesFollowFullScreenPresentationsAndNamedChildren) {
    struct Styled : ViewController {
        StatusBarStyle style = StatusBarStyle::Default;
        std::shared_ptr<ViewController> child;
        StatusBarStyle preferredStatusBarStyle() const override { return style; }
        std::shared_ptr<ViewController> childViewControllerForStatusBarStyle() const override { return child; }
    };
    auto root = std::make_shared<Styled>();
    auto inner = std::make_shared<Styled>();
    inner->style = StatusBarStyle::LightContent;
    root->child = inner;
    EXPECT_EQ(root->statusBarAppearanceController(), inner);
    auto over = std::make_shared<Styled>();
    // This style leaves the presenter in charge of the status bar, so the child named by root
    // still decides. The later presentation keeps the default style and takes the status bar over.
    over->setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
    root->presentViewController(over, false);
    EXPECT_EQ(root->statusBarAppearanceController(), inner);
    root->dismissViewController(false);
    auto full = std::make_shared<Styled>();
    root->presentViewController(full, false);
    EXPECT_EQ(root->statusBarAppearanceController(), full);
}

// View controllers belong to the main-loop thread: a call from another thread
// stops the process at once, naming the call.
TEST(ViewControllerMainThreadDeathTest, CallFromAnotherThreadStopsAtOnce) {
    // In this style the child process starts the test program afresh instead of continuing from a
    // fork, which suits a statement that starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const bool checks = platform::mainThreadChecksEnabled();
    platform::setMainThreadChecksEnabled(true);  // on by default in debug and sanitizer builds only
    auto controller = std::make_shared<ViewController>();
    controller->setTitle("Main");
    // The join belongs to the statement: a thread object destroyed while still joinable ends the
    // process by itself, whatever the check does.
    EXPECT_DEATH(std::thread([&] { controller->setTitle("Worker"); }).join(),
                 "Main thread check failed: .*ViewController::setTitle.* called off the main-loop thread");
    // The call died in the child process, so the title in this one is untouched.
    EXPECT_EQ(controller->title(), "Main");
    platform::setMainThreadChecksEnabled(checks);
}

}  // namespace view_controller_test
