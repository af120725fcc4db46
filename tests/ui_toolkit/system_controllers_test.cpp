/*
 * Drives alerts, action sheets, the older delegate-based alert, the share sheet and the image
 * picker, mostly through injected taps and window keys, and checks what their handlers and
 * delegates hear and when. The fixture puts a recording root controller in a key window, and the
 * tests present from it. Time moves only when a test advances the manual clock, so the state right
 * after a tap can be told from the state once the dismissal has ended. Misuse is expected to show
 * up in reportedErrors() and in refused calls. The picker's library folder and camera source are
 * static settings, which TearDown clears.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/core/ErrorReporter.h"
#include "platform/device/Pasteboard.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/BarItemViews.h"
#include "platform/ui/Bitmap.h"
#include "platform/ui/EventInjector.h"
#include "platform/ui/ImagePickerController.h"
#include "platform/ui/Window.h"
#include "support/ControllerTestFixture.h"
#include "support/TempDir.h"

namespace system_controllers_test {

using namespace platform::ui;
using ::testing::ElementsAre;

namespace {

class SystemControllersTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        window->makeKeyAndVisible();
        root = std::make_shared<RecordingController>("root", log);
        window->setRootController(root);
        window->layoutIfNeeded();
        // The injector gets the same manual clock as the rest of the toolkit, so taps and
        // animations share one time line.
        injector = std::make_unique<EventInjector>(window, clock_);
    }
    void TearDown() override {
        injector.reset();
        // These two settings are static and outlive the test. Left in place, they would break
        // tests that expect no photo library or no camera at their start.
        ImagePickerController::setPhotoLibraryDirectory({});
        ImagePickerController::setCameraCapture({});
        ControllerTest::TearDown();
    }
    // Taps the middle of a view as a user would, so the tap has to find its way through the window
    // to the view. A null view, as from a find() that matched nothing, fails the test, but the
    // assertion returns from this helper only and the test goes on.
    void tapView(const std::shared_ptr<View>& v) {
        ASSERT_NE(v, nullptr);
        // Layout comes first because the tap point is worked out from the view's current bounds.
        window->layoutIfNeeded();
        injector->tap(v->convertPointTo(center(v->bounds()), nullptr));
    }
    std::shared_ptr<View> find(const std::string& id) { return window->viewWithAccessibilityIdentifier(id); }

    std::shared_ptr<RecordingController> root;
    std::unique_ptr<EventInjector> injector;
};

// Writes a PNG of one flat colour. The pictures differ in size alone, which is how a test tells
// them apart once loaded. A failed write ends this helper, not the test that called it.
void writePicture(const std::filesystem::path& path, int w, int h) {
    auto bitmap = Bitmap::make(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) bitmap->setPixel(x, y, {255, 200, 40, 40});
    }
    ASSERT_TRUE(bitmap->writePNG(path.string()));
}

}  // namespace

TEST_F(SystemControllersTest, AlertActionRunsItsHandlerOnceAfterTheAlertHasGone) {
    auto alert = AlertController::make("Delete?", "It cannot be undone.", AlertControllerStyle::Alert);
    std::vector<std::string> ran;
    // The handlers capture by reference, so an action does not own the alert it belongs to; the
    // test's local pointer must outlive them.
    alert->addAction(
        AlertAction::make("Cancel", AlertActionStyle::Cancel, [&](AlertAction& a) { ran.push_back(a.title()); }));
    alert->addAction(AlertAction::make("Delete", AlertActionStyle::Destructive, [&](AlertAction& a) {
        // The suffix records whether the alert still had a presenter when the handler ran.
        ran.push_back(a.title() + (alert->presentingViewController() ? " while shown" : " after"));
    }));
    EXPECT_FALSE(alert->chooseAction(1)) << "not presented";
    // Full screen is asked for to show that it makes no difference: the root's view stays in the
    // window and the root stays in the Appeared state.
    alert->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
    root->presentViewController(alert, true);
    // Half a second is enough for the animated presentation to finish.
    advance(0.5);
    EXPECT_EQ(root->view()->superview(), window) << "an alert is shown over its presenter";
    EXPECT_EQ(root->appearanceState(), ViewController::AppearanceState::Appeared);
    window->layoutIfNeeded();
    // Buttons are indexed in the order the actions were added, so 1 is Delete, wherever it is
    // placed on the card.
    auto card = alert->actionButtons()[1]->superview();
    EXPECT_EQ(card->frame().size.width, AlertController::kAlertWidth);
    // A smaller y is higher up: Delete, added second, sits above Cancel, added first.
    EXPECT_LT(alert->actionButtons()[1]->frame().origin.y, alert->actionButtons()[0]->frame().origin.y)
        << "the cancel action comes last";

    tapView(find("AlertAction1"));
    // The tap settles the answer at once but the handler waits for the dismissal, so for now
    // nothing has run and a second choice is refused.
    EXPECT_TRUE(ran.empty());
    EXPECT_FALSE(alert->chooseAction(0)) << "answered already";
    advance(0.5);
    // The exact list also proves that Delete ran once, that Cancel did not run, and that the early
    // chooseAction(1) left nothing behind.
    EXPECT_THAT(ran, ElementsAre("Delete after"));
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(SystemControllersTest, AlertRulesOneCancelDisabledActionsAndSheetsCancelOutside) {
    auto sheet = AlertController::make(std::nullopt, std::nullopt, AlertControllerStyle::ActionSheet);
    int cancels = 0, shares = 0;
    auto share = AlertAction::make("Share", AlertActionStyle::Default, [&](AlertAction&) { ++shares; });
    sheet->addAction(share);
    sheet->addAction(AlertAction::make("Cancel", AlertActionStyle::Cancel, [&](AlertAction&) { ++cancels; }));
    // A second cancel action is turned away with a reported error, so the sheet keeps two actions.
    sheet->addAction(AlertAction::make("Never", AlertActionStyle::Cancel));
    EXPECT_EQ(sheet->actions().size(), 2u);
    EXPECT_EQ(reportedErrors().size(), 1u);
    // Disabled after it was added: the sheet must follow the action's present state, not its state
    // at addAction.
    share->setEnabled(false);
    root->presentViewController(sheet, false);
    pump();
    window->layoutIfNeeded();
    EXPECT_FALSE(sheet->actionButtons()[0]->isEnabled());
    EXPECT_FALSE(sheet->chooseActionTitled("Share"));
    tapView(find("AlertAction0"));
    EXPECT_EQ(shares, 0);
    EXPECT_EQ(root->presentedViewController(), sheet);
    // The card itself is no way out; the dimmed area above it is.
    tapView(sheet->actionButtons()[0]->superview());
    // Handlers run after the dismissal, so a count of zero proves something only once enough time
    // has passed for one to finish.
    advance(0.5);
    EXPECT_EQ(cancels, 0);
    // A point near the top of the window. Tapping there runs the Cancel action's handler as well
    // as dismissing the sheet.
    injector->tap({195, 100});
    advance(0.5);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(SystemControllersTest, OlderAlertTellsItsDelegateTheButtonAndTheCancel) {
    struct Delegate : AlertViewDelegate {
        std::vector<std::string> seen;
        bool answersCancel = false;
        void clickedButtonAtIndex(AlertView&, long i) override { seen.push_back("clicked " + std::to_string(i)); }
        // Returning true tells the alert that the delegate has dealt with the cancel, and no click
        // is then reported. The call is noted only in that case.
        bool alertViewCancel(AlertView&) override {
            if (answersCancel) seen.push_back("cancel");
            return answersCancel;
        }
        void willDismissWithButtonIndex(AlertView&, long i) override { seen.push_back("will " + std::to_string(i)); }
        void didDismissWithButtonIndex(AlertView&, long i) override { seen.push_back("did " + std::to_string(i)); }
    };
    auto delegate = std::make_shared<Delegate>();
    std::weak_ptr<AlertView> weakAlert;
    {
        // The inner scope drops the test's own pointer, leaving just the weak one, so the alert
        // lives on only if something else holds it while shown.
        auto alert = std::make_shared<AlertView>("Title", "Message", "Cancel", std::vector<std::string>{"OK"});
        EXPECT_EQ(alert->cancelButtonIndex(), 0);
        // The cancel button takes index 0, so the other buttons count from 1 and "OK" is 1.
        EXPECT_EQ(alert->firstOtherButtonIndex(), 1);
        alert->setDelegate(delegate);
        alert->show();
        weakAlert = alert;
    }
    advance(0.5);
    ASSERT_FALSE(weakAlert.expired()) << "a shown alert keeps itself";
    EXPECT_TRUE(weakAlert.lock()->isVisible());
    tapView(find("AlertAction1"));
    // The click and the "will" call come with the tap; the "did" call waits for the animation,
    // after which the alert lets go of itself.
    EXPECT_THAT(delegate->seen, ElementsAre("clicked 1", "will 1"));
    advance(0.5);
    EXPECT_THAT(delegate->seen, ElementsAre("clicked 1", "will 1", "did 1"));
    EXPECT_TRUE(weakAlert.expired());

    // The system cancelling: a click of the cancel button unless the delegate answers.
    for (bool answers : {false, true}) {
        delegate->seen.clear();
        delegate->answersCancel = answers;
        auto alert = std::make_shared<AlertView>("T", "M", "Cancel");
        alert->setDelegate(delegate);
        alert->show();
        advance(0.5);
        // In both rounds the dismissal carries index 0, the cancel button's; the rounds differ
        // only in the first entry.
        alert->cancel();
        advance(0.5);
        if (answers) {
            EXPECT_THAT(delegate->seen, ElementsAre("cancel", "will 0", "did 0"));
        } else {
            EXPECT_THAT(delegate->seen, ElementsAre("clicked 0", "will 0", "did 0"));
        }
    }
    // Without a root controller there is nothing to present from: show() reports an error and the
    // alert stays hidden.
    window->setRootController(nullptr);
    reportedErrors().clear();
    auto lost = std::make_shared<AlertView>("T", "M");
    lost->show();
    EXPECT_FALSE(lost->isVisible());
    EXPECT_THAT(reportedErrors(), ElementsAre("An alert needs a key window with a root view controller"));
}

TEST_F(SystemControllersTest, ShareSheetCopiesToThePasteboardAndReportsAfterItHasGone) {
    platform::Pasteboard::general().clear();
    auto sheet = std::make_shared<ActivityViewController>(std::vector<platform::Value>{
        platform::Value::string("Join me"), platform::Value::url("https://example.org/x")});
    std::vector<std::string> reports;
    sheet->setCompletionWithItemsHandler([&](std::optional<std::string> type, bool completed, platform::ErrorPtr) {
        // A cancelled sheet passes no type, which is written here as "none".
        reports.push_back(type.value_or("none") + (completed ? " done" : " not done") +
                          (sheet->presentingViewController() ? " while shown" : ""));
    });
    sheet->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
    root->presentViewController(sheet, true);
    advance(0.5);
    EXPECT_EQ(root->view()->superview(), window);
    tapView(find("Activity.copyToPasteboard"));
    // One tap copies both items, the text as the string and the link as the URL. The copy is made
    // at once, while the report waits until the sheet has gone.
    EXPECT_EQ(platform::Pasteboard::general().string(), "Join me");
    EXPECT_EQ(platform::Pasteboard::general().url(), "https://example.org/x");
    EXPECT_TRUE(reports.empty());
    advance(0.5);
    EXPECT_THAT(reports, ElementsAre("copyToPasteboard done"));

    // Excluded types are not offered; cancelling reports no activity.
    auto other = std::make_shared<ActivityViewController>(std::vector<platform::Value>{platform::Value::string("t")});
    other->setExcludedActivityTypes({ActivityTypeCopyToPasteboard, ActivityTypeAirDrop, ActivityTypePrint});
    EXPECT_TRUE(other->availableActivities().empty());
    other->setCompletionWithItemsHandler([&](std::optional<std::string> type, bool completed, platform::ErrorPtr) {
        reports.push_back(type.value_or("none") + (completed ? " done" : " not done"));
    });
    root->presentViewController(other, true);
    advance(0.5);
    // An excluded type is refused when asked for by name too, not just left out of the list.
    EXPECT_FALSE(other->chooseActivity(ActivityTypeCopyToPasteboard));
    tapView(find(ActivityViewController::kCancelButtonIdentifier));
    advance(0.5);
    // Both sheets write to the same list, so the first one's entry is still at the front.
    EXPECT_THAT(reports, ElementsAre("copyToPasteboard done", "none not done"));
}

TEST_F(SystemControllersTest, ShareSheetRunsTheHostsActivities) {
    // A host activity that stores its completion callback instead of calling it, so the test
    // decides when the activity ends.
    struct Mail : Activity {
        std::vector<platform::Value> got;
        std::function<void(bool)> pending;
        std::string activityType() const override { return "mail"; }
        std::string activityTitle() const override { return "Mail"; }
        bool canPerformWithActivityItems(const std::vector<platform::Value>& items) const override {
            return !items.empty();
        }
        void performWithActivityItems(const std::vector<platform::Value>& items,
                                      std::function<void(bool)> done) override {
            got = items;
            pending = std::move(done);
        }
    };
    auto mail = std::make_shared<Mail>();
    auto sheet = std::make_shared<ActivityViewController>(std::vector<platform::Value>{platform::Value::string("x")},
                                                          std::vector<std::shared_ptr<Activity>>{mail});
    // The host passed one activity and two are offered: its own first, then one of the toolkit's.
    ASSERT_EQ(sheet->availableActivities().size(), 2u);
    EXPECT_EQ(sheet->availableActivities()[0]->activityType(), "mail");
    int reports = 0;
    sheet->setCompletionWithItemsHandler([&](std::optional<std::string> type, bool completed, platform::ErrorPtr) {
        ++reports;
        // These checks count only if the handler runs, which the reports counter proves at the
        // end.
        EXPECT_EQ(type, "mail");
        EXPECT_FALSE(completed);
    });
    root->presentViewController(sheet, false);
    pump();
    EXPECT_TRUE(sheet->chooseActivity("mail"));
    ASSERT_EQ(mail->got.size(), 1u);
    advance(1);
    EXPECT_EQ(reports, 0) << "the sheet waits for the activity";
    mail->pending(false);
    // Were this second call heard, there would be two reports and the second would say completed.
    mail->pending(true);  // heard once
    advance(1);
    EXPECT_EQ(reports, 1);
}

TEST_F(SystemControllersTest, ImagePickerReportsALibraryPictureTappedInTheWindow) {
    // The folder holds two pictures, a subfolder and a text file; only the pictures may be listed.
    // b.png is written first, yet a.png must lead the list.
    cstest::TempDir dir;
    writePicture(dir / "b.png", 8, 6);
    writePicture(dir / "a.png", 4, 4);
    std::filesystem::create_directory(dir / "album");
    std::ofstream(dir / "notes.txt") << "not a picture";
    EXPECT_FALSE(ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::PhotoLibrary));
    ImagePickerController::setPhotoLibraryDirectory(dir.path());
    EXPECT_TRUE(ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::PhotoLibrary));
    ASSERT_EQ(ImagePickerController::libraryPictures().size(), 2u);
    EXPECT_EQ(ImagePickerController::libraryPictures()[0].filename(), "a.png");

    struct Delegate : ImagePickerControllerDelegate {
        std::vector<platform::Value> picks;
        int cancels = 0;
        bool didFinishPickingMediaWithInfo(ImagePickerController& picker, const platform::Value& info) override {
            picks.push_back(info);
            // This delegate dismisses the picker itself and returns true to say so; the camera
            // test covers the delegate that returns false.
            picker.dismissViewController(true);
            return true;
        }
        bool didCancel(ImagePickerController&) override {
            ++cancels;
            return false;  // the picker goes by itself
        }
    };
    auto delegate = std::make_shared<Delegate>();
    auto picker = ImagePickerController::make();
    picker->setPickerDelegate(delegate);
    root->presentViewController(picker, true);
    advance(0.5);
    tapView(find("Photo.b.png"));
    ASSERT_EQ(delegate->picks.size(), 1u);
    const auto* info = delegate->picks[0].asDictionary();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(*info->get(ImagePickerMediaTypeKey).asString(), kImagePickerMediaTypeImage);
    // The URL holds the resolved path, so the expected one is resolved too; a temporary folder
    // reached through a symbolic link would not match otherwise.
    EXPECT_EQ(info->get(ImagePickerReferenceURLKey).asUrl()->text,
              "file://" + std::filesystem::weakly_canonical(dir / "b.png").string());
    auto image = std::dynamic_pointer_cast<Image>(*info->get(ImagePickerOriginalImageKey).asObject());
    ASSERT_NE(image, nullptr);
    // 8 by 6 is b.png; a.png is 4 by 4.
    EXPECT_EQ(image->size(), (Size{8, 6}));
    advance(0.5);
    EXPECT_EQ(root->presentedViewController(), nullptr);

    // Only pictures of the library can be picked.
    reportedErrors().clear();
    // As text this path starts inside the library, but "album/.." is the library again and the
    // next ".." is its parent, so it ends outside. The second path is inside but is no picture.
    // Each refusal reports one error.
    EXPECT_FALSE(picker->pickImageAtPath(dir / "album" / ".." / ".." / "etc" / "passwd"));
    EXPECT_FALSE(picker->pickImageAtPath(dir / "notes.txt"));
    EXPECT_EQ(reportedErrors().size(), 2u);

    // A cancel the delegate does not answer dismisses the picker.
    root->presentViewController(picker, false);
    pump();
    tapView(find(ImagePickerController::kCancelItemIdentifier));
    advance(0.5);
    EXPECT_EQ(delegate->cancels, 1);
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(SystemControllersTest, ImagePickerCameraNeedsACaptureSource) {
    auto picker = ImagePickerController::make();
    picker->setSourceType(ImagePickerSourceType::Camera);
    // With no capture source the camera is refused with an error, and the picker stays on the
    // photo library.
    EXPECT_EQ(picker->sourceType(), ImagePickerSourceType::PhotoLibrary);
    EXPECT_EQ(reportedErrors().size(), 1u);
    auto shot = Image::withBitmap(Bitmap::make(3, 2));
    // The image is captured by value, so the static capture function shares its ownership until
    // TearDown clears it.
    ImagePickerController::setCameraCapture([shot] { return shot; });
    picker->setSourceType(ImagePickerSourceType::Camera);
    ASSERT_EQ(picker->sourceType(), ImagePickerSourceType::Camera);
    int picks = 0;
    struct Delegate : ImagePickerControllerDelegate {
        // A local struct cannot use the test's local variables, so it is handed a pointer to the
        // counter, set before the picker can call it.
        int* picks;
        bool didFinishPickingMediaWithInfo(ImagePickerController&, const platform::Value& info) override {
            ++*picks;
            // A camera shot comes from no library file, so there is no URL to refer to.
            EXPECT_FALSE(info.asDictionary()->contains(ImagePickerReferenceURLKey));
            return false;
        }
    };
    auto delegate = std::make_shared<Delegate>();
    delegate->picks = &picks;
    picker->setPickerDelegate(delegate);
    root->presentViewController(picker, false);
    pump();
    tapView(find(ImagePickerController::kTakePictureIdentifier));
    EXPECT_EQ(picks, 1);
    advance(0.5);
    EXPECT_EQ(root->presentedViewController(), nullptr) << "an unanswered pick dismisses the picker";
}

TEST_F(SystemControllersTest, AlertAnswersTheWindowsKeys) {
    std::vector<std::string> ran;
    // Builds a fresh alert for each key press. Without a preferred action it has one default
    // action beside Cancel; with one, "Later" is added as a rival default action, so Return must
    // go by the preference.
    auto make = [&](bool preferred) {
        auto alert = AlertController::make("Sign out?", std::nullopt, AlertControllerStyle::Alert);
        alert->addAction(
            AlertAction::make("Stay", AlertActionStyle::Cancel, [&](AlertAction& a) { ran.push_back(a.title()); }));
        auto go =
            AlertAction::make("Sign out", AlertActionStyle::Default, [&](AlertAction& a) { ran.push_back(a.title()); });
        alert->addAction(go);
        if (preferred) {
            alert->addAction(AlertAction::make("Later", AlertActionStyle::Default));
            alert->setPreferredAction(go);
        }
        return alert;
    };
    root->presentViewController(make(false), true);
    advance(0.5);
    EXPECT_TRUE(window->sendKey(keyPress(Key::Return)));
    // Lets the alert leave and its handler run before the next one is presented.
    advance(0.5);
    root->presentViewController(make(true), true);
    advance(0.5);
    EXPECT_TRUE(window->sendKey(keyPress(Key::Return)));
    advance(0.5);
    root->presentViewController(make(false), true);
    advance(0.5);
    EXPECT_TRUE(window->sendKey(keyPress(Key::Escape)));
    advance(0.5);
    // Return gives "Sign out" twice, first as the only default action and then as the preferred
    // one; Escape gives the cancel action.
    EXPECT_THAT(ran, ElementsAre("Sign out", "Sign out", "Stay"));
    EXPECT_FALSE(window->sendKey(keyPress(Key::Escape))) << "the alert has gone";
}

}  // namespace system_controllers_test
