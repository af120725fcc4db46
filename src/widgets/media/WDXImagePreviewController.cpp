/*
 * Builds a preview screen from encoded image bytes and hands those same bytes back through the
 * delegate on confirmation. Both factories end in make(), which checks the arguments before wiring
 * the confirm button; an image given instead of bytes is first encoded as PNG. The bytes are held
 * from construction, but the page that shows them exists only after viewDidLoad and gets them in
 * viewWillAppear.
 */
#include "widgets/media/WDXImagePreviewController.h"

#include "platform/core/AssertionHandler.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/image/ImageEncoder.h"

using namespace platform::ui;

namespace {

// Reports a broken precondition by the argument's name.
bool satisfied(bool holds, const char* name) {
    // The condition is handed back so that a caller can report and bail out in one expression;
    // with || between two checks, just the first broken one is reported.
    if (!holds) PLATFORM_ASSERT_FAILURE("Invalid parameter not satisfying: %s", name);
    return holds;
}

}  // namespace

std::shared_ptr<WDXImagePreviewController> WDXImagePreviewController::make(
    WDXImageData imageData, std::optional<std::string> confirmationButtonTitle,
    std::optional<std::string> controllerTitle) {
    if (!satisfied(imageData != nullptr, "imageData") || !satisfied(confirmationButtonTitle.has_value(), "title"))
        return nullptr;
    // The title is dereferenced here and again for the button, which is why the check above has to
    // come first.
    auto preview = std::make_shared<WDXImagePreviewController>(std::move(imageData), *confirmationButtonTitle);
    preview->setEdgesForExtendedLayout(RectEdgeNone);
    if (controllerTitle) preview->setTitle(*controllerTitle);
    // The controller holds its navigation item and so the button and this handler; a strong
    // capture would close a cycle and keep the screen alive.
    std::weak_ptr<WDXImagePreviewController> weak = preview;
    preview->navigationItem().setRightBarButtonItem(
        BarButtonItem::withTitle(*confirmationButtonTitle, BarButtonItemStyle::Done, [weak](BarButtonItem&) {
            if (auto self = weak.lock()) self->sendButtonPressed();
        }));
    return preview;
}

std::shared_ptr<WDXImagePreviewController> WDXImagePreviewController::makeWithImage(
    ImagePtr image, std::optional<std::string> confirmationButtonTitle, std::optional<std::string> controllerTitle) {
    if (!satisfied(image != nullptr, "image") || !satisfied(confirmationButtonTitle.has_value(), "title"))
        return nullptr;
    auto png = pngData(*image);
    // A failed encoding passes nullptr on, so make() reports "imageData" and the caller gets
    // nullptr.
    return make(png ? std::make_shared<const platform::Bytes>(std::move(*png)) : nullptr,
                std::move(confirmationButtonTitle), std::move(controllerTitle));
}

WDXImagePreviewController::WDXImagePreviewController(WDXImageData imageData, std::string confirmationButtonTitle)
    : imageData_(std::move(imageData)), confirmationTitle_(std::move(confirmationButtonTitle)) {}

void WDXImagePreviewController::setShowCancelButton(bool show) {
    if (!show) {
        navigationItem().setLeftBarButtonItem(nullptr);
        return;
    }
    // shared_from_this needs a controller already owned by a shared_ptr, so this cannot be called
    // from a constructor.
    std::weak_ptr<WDXImagePreviewController> weak =
        std::static_pointer_cast<WDXImagePreviewController>(shared_from_this());
    navigationItem().setLeftBarButtonItem(
        BarButtonItem::withTitle(cancelButtonText, BarButtonItemStyle::Plain, [weak](BarButtonItem&) {
            if (auto self = weak.lock()) self->cancelButtonPressed();
        }));
}

void WDXImagePreviewController::viewDidLoad() {
    ViewController::viewDidLoad();
    view()->setBackgroundColor(Color::white(1));
    page_ = WDXZoomableImageView::make(view()->bounds());
    page_->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    view()->addSubview(page_);
}

void WDXImagePreviewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // Runs at each appearance, after viewDidLoad has made the page.
    page_->setImageData(imageData_);
}

void WDXImagePreviewController::sendButtonPressed() {
    // The strong reference keeps the delegate alive across both calls, even if the first one drops
    // its last owner.
    auto d = delegate();
    if (!d) return;
    d->imagePreviewControllerDidSelectImageWithData(*this, imageData_);
    // The bytes are decoded just for a delegate that asks for the image.
    if (d->answersDidSelectImage()) d->imagePreviewControllerDidSelectImage(*this, Image::withData(*imageData_));
}

void WDXImagePreviewController::cancelButtonPressed() {
    if (auto d = delegate()) d->imagePreviewControllerDidTapCancelButton(*this);
}
