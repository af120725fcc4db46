// The alert service: the type and template choice, the button IDs and the
// injected data, templated alerts in their popup answered by taps on the
// Vizlet's buttons, the system alert fallback, and the paths that answer an
// alert nobody can answer (no service, a newer alert, no window).
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/core/JSON.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "security/AlertPresenting.h"
#include "support/LogCapture.h"
#include "support/ScreensTestSupport.h"
#include "ui/navigation/ViewControllerAdditions.h"
#include "vizlets/screens/ORVOAlertProvider.h"

namespace alert_provider_test {

using namespace platform::ui;

namespace {

// Drives the alert provider from the call that shows an alert to the handler that answers it. The
// fixture sets up the shared provider afresh for each test, and the delegate's fixed answer,
// together with the stored templates, decides between a templated popup and an AlertController on
// root. A test then lets time pass with settle, pump or advance and answers by tapping a Vizlet
// element, choosing a system action or passing an action URL to vizletHandleAction. Most handlers
// append to a local string, which shows their order as well as how often they ran. The AlertChoice
// tests need no fixture, since they call static functions and a plain model.
class Host : public ORVOAlertProviderDelegate {
public:
    explicit Host(std::optional<bool> answer) : answer_(answer) {}
    std::optional<bool> orvoAlertProviderShouldShowVizletAlerts(ORVOAlertProvider&) override { return answer_; }

private:
    // Unset and false both lead to the system alert; true opts in to templated ones.
    std::optional<bool> answer_;
};

class AlertProviderTest : public screenstest::ScreensTest {
protected:
    // The base set-up has to come first, because f is inherited and its context and user store are
    // passed on here. No delegate is set, so a test that does not call allowTemplated() gets
    // system alerts.
    void SetUp() override {
        ScreensTest::SetUp();
        ORVOAlertProvider::setupSharedProviderWithAuthManager({}, f->backgroundMOC, f->userStore);
        provider = ORVOAlertProvider::sharedProvider();
    }
    // Opting in is half of what a templated alert needs. A template for the same kind and number
    // of buttons must be stored too, or the provider falls back to the system alert.
    void allowTemplated() {
        host = std::make_shared<Host>(true);
        provider->setDelegate(host);
    }
    // Null when root presents nothing and also when it presents some other kind of controller.
    std::shared_ptr<AlertController> systemAlert() const {
        return std::dynamic_pointer_cast<AlertController>(root->presentedViewController());
    }

    // This reference keeps the provider alive even after resetSharedProvider() has dropped the
    // shared one.
    std::shared_ptr<ORVOAlertProvider> provider;
    std::shared_ptr<Host> host;
};

// An empty text or image URL counts as missing. An image decides the type whatever the texts are;
// otherwise two texts give the simple alert and a single text the single-message one. For example,
// title "" with message "M", an image and 1 button gives "ios-image-alert-1-button_EN_SPOTLIGHT".
TEST(AlertChoice, TypeAndTemplateIDFollowTitleMessageImageAndButtons) {
    std::optional<platform::Url> image = platform::Url{"https://img.example/a.png"};
    struct Case {
        const char* name;
        std::optional<std::string> title, message;
        std::optional<platform::Url> imageURL;
        std::size_t buttons;
        std::string templateID;
        // The text the choice passes on as the message. A lone title moves into this place: title
        // "T" with message "" gives "T".
        std::optional<std::string> message_shown;
    } cases[] = {
        {"title and message", "T", "M", std::nullopt, 3, "ios-simple-alert-3-button_EN_SPOTLIGHT", "M"},
        {"no buttons", "T", "M", std::nullopt, 0, "ios-simple-alert-0-button_EN_SPOTLIGHT", "M"},
        {"title, empty message", "T", "", std::nullopt, 1, "ios-single-message-alert-1-button_EN_SPOTLIGHT", "T"},
        {"title, no message", "T", std::nullopt, std::nullopt, 1, "ios-single-message-alert-1-button_EN_SPOTLIGHT",
         "T"},
        {"message without title", std::nullopt, "M", std::nullopt, 2, "ios-single-message-alert-2-button_EN_SPOTLIGHT",
         "M"},
        {"title, message, image", "T", "M", image, 2, "ios-image-alert-2-button_EN_SPOTLIGHT", "M"},
        {"lone message and image", "", "M", image, 1, "ios-image-alert-1-button_EN_SPOTLIGHT", "M"},
        {"empty image URL", "T", "M", platform::Url{""}, 1, "ios-simple-alert-1-button_EN_SPOTLIGHT", "M"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto choice = ORVOAlertProvider::alertTypeForTitle(c.title, c.message, c.imageURL);
        EXPECT_EQ(ORVOAlertProvider::templateIDForAlertViewType(choice.type, c.buttons), c.templateID);
        EXPECT_EQ(choice.message, c.message_shown);
    }
    cstest::LogCapture logs;
    // 0 and 4 are not valid types. Each call returns no ID and logs one error, so the same line is
    // expected exactly twice.
    EXPECT_FALSE(ORVOAlertProvider::templateIDForAlertViewType(0, 1));
    EXPECT_FALSE(ORVOAlertProvider::templateIDForAlertViewType(4, 1));
    EXPECT_EQ(logs.errors(), std::vector<std::string>(2, "Template ID requested for alert view of invalid type"));
}

// Taps are matched by ID and not by title, so two buttons called "Same" must still differ.
// Comparing with a second call also rules out IDs made from the button's position.
TEST(AlertChoice, ButtonIDsAreFreshVersion4UUIDsAndTheInjectedDataCarriesNoHandler) {
    auto buttons = ORVOAlertProvider::vizletAlertButtonsForButtons(
        {ORVOAlertButtonParams("Same", [] {}), ORVOAlertButtonParams("Same", [] {})});
    auto again = ORVOAlertProvider::vizletAlertButtonsForButtons({ORVOAlertButtonParams("Same")});
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_NE(buttons[0]->buttonID, buttons[1]->buttonID);
    EXPECT_NE(buttons[0]->buttonID, again[0]->buttonID);
    // Python's uuid module acts as an independent parser. Comparing the parsed value's text with
    // the input also demands the plain hyphenated form, since the parser alone accepts other
    // spellings; upper case is allowed.
    std::string command =
        "python3 -c \"import sys, uuid; print(all(uuid.UUID(s).version == 4 and str(uuid.UUID(s)) == s.lower() "
        "for s in sys.argv[1:]))\"";
    for (auto& b : {buttons[0], buttons[1], again[0]}) command += " " + *b->buttonID;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    char out[16] = {};
    // If Python is missing or rejects an ID with an exception, nothing reaches standard output and
    // fgets returns null, so the test stops here instead of comparing an empty buffer.
    ASSERT_TRUE(fgets(out, sizeof out, pipe));
    pclose(pipe);
    EXPECT_STREQ(out, "True\n");

    ORVOVizletAlertModel model;
    model.title = "T";
    model.imageURL = platform::Url{"https://img.example/a.png"};
    model.buttons = buttons;
    // The unset message appears as an explicit null instead of being left out, and a button
    // carries just its ID and title although both were given handlers. The IDs are random, so they
    // are spliced into the expected JSON.
    EXPECT_EQ(model.orvo_JSONDictionary(),
              platform::json::parse(R"({"message":null,"buttons":[{"buttonID":")" + *buttons[0]->buttonID +
                                    R"(","title":"Same"},{"buttonID":")" + *buttons[1]->buttonID +
                                    R"(","title":"Same"}],"imageURL":"https://img.example/a.png","title":"T"})"));
}

TEST(AlertChoice, ButtonIDsComeOnlyFromInternalActionURLs) {
    struct Case {
        const char* url;
        std::optional<std::string> id;
    } cases[] = {
        {"orvo://internalVizletAction?id=abc", "abc"}, {"https://internalVizletAction/path?x=1&id=X-1", "X-1"},
        {"orvo://internalVizletAction", std::nullopt}, {"orvo://internalvizletaction?id=abc", std::nullopt},
        {"orvo://elsewhere?id=abc", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(ORVOAlertProvider::buttonIDForActionURL(platform::Url{c.url}), c.id) << c.url;
    EXPECT_FALSE(ORVOAlertProvider::buttonIDForActionURL(std::nullopt));
}

// The two-button template is stored, so a system alert here can come from the delegate's answer
// alone and not from a missing template.
TEST_F(AlertProviderTest, WithoutTheHostsOptInEveryAlertIsASystemAlert) {
    storeAlertTemplates(2);
    for (auto answer : {std::optional<bool>(), std::optional<bool>(false)}) {
        host = std::make_shared<Host>(answer);
        provider->setDelegate(host);
        std::string ran;
        provider->showAlertWithTitle("Title", "Message",
                                     {ORVOAlertButtonParams("One", [&] { ran += "one;"; }),
                                      ORVOAlertButtonParams("Two", [&] { ran += "two;"; })});
        auto alert = systemAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), "Title");
        EXPECT_EQ(alert->message(), "Message");
        ASSERT_EQ(alert->actions().size(), 2u);
        EXPECT_EQ(alert->actions()[1]->title(), "Two");
        EXPECT_FALSE(provider->alertVizlet());
        advance(1);
        // Index 1 is the second button, so "two;" alone shows that actions keep the order of the
        // buttons and that the other handler stays silent.
        EXPECT_TRUE(alert->chooseAction(1));
        advance(1);
        EXPECT_EQ(ran, "two;");
        // The alert must have left root before the next turn of the loop, which presents another
        // one there.
        EXPECT_FALSE(systemAlert());
    }
}

TEST_F(AlertProviderTest, TemplatedAlertWithoutStoredTemplateFallsBackToTheSystemAlert) {
    allowTemplated();
    provider->showAlertWithTitle("Title", "Message", {ORVOAlertButtonParams("OK")});
    ASSERT_TRUE(systemAlert());
    EXPECT_EQ(systemAlert()->title(), "Title");
    // The failed attempt must leave no popup behind in the presenter.
    EXPECT_FALSE(provider->alertViewPresenter().alertPopup());
}

TEST_F(AlertProviderTest, TemplatedAlertShowsTheTextsInAFadingPopupAndATapRunsOnlyItsHandlerAfterThePopupHasGone) {
    storeAlertTemplates(2);
    allowTemplated();
    std::string ran;
    provider->showAlertWithTitle("Pay now?", "Coffee 4.20",
                                 {ORVOAlertButtonParams("Same", [&] { ran += "first;"; }),
                                  ORVOAlertButtonParams("Same", [&] { ran += "second;"; })});
    EXPECT_FALSE(systemAlert());
    auto vizlet = provider->alertVizlet();
    ASSERT_TRUE(vizlet && vizlet->view());
    EXPECT_EQ(vizlet->templateID(), "ios-simple-alert-2-button_EN_SPOTLIGHT");
    auto popup = provider->alertViewPresenter().alertPopup();
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->showType(), Popup::ShowType::FadeIn);
    EXPECT_EQ(popup->dismissType(), Popup::DismissType::FadeOut);
    EXPECT_EQ(popup->maskType(), Popup::MaskType::Dimmed);
    EXPECT_FALSE(popup->shouldDismissOnBackgroundTouch());
    settle();
    ASSERT_TRUE(popup->isShowing());
    // Frames are read and elements tapped next, so the layout has to be up to date.
    window->layoutIfNeeded();
    auto frame = vizlet->view()->convertRectTo(vizlet->view()->bounds(), nullptr);
    // The top edge is (667 - 150) / 2 = 258.5, and the width is 375 - 2 * 16 = 343.
    EXPECT_EQ(frame, Rect(16, (667 - 150) / 2.0, 343, 150));  // 375 less 32, centred
    auto title = std::dynamic_pointer_cast<Label>(vizlet->view()->elementViewForItemID("title"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "Pay now?");

    // A touch on the dimmed background does nothing.
    inject->tap(Point(10, 10));
    pump();
    EXPECT_TRUE(popup->isShowing());

    // Elements are numbered from b0, so b1 is the second button. Both titles are equal, which
    // leaves the button ID to pick the handler.
    tapElement(*vizlet, "b1");
    EXPECT_TRUE(popup->isBeingDismissed());
    // The handler waits for the fade-out, so that whatever it shows next does not meet a popup
    // still on screen.
    EXPECT_EQ(ran, "");
    tapElement(*vizlet, "b0");  // too late: the alert is answered
    advance(1);
    EXPECT_FALSE(popup->superview());
    EXPECT_EQ(ran, "second;");
}

TEST_F(AlertProviderTest, AnInternalActionMatchingNoButtonDismissesAndRunsNothing) {
    storeAlertTemplates(1);
    allowTemplated();
    int ran = 0;
    provider->showAlertWithTitle("T", "M", {ORVOAlertButtonParams("OK", [&] { ++ran; })});
    settle();
    auto popup = provider->alertViewPresenter().alertPopup();
    auto tap = ORVOVizletAction::initWithURL(platform::Url{"orvo://internalVizletAction?id=nobody"});
    // The action is handed over directly because no button on screen carries this ID. True means
    // it was consumed, even though no handler matches.
    EXPECT_TRUE(provider->vizletHandleAction(*provider->alertVizlet(), tap));
    advance(1);
    EXPECT_FALSE(popup->superview());
    EXPECT_EQ(ran, 0);
    // Other actions stay with the Vizlet.
    auto web = ORVOVizletAction::initWithURL(platform::Url{"https://example.com"});
    EXPECT_FALSE(provider->vizletHandleAction(*provider->alertVizlet(), web));
}

TEST_F(AlertProviderTest, ANewerAlertReplacesTheOlderAtOnceAndAnswersItThroughItsCancelPath) {
    storeAlertTemplates(1);
    allowTemplated();
    std::string ran;
    provider->showAlertWithTitle("First", "M", {ORVOAlertButtonParams("OK", [&] { ran += "first;"; })});
    settle();
    auto first = provider->alertViewPresenter().alertPopup();
    // The ID is read while the first alert is still current, for the stale action sent further
    // down.
    auto firstID = *provider->alertButtons()[0]->buttonID;
    provider->showAlertWithTitle("Second", "M", {ORVOAlertButtonParams("OK", [&] { ran += "second;"; })});
    EXPECT_FALSE(first->superview());  // gone without animation
    pump();
    // The first alert's single button also serves as its cancel path. Its handler has run after
    // one pump, with no fade to wait for.
    EXPECT_EQ(ran, "first;");  // its caller goes on
    settle();
    // The first alert's button can no longer be reached.
    auto stale = ORVOVizletAction::initWithURL(platform::Url{"orvo://internalVizletAction?id=" + firstID});
    // The stale ID is consumed and runs neither handler, so the text stays "first;" to the end.
    EXPECT_TRUE(provider->vizletHandleAction(*provider->alertVizlet(), stale));
    advance(1);
    EXPECT_EQ(ran, "first;");
}

// The first alert could be answered twice here, once by the tap and once by being replaced during
// its fade. A single "first;" shows that the second route does not repeat the answer.
TEST_F(AlertProviderTest, AnAnsweredAlertRunsItsHandlerOnceEvenWhenANewerOneArrivesWhileItFades) {
    storeAlertTemplates(1);
    allowTemplated();
    std::string ran;
    provider->showAlertWithTitle("First", "M", {ORVOAlertButtonParams("OK", [&] { ran += "first;"; })});
    settle();
    window->layoutIfNeeded();
    tapElement(*provider->alertVizlet(), "b0");
    provider->showAlertWithTitle("Second", "M", {ORVOAlertButtonParams("OK", [&] { ran += "second;"; })});
    settle();
    EXPECT_EQ(ran, "first;");
    EXPECT_TRUE(provider->alertViewPresenter().alertPopup()->isShowing());
}

TEST_F(AlertProviderTest, AnAlertThatCannotBePresentedIsAnsweredAtOnce) {
    std::string ran;
    // Without a key window the alert has nowhere to appear. Its handler still runs, so a caller
    // waiting for the answer is not left hanging.
    Application::shared().setKeyWindow(nullptr);
    provider->showAlertWithTitle("T", "M", {ORVOAlertButtonParams("OK", [&] { ran += "ok;"; })});
    pump();
    EXPECT_EQ(ran, "ok;");
}

TEST_F(AlertProviderTest, ShortcutsShowOneOKButtonAndTheKeyManagersAlertsComeHere) {
    std::string ran;
    // The static shortcut finds the shared provider itself. With no delegate set, the alert is a
    // system one.
    ORVOAlertProvider::orvo_showAlertViewWithTitle("T", "M", [&] { ran += "done;"; });
    auto alert = systemAlert();
    ASSERT_TRUE(alert);
    ASSERT_EQ(alert->actions().size(), 1u);
    EXPECT_EQ(alert->actions()[0]->title(), "OK");
    advance(1);
    alert->chooseAction(0);
    advance(1);
    EXPECT_EQ(ran, "done;");

    // The security library's alert operation reaches the shared provider.
    EXPECT_TRUE(orvo_showAlertViewWithTitle("Locked", "Too many tries", [&] { ran += "pin;"; }));
    ASSERT_TRUE(systemAlert());
    EXPECT_EQ(systemAlert()->title(), "Locked");
    advance(1);
    systemAlert()->chooseAction(0);
    advance(1);
    EXPECT_EQ(ran, "done;pin;");

    // Resetting must also take the provider out of the security library's slot, or that library
    // would go on using it.
    ORVOAlertProvider::resetSharedProvider();
    EXPECT_FALSE(ORVOAlertPresenting::shared());
}

TEST_F(AlertProviderTest, BeforeSetUpNothingIsShownAndTheCompletionRunsAtOnce) {
    // SetUp has already made a shared provider, so it is removed again to reach the state before
    // set-up.
    ORVOAlertProvider::resetSharedProvider();
    cstest::LogCapture logs;
    ORVOAlertProvider::orvo_showAlertViewWithMessage("Hello");
    int ran = 0;
    ORVOAlertProvider::orvo_showAlertViewWithMessage("Hello", [&] { ++ran; });
    // No pump comes before this check: the completion runs inside the call. The error is logged
    // with or without a completion, hence two lines below.
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(systemAlert());
    EXPECT_EQ(logs.errors(), std::vector<std::string>(2, "Attempting to access sharedProvider before setting it up."));
}

}  // namespace

}  // namespace alert_provider_test
