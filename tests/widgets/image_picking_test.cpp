// Picking a picture through the wrapper around the toolkit's image picker
// (a library folder and a camera function as the host's doubles): a camera
// picture is reported at once; a library picture is read in full, previewed
// inside the picker and reported with the picker's information on confirm;
// failed or empty reads end as a cancel after an ERROR line. The preview's
// own delegate contract and preconditions.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/core/AssertionHandler.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Window.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/WidgetTestImages.h"
#include "ui_toolkit/support/UITestFixture.h"
#include "widgets/media/WDXAssetsLibrary.h"
#include "widgets/media/WDXPreviewableImagePicker.h"

namespace image_picking_test {

using namespace platform::ui;

namespace {

// Pictures enter through the picker in a real window, and this class records what the wrapper
// reports back. A library pick starts an asynchronous read, whose data goes to a preview on the
// picker's own navigation stack, and the preview's confirm button turns it into a reported pick.
// Tests therefore call settle() between picking and looking for the preview. The library folder,
// the camera function and the shared assets library are global settings, so the fixture resets
// them after each test. The last test drives the preview controller alone, without the wrapper.
class Owner : public WDXPreviewableImagePickerDelegate {
public:
    std::vector<platform::Value> picks;
    int cancels = 0;
    void previewableImagePickerDidFinishPickingMediaWithInfo(WDXPreviewableImagePicker&,
                                                             const platform::Value& info) override {
        picks.push_back(info);
    }
    void previewableImagePickerDidCancel(WDXPreviewableImagePicker&) override { ++cancels; }
};

// A library that answers as it is told.
class LibraryDouble : public WDXAssetsLibrary {
public:
    // There are three ways to deliver no picture: the failure handler is called, the result
    // handler gets no value, or it gets zero bytes.
    enum class Answer { Fail, Missing, Empty } answer = Answer::Fail;
    // Keeps the requested URLs, so a test can also show that no read took place.
    std::vector<std::string> asked;
    void assetForURL(const std::string& url, ResultHandler result, FailureHandler failure) override {
        asked.push_back(url);
        // The answer is queued, so the caller returns before either handler runs. The block holds
        // a plain this pointer and reads the answer field only when it runs, so the double must
        // stay alive, and its answer unchanged, until the queue has been drained.
        platform::Queue::main()->async([this, result, failure] {
            if (answer == Answer::Fail)
                failure(platform::Error::make("ALAssetsLibraryErrorDomain", -3311));
            else if (answer == Answer::Missing)
                result(std::nullopt);
            else
                result(platform::Bytes{});
        });
    }
};

// Writes in binary mode so that the file holds exactly the given bytes, which a test later
// compares with the preview's data. The stream is flushed and closed when it goes out of scope.
void write(const std::filesystem::path& p, const platform::Bytes& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class ImagePickingTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        write(library.path() / "moving.gif", *widgets_test::twoFrameGIF(60, 40));
        write(library.path() / "still.png", *widgets_test::pngOfSize(80, 50));
        // The files are already in place when the folder becomes the photo library.
        ImagePickerController::setPhotoLibraryDirectory(library.path());
        ImagePickerController::setCameraCapture([] { return Image::withBitmap(Bitmap::make(30, 20, 1, true), 1); });
        owner = std::make_shared<Owner>();
        wrapper = WDXPreviewableImagePicker::make();
        wrapper->setDelegate(owner);
        wrapper->imagePreviewConfirmationButtonTitle = "Use";
        wrapper->imagePreviewControllerTitle = "Preview";
        wrapper->imagePickerControllerCancelButtonText = "Cancel";
        window = Window::make({0, 0, 320, 480});
        // The picker becomes the window's root so that its pushes and pops run as real
        // transitions. The settle() call below lets the first appearance finish before a test
        // begins.
        window->setRootController(wrapper->pickerController());
        window->makeKeyAndVisible();
        settle();
    }
    void TearDown() override {
        // A double left here would answer the reads of the next test.
        WDXAssetsLibrary::setShared(nullptr);
        ImagePickerController::setPhotoLibraryDirectory({});
        ImagePickerController::setCameraCapture({});
        // The window holds the picker's controller as its root, so it is let go before the
        // wrapper.
        window.reset();
        wrapper.reset();
        UITest::TearDown();
    }
    // Advances time by 50 steps of 0.02, one second in all. Small steps let work queued by one
    // step, such as a push after a read, run in later ones.
    void settle() {
        for (int i = 0; i < 50; ++i) advance(0.02);
        window->layoutIfNeeded();
    }
    // Returns null when the top controller is not a preview, so tests also use it to show that
    // none was pushed.
    std::shared_ptr<WDXImagePreviewController> preview() const {
        return std::dynamic_pointer_cast<WDXImagePreviewController>(wrapper->pickerController()->topViewController());
    }
    // A failed ASSERT here leaves only this helper and not the calling test, so callers check the
    // number of picks afterwards.
    void confirm() {
        auto p = preview();
        ASSERT_TRUE(p);
        auto item = p->navigationItem().rightBarButtonItem();
        ASSERT_TRUE(item);
        EXPECT_EQ(item->title(), "Use");
        EXPECT_EQ(item->style(), BarButtonItemStyle::Done);
        item->performAction();
    }
    // Gives an empty string when the information carries no URL, so a search in the result fails
    // without dereferencing null.
    static std::string referenceOf(const platform::Value& info) {
        auto* url = info[ImagePickerReferenceURLKey].asUrl();
        return url ? url->text : "";
    }

    // Declared first and so destroyed last: the folder object outlives the wrapper and the window.
    cstest::TempDir library;
    std::shared_ptr<Owner> owner;
    std::shared_ptr<WDXPreviewableImagePicker> wrapper;
    std::shared_ptr<Window> window;
};

TEST_F(ImagePickingTest, CameraPictureIsReportedAtOnce) {
    cstest::LogCapture logs;
    // This local double hides the fixture's folder of the same name.
    auto library = std::make_shared<LibraryDouble>();
    WDXAssetsLibrary::setShared(library);
    wrapper->setSourceType(1);
    ASSERT_TRUE(wrapper->pickerController()->takePicture());
    // Nothing settles in between, so the pick must be reported within the takePicture call itself.
    ASSERT_EQ(owner->picks.size(), 1u);
    EXPECT_TRUE(owner->picks[0][ImagePickerOriginalImageKey].objectAs<Image>());
    EXPECT_TRUE(library->asked.empty());
    // A camera picture leaves no stored information waiting for a confirmation.
    EXPECT_TRUE(wrapper->currentMediaInfo().isNil());
    settle();
    EXPECT_FALSE(preview());
    EXPECT_TRUE(logs.hasMessage("INFO", "User has clicked photo from camera"));
    // The same source again is not passed on.
    wrapper->pickerController()->setSourceType(ImagePickerSourceType::PhotoLibrary);
    // The picker's source was changed directly, without the wrapper. That it stays at PhotoLibrary
    // shows that the wrapper compares with the value it was last given, not with the picker's
    // current one.
    wrapper->setSourceType(1);
    EXPECT_EQ(wrapper->pickerController()->sourceType(), ImagePickerSourceType::PhotoLibrary);
}

TEST_F(ImagePickingTest, LibraryPictureIsPreviewedAndConfirmedWithThePickersInformation) {
    cstest::LogCapture logs;
    ASSERT_TRUE(wrapper->pickerController()->pickImageAtPath(library.path() / "moving.gif"));
    EXPECT_TRUE(owner->picks.empty());
    settle();
    auto shown = preview();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title(), "Preview");
    EXPECT_FALSE(shown->navigationItem().leftBarButtonItem());  // back, no cancel
    // The full stored bytes: the GIF plays.
    EXPECT_EQ(*shown->imageData(), *widgets_test::twoFrameGIF(60, 40));
    ASSERT_TRUE(shown->imagePreviewPage()->photoImageView()->image());
    EXPECT_TRUE(shown->imagePreviewPage()->photoImageView()->image()->isAnimated());
    EXPECT_TRUE(logs.hasMessage("INFO", "User picked image from photo library"));

    // Back to the list, another picture, confirm: the second one's information.
    wrapper->pickerController()->popViewController(false);
    settle();
    ASSERT_TRUE(wrapper->pickerController()->pickImageAtPath(library.path() / "still.png"));
    settle();
    confirm();
    ASSERT_EQ(owner->picks.size(), 1u);
    // The reference is a full URL, so the file name is searched for within it.
    EXPECT_NE(referenceOf(owner->picks[0]).find("still.png"), std::string::npos);
    EXPECT_TRUE(owner->picks[0][ImagePickerOriginalImageKey].objectAs<Image>());
    EXPECT_EQ(owner->cancels, 0);
}

TEST_F(ImagePickingTest, WithoutAReferenceThePreviewShowsThePNGOfThePicture) {
    platform::Dictionary info;
    // The picture is the only entry. The cast drops const because the value holder takes a pointer
    // to a non-const object.
    info.set(
        ImagePickerOriginalImageKey,
        platform::Value::object(std::const_pointer_cast<Image>(Image::withBitmap(Bitmap::make(24, 12, 1, true), 1))));
    // Hands the information straight to the picker, bypassing the library folder.
    wrapper->pickerController()->finishPicking(platform::Value::dictionary(std::move(info)));
    settle();
    auto shown = preview();
    ASSERT_TRUE(shown);
    // Without a URL there are no stored bytes to read, so the preview's data has to be encoded
    // from the picture itself.
    EXPECT_TRUE(wdx_isPNG(*shown->imageData()));
    EXPECT_EQ(shown->imagePreviewPage()->photoSize(), Size(24, 12));
    confirm();
    ASSERT_EQ(owner->picks.size(), 1u);
    // The confirmed information is what the picker supplied, with no reference added.
    EXPECT_TRUE(owner->picks[0][ImagePickerReferenceURLKey].isNil());
}

TEST_F(ImagePickingTest, FailedMissingOrEmptyReadsEndAsACancel) {
    auto double_ = std::make_shared<LibraryDouble>();
    WDXAssetsLibrary::setShared(double_);
    for (auto answer : {LibraryDouble::Answer::Fail, LibraryDouble::Answer::Missing, LibraryDouble::Answer::Empty}) {
        double_->answer = answer;
        // A new capture for each pass makes the count of one error below belong to this answer
        // alone.
        cstest::LogCapture logs;
        // The owner is shared by all passes, so its count runs 1, 2, 3 and only the difference
        // matters. Each pass also shows that the picker still accepts a pick after the previous
        // cancel.
        int before = owner->cancels;
        ASSERT_TRUE(wrapper->pickerController()->pickImageAtPath(library.path() / "still.png"));
        EXPECT_EQ(owner->cancels, before);  // not yet: the read answers later
        settle();
        EXPECT_EQ(owner->cancels, before + 1);
        ASSERT_EQ(logs.errors().size(), 1u);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The URL that follows varies with the temporary folder.
        EXPECT_EQ(logs.errors()[0].rfind("Could not fetch asset from URL: file://", 0), 0u) << logs.errors()[0];
        EXPECT_FALSE(preview());
    }
    EXPECT_TRUE(owner->picks.empty());
    // The folder library refuses a file outside its folder.
    WDXAssetsLibrary::setShared(nullptr);
    cstest::TempDir elsewhere;
    write(elsewhere.path() / "other.png", *widgets_test::pngOfSize(5, 5));
    // Starts as a non-null pointer, so the null found at the end must have come from the callback.
    WDXImageData got = std::make_shared<const platform::Bytes>();
    bool answered = false;
    // The path begins with the library folder but leaves it through "..", so comparing the start
    // of the text would not be enough to refuse it. The block refers to local variables, so it has
    // to run before the test ends, which settle() sees to.
    wdx_getDataAtAssetsLibraryURL(
        "file://" + (library.path() / ".." / elsewhere.path().filename() / "other.png").string(), [&](WDXImageData d) {
            answered = true;
            got = d;
        });
    settle();
    EXPECT_TRUE(answered);
    EXPECT_FALSE(got);
}

TEST_F(ImagePickingTest, CancelFromThePicker) {
    cstest::LogCapture logs;
    wrapper->pickerController()->cancel();
    EXPECT_EQ(owner->cancels, 1);
    EXPECT_TRUE(logs.hasMessage("INFO", "User cancelled picking image"));
}

// Records the calls in order, with the byte count for data, so a test can compare the whole
// sequence. The flag stands for an optional method: the controller asks answersDidSelectImage
// before it delivers a decoded picture.
class PreviewDelegate : public WDXImagePreviewControllerDelegate {
public:
    bool wantsImage = false;
    std::vector<std::string> calls;
    ImagePtr image;
    void imagePreviewControllerDidSelectImageWithData(WDXImagePreviewController&, const WDXImageData& d) override {
        calls.push_back("data " + std::to_string(d->size()));
    }
    bool answersDidSelectImage() const override { return wantsImage; }
    void imagePreviewControllerDidSelectImage(WDXImagePreviewController&, ImagePtr i) override {
        calls.push_back("image");
        image = i;
    }
    void imagePreviewControllerDidTapCancelButton(WDXImagePreviewController&) override { calls.push_back("cancel"); }
};

TEST_F(ImagePickingTest, PreviewTellsItsDelegateAndChecksItsArguments) {
    auto data = widgets_test::pngOfSize(16, 8);
    auto preview = WDXImagePreviewController::make(data, std::string("Send"), std::nullopt);
    ASSERT_TRUE(preview);
    auto d = std::make_shared<PreviewDelegate>();
    preview->setDelegate(d);
    preview->sendButtonPressed();
    d->wantsImage = true;
    preview->sendButtonPressed();
    // The first press gives only the data entry. The second, with the flag set, gives data and
    // then image, which makes three entries.
    ASSERT_EQ(d->calls, (std::vector<std::string>{"data " + std::to_string(data->size()),
                                                  "data " + std::to_string(data->size()), "image"}));
    EXPECT_EQ(d->image->size(), Size(16, 8));
    // The text is in place before the button is shown, and the new bar item takes it as its title.
    preview->cancelButtonText = "Back";
    preview->setShowCancelButton(true);
    ASSERT_TRUE(preview->navigationItem().leftBarButtonItem());
    EXPECT_EQ(preview->navigationItem().leftBarButtonItem()->title(), "Back");
    preview->navigationItem().leftBarButtonItem()->performAction();
    EXPECT_EQ(d->calls.back(), "cancel");
    preview->setShowCancelButton(false);
    EXPECT_FALSE(preview->navigationItem().leftBarButtonItem());
    // The page gets the data on appearance.
    preview->loadViewIfNeeded();
    // No window is involved in this test, so the appearance calls are made by hand.
    preview->beginAppearanceTransition(true, false);
    preview->endAppearanceTransition();
    // This compares shared pointers: the page must hold the same data object and not an equal
    // copy.
    EXPECT_EQ(preview->imagePreviewPage()->imageData(), data);

    platform::ScopedAssertionRecorder recorder;
    EXPECT_FALSE(WDXImagePreviewController::make(nullptr, std::string("Send"), std::nullopt));
    // The second argument, the confirm button's title, is required, while the third may be absent.
    // Each failed call returns null and adds one description, in call order.
    EXPECT_FALSE(WDXImagePreviewController::make(data, std::nullopt, std::nullopt));
    EXPECT_FALSE(WDXImagePreviewController::makeWithImage(nullptr, std::string("Send"), std::nullopt));
    EXPECT_EQ(recorder.descriptions(), (std::vector<std::string>{"Invalid parameter not satisfying: imageData",
                                                                 "Invalid parameter not satisfying: title",
                                                                 "Invalid parameter not satisfying: image"}));
    // Only a picture is passed in, so the controller has to produce the PNG data itself. The third
    // argument becomes the controller's title.
    auto fromImage =
        WDXImagePreviewController::makeWithImage(Image::withData(*data), std::string("Send"), std::string("T"));
    ASSERT_TRUE(fromImage);
    EXPECT_TRUE(wdx_isPNG(*fromImage->imageData()));
    EXPECT_EQ(fromImage->title(), "T");
}

}  // namespace

}  // namespace image_picking_test
