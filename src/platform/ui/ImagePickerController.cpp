/*
 * Lets the user pick a picture from a folder or take one through a capture function, both set once
 * for the whole process and guarded by one mutex. The picker's root screen shows either a grid of
 * thumbnails or a shutter button, and its buttons call back into the picker through weak
 * references. pickImageAtPath and takePicture build a dictionary describing the picture and pass
 * it to finishPicking, which offers it to the delegate and dismisses the picker if the delegate
 * does not answer. The picker must be owned by a shared_ptr before its root screen is created.
 */
#include "platform/ui/ImagePickerController.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "platform/core/ErrorReporter.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/ui/BarItemViews.h"

namespace platform::ui {

namespace {

constexpr double kThumbSize = 96;
constexpr double kThumbGap = 4;

struct PickerSources {
    platform::Mutex mutex;
    std::filesystem::path library CS_GUARDED_BY(mutex);
    std::function<ImagePtr()> camera CS_GUARDED_BY(mutex);
};

// Built on the first call, which C++ makes thread-safe, so it can be used during the start-up of
// other static objects.
PickerSources& sources() {
    static PickerSources s;
    return s;
}

// Goes by the extension alone, in either case: "A.JPG" counts as a picture whatever it contains.
// The unsigned char parameter matters because tolower is undefined for negative values.
bool isPictureName(const std::filesystem::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".gif" || ext == ".webp";
}

std::string fileURL(const std::filesystem::path& p) { return "file://" + p.string(); }

// The first screen of the picker: the library's pictures as a grid of
// buttons, or the camera's shutter button; Cancel on the right of the bar.
class PickerSourceController : public ViewController {
public:
    // The picker owns this screen through its controller stack, so a strong reference back would
    // keep both alive for good.
    explicit PickerSourceController(std::weak_ptr<ImagePickerController> picker) : picker_(std::move(picker)) {}
    std::string typeName() const override { return "PickerSourceController"; }

    void viewDidLoad() override {
        auto weak = picker_;
        auto cancel = BarButtonItem::withSystemItem(BarButtonSystemItem::Cancel, [weak](BarButtonItem&) {
            if (auto p = weak.lock()) p->cancel();
        });
        cancel->setAccessibilityIdentifier(ImagePickerController::kCancelItemIdentifier);
        navigationItem().setRightBarButtonItem(cancel);
        reload();
    }
    // Builds the screen again on each appearance, which picks up a changed source type or folder
    // content.
    void viewWillAppear(bool) override { reload(); }

private:
    void reload() {
        auto picker = picker_.lock();
        auto root = viewIfLoaded();
        if (!picker || !root) return;
        // Walks a copy of the list, since removing a view changes the parent's own list.
        for (auto& v : std::vector<std::shared_ptr<View>>(root->subviews())) v->removeFromSuperview();
        root->setBackgroundColor(Color::white(1));
        auto weak = picker_;
        // Below the picker's navigation bar: in a window the safe area leaves
        // it out already.
        const double top = std::max(root->safeAreaInsets().top, NavigationBar::kContentHeight) + kThumbGap;
        if (picker->sourceType() == ImagePickerSourceType::Camera) {
            setTitle("Camera");
            auto shutter = makeView<ItemButton>("Take Picture");
            shutter->setAccessibilityIdentifier(ImagePickerController::kTakePictureIdentifier);
            // Captures the weak reference: a strong one would form a cycle from picker to screen
            // to button and back.
            shutter->addTarget(TouchUpInside, [weak](Control&, unsigned) {
                if (auto p = weak.lock()) p->takePicture();
            });
            Size s = shutter->sizeThatFits({0, 0});
            // Centres the button: in a view 320 wide, a button 120 wide starts at x = 100.
            shutter->setFrame({(root->bounds().size.width - s.width) / 2, top + 40, s.width, s.height});
            root->addSubview(shutter);
            return;
        }
        // Reached for SavedPhotosAlbum as well, which shows the same folder as PhotoLibrary.
        setTitle("Photos");
        const double width = root->bounds().size.width;
        // A width of 320 gives (320 - 4) / 100, cut to 3 columns. The lower bound of 1 keeps the
        // division by columns below valid when the view is narrow or has no size yet.
        const int columns = std::max(1, static_cast<int>((width - kThumbGap) / (kThumbSize + kThumbGap)));
        int index = 0;
        for (const auto& path : ImagePickerController::libraryPictures()) {
            auto image = Image::withContentsOfFile(path);
            // A file that cannot be decoded is skipped before index grows, so it leaves no gap in
            // the grid.
            if (!image) continue;
            auto thumb = makeView<ItemButton>(std::string(), image);
            thumb->setAccessibilityIdentifier("Photo." + path.filename().string());
            thumb->setClipsToBounds(true);
            thumb->addTarget(TouchUpInside, [weak, path](Control&, unsigned) {
                if (auto p = weak.lock()) p->pickImageAtPath(path);
            });
            // With 3 columns, index 4 falls in row 1, column 1, so its thumbnail sits at x = 4 +
            // 100 = 104 and 100 points below the first row.
            int row = index / columns;
            int column = index % columns;
            thumb->setFrame({kThumbGap + column * (kThumbSize + kThumbGap), top + row * (kThumbSize + kThumbGap),
                             kThumbSize, kThumbSize});
            root->addSubview(thumb);
            ++index;
        }
    }

    std::weak_ptr<ImagePickerController> picker_;
};

}  // namespace

void ImagePickerController::setPhotoLibraryDirectory(std::filesystem::path directory) {
    platform::MutexLock lock(sources().mutex);
    sources().library = std::move(directory);
}

std::filesystem::path ImagePickerController::photoLibraryDirectory() {
    platform::MutexLock lock(sources().mutex);
    // Returns a copy made under the lock, so callers can do slow file work without holding it.
    return sources().library;
}

void ImagePickerController::setCameraCapture(std::function<ImagePtr()> capture) {
    platform::MutexLock lock(sources().mutex);
    sources().camera = std::move(capture);
}

bool ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType type) {
    if (type == ImagePickerSourceType::Camera) {
        platform::MutexLock lock(sources().mutex);
        return static_cast<bool>(sources().camera);
    }
    // With an error code passed in, a missing or unreadable folder yields false instead of an
    // exception.
    std::error_code ec;
    auto dir = photoLibraryDirectory();
    return !dir.empty() && std::filesystem::is_directory(dir, ec);
}

std::vector<std::filesystem::path> ImagePickerController::libraryPictures() {
    std::vector<std::filesystem::path> pictures;
    auto dir = photoLibraryDirectory();
    std::error_code ec;
    if (dir.empty() || !std::filesystem::is_directory(dir, ec)) return pictures;
    // Lists only the folder itself, not its subfolders. An error in stepping ends the loop and the
    // pictures found so far are kept.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && isPictureName(it->path())) pictures.push_back(it->path());
    }
    // Directory order is unspecified, so sorting has to come before the cut: of 250 pictures, the
    // first 200 by path are kept on every call.
    std::sort(pictures.begin(), pictures.end());
    if (pictures.size() > kMaxLibraryPictures) pictures.resize(kMaxLibraryPictures);
    return pictures;
}

ImagePickerController::ImagePickerController() = default;

std::shared_ptr<ImagePickerController> ImagePickerController::make() {
    auto picker = std::make_shared<ImagePickerController>();
    // Cannot move into the constructor, because shared_from_this works only once a shared_ptr owns
    // the picker.
    picker->ensureRoot();
    return picker;
}

void ImagePickerController::ensureRoot() {
    // Does nothing when a controller is already in place, so make and loadView can both call it.
    if (viewControllers().empty()) {
        auto self = std::static_pointer_cast<ImagePickerController>(shared_from_this());
        setViewControllers({std::make_shared<PickerSourceController>(self)}, false);
    }
}

void ImagePickerController::loadView() {
    // Puts the root screen in place before the base class builds its view around the stack.
    ensureRoot();
    NavigationController::loadView();
}

void ImagePickerController::setSourceType(ImagePickerSourceType type) {
    if (type == sourceType_) return;
    // Tested before anything is stored, so a refused type leaves the current source and screen as
    // they were.
    if (!isSourceTypeAvailable(type)) {
        platform::reportError(
            __func__, __LINE__,
            "The image picker's source type " + std::to_string(static_cast<int>(type)) + " is not available");
        return;
    }
    sourceType_ = type;
    if (auto root = viewControllers().empty() ? nullptr : viewControllers().front()) {
        // The root screen rebuilds itself in viewWillAppear, so one that is already showing is
        // taken through a disappearance and a new appearance, without animation. A screen not yet
        // showing reads the new type when it next appears.
        if (root->appearanceState() == AppearanceState::Appeared) {
            root->beginAppearanceTransition(false, false);
            root->endAppearanceTransition();
            root->beginAppearanceTransition(true, false);
            root->endAppearanceTransition();
        }
    }
}

bool ImagePickerController::pickImageAtPath(const std::filesystem::path& path) {
    // Refuses under the camera source, without an error report. Both library types pass.
    if (sourceType_ == ImagePickerSourceType::Camera) return false;
    std::error_code ec;
    // Both paths are resolved first, so ".." parts and symbolic links are followed before the
    // comparison.
    auto dir = std::filesystem::weakly_canonical(photoLibraryDirectory(), ec);
    auto file = std::filesystem::weakly_canonical(path, ec);
    // The file must lie directly in the library folder: for a library at /pics, /pics/a.png
    // passes, while /pics/sub/a.png has the parent /pics/sub and is refused.
    if (ec || dir.empty() || file.parent_path() != dir || !isPictureName(file)) {
        platform::reportError(__func__, __LINE__, "The picked file is not a picture of the photo library");
        return false;
    }
    platform::ErrorPtr error;
    auto image = Image::withContentsOfFile(file, &error);
    if (!image) {
        platform::reportError(__func__, __LINE__,
                              "Could not read the picked picture " + file.filename().string() + ": " +
                                  (error ? error->localizedDescription() : std::string("unknown error")));
        return false;
    }
    platform::Dictionary info;
    info.set(ImagePickerMediaTypeKey, platform::Value::string(kImagePickerMediaTypeImage));
    info.set(ImagePickerOriginalImageKey, platform::Value::object(std::const_pointer_cast<Image>(image)));
    // Built from the resolved path, so it can differ in spelling from the path the caller passed.
    info.set(ImagePickerReferenceURLKey, platform::Value::url(fileURL(file)));
    finishPicking(platform::Value::dictionary(std::move(info)));
    return true;
}

bool ImagePickerController::takePicture() {
    if (sourceType_ != ImagePickerSourceType::Camera) return false;
    std::function<ImagePtr()> capture;
    {
        platform::MutexLock lock(sources().mutex);
        // Copied under the lock but called after its release, so a slow capture does not block
        // other users of the sources, and the function may itself call setCameraCapture without
        // deadlock.
        capture = sources().camera;
    }
    ImagePtr image = capture ? capture() : nullptr;
    // Covers both no camera function and a capture that returned no picture. Nothing is reported
    // and the picker stays open for another try.
    if (!image) return false;
    // Carries no reference URL, since the picture comes from no library file. Receivers must allow
    // for the missing key.
    platform::Dictionary info;
    info.set(ImagePickerMediaTypeKey, platform::Value::string(kImagePickerMediaTypeImage));
    info.set(ImagePickerOriginalImageKey, platform::Value::object(std::const_pointer_cast<Image>(image)));
    finishPicking(platform::Value::dictionary(std::move(info)));
    return true;
}

void ImagePickerController::finishPicking(platform::Value info) {
    // Keeps the picker alive through the delegate call, in which the delegate may dismiss it and
    // drop the last outside reference.
    auto self = shared_from_this();
    auto d = pickerDelegate();
    // True from the delegate means it takes over the dismissal. With no delegate, or one that has
    // been destroyed, the picker closes itself.
    if (!d || !d->didFinishPickingMediaWithInfo(*this, info)) dismissViewController(true);
}

void ImagePickerController::cancel() {
    auto self = shared_from_this();
    auto d = pickerDelegate();
    // Same contract as in finishPicking: an unanswered cancel dismisses the picker here.
    if (!d || !d->didCancel(*this)) dismissViewController(true);
}

}  // namespace platform::ui
