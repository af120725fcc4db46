/*
 * Presents a sheet with one button per usable activity and a Cancel button, and reports a single
 * answer to the handler. loadView builds the buttons from availableActivities; a tap leads to
 * chooseActivity or cancel, and both end in finish, which dismisses the sheet and calls the
 * handler from the dismissal's completion. answered_ links them: it is set by the first accepted
 * choice, blocks further ones, and is cleared when the view is about to appear. Callbacks hold the
 * controller weakly, so a button or a slow activity does not keep it alive.
 */
#include "platform/ui/ActivityViewController.h"

#include <algorithm>

#include "platform/device/Pasteboard.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarItemViews.h"
#include "platform/ui/image/Image.h"
#include "platform/ui/image/ImageDecoder.h"
#include "platform/ui/image/ImageEncoder.h"

namespace platform::ui {

namespace {

constexpr double kRowHeight = 50;
constexpr double kMargin = 8;

// Data is passed on unchanged, and only if its format is recognised as PNG; an Image object is
// encoded to PNG. Data in another image format gives nullopt.
std::optional<platform::Bytes> imageBytes(const platform::Value& item) {
    if (const auto* data = item.asData()) {
        if (sniffImageFormat(*data) == ImageFormat::PNG) return *data;
        return std::nullopt;
    }
    if (const auto* object = item.asObject()) {
        if (auto image = std::dynamic_pointer_cast<const Image>(*object)) return pngData(*image);
    }
    return std::nullopt;
}

// The sheet's root: dims the screen; a tap outside the buttons cancels.
class ActivitySheetView : public Control {
public:
    using Control::Control;
    std::string typeName() const override { return "ActivitySheetView"; }
};

}  // namespace

bool CopyToPasteboardActivity::canPerformWithActivityItems(const std::vector<platform::Value>& items) const {
    // One usable item is enough. Text and URLs are tested first, which spares them the image check
    // and its possible encoding.
    return std::any_of(items.begin(), items.end(),
                       [](const platform::Value& v) { return v.isString() || v.isUrl() || imageBytes(v).has_value(); });
}

void CopyToPasteboardActivity::performWithActivityItems(const std::vector<platform::Value>& items,
                                                        std::function<void(bool completed)> done) {
    // One pasteboard item with at most one entry per type, the first of each kind winning. For the
    // texts "a" and "b" and a URL it holds "a" and the URL: "b" falls through to the PNG branch,
    // where imageBytes finds nothing.
    std::map<std::string, platform::Bytes> item;
    for (const auto& v : items) {
        if (const auto* s = v.asString(); s && !item.count(platform::Pasteboard::kTypeText)) {
            item[platform::Pasteboard::kTypeText] = platform::Bytes(s->begin(), s->end());
        } else if (const auto* u = v.asUrl(); u && !item.count(platform::Pasteboard::kTypeUrl)) {
            item[platform::Pasteboard::kTypeUrl] = platform::Bytes(u->text.begin(), u->text.end());
        } else if (!item.count(platform::Pasteboard::kTypePng)) {
            if (auto png = imageBytes(v)) item[platform::Pasteboard::kTypePng] = std::move(*png);
        }
    }
    // Taken before the map is moved from, since its contents cannot be relied on afterwards.
    const bool copied = !item.empty();
    if (copied) platform::Pasteboard::general().setItem(std::move(item));
    if (done) done(copied);
}

ActivityViewController::ActivityViewController(std::vector<platform::Value> items,
                                               std::vector<std::shared_ptr<Activity>> applicationActivities)
    : items_(std::move(items)), appActivities_(std::move(applicationActivities)) {
    // availableActivities calls methods on every entry without a null check, so nulls must go
    // here.
    std::erase(appActivities_, nullptr);
    setModalTransitionStyle(ModalTransitionStyle::CoverVertical);
}

std::vector<std::shared_ptr<Activity>> ActivityViewController::availableActivities() const {
    std::vector<std::shared_ptr<Activity>> all = appActivities_;
    // Copy comes last, so an application activity of the same type that can handle the items takes
    // its place.
    all.push_back(std::make_shared<CopyToPasteboardActivity>());
    std::vector<std::shared_ptr<Activity>> offered;
    for (auto& a : all) {
        auto type = a->activityType();
        if (std::find(excluded_.begin(), excluded_.end(), type) != excluded_.end()) continue;
        bool seen = std::any_of(offered.begin(), offered.end(),
                                [&](const std::shared_ptr<Activity>& o) { return o->activityType() == type; });
        // Only activities already offered count as seen, so one that cannot handle the items does
        // not block a later one of the same type.
        if (!seen && a->canPerformWithActivityItems(items_)) offered.push_back(a);
    }
    return offered;
}

bool ActivityViewController::chooseActivity(const std::string& activityType) {
    // Refuses a second answer, and any answer while the sheet is not presented or is already going
    // away.
    if (answered_ || !presentingViewController() || isBeingDismissed()) return false;
    // Computed afresh, so a type that is no longer offered returns false and leaves the sheet open
    // for another choice.
    auto offered = availableActivities();
    auto it = std::find_if(offered.begin(), offered.end(),
                           [&](const std::shared_ptr<Activity>& a) { return a->activityType() == activityType; });
    if (it == offered.end()) return false;
    // Set before the activity runs, because it may call back at once, as the copy activity does,
    // and a tap during a longer one must be refused.
    answered_ = true;
    std::weak_ptr<ViewController> weak = weak_from_this();
    // Shared on the heap because std::function can be copied: every copy of the callback must see
    // the same flag.
    auto ran = std::make_shared<bool>(false);
    (*it)->performWithActivityItems(items_, [weak, activityType, ran](bool completed) {
        if (*ran) return;  // an activity that calls back twice is heard once
        *ran = true;
        if (auto s = weak.lock()) static_cast<ActivityViewController&>(*s).finish(activityType, completed, nullptr);
    });
    return true;
}

bool ActivityViewController::cancel() {
    // While a chosen activity is still running this refuses too; the sheet stays up until that
    // activity calls back.
    if (answered_ || !presentingViewController() || isBeingDismissed()) return false;
    answered_ = true;
    finish(std::nullopt, false, nullptr);
    return true;
}

void ActivityViewController::finish(std::optional<std::string> type, bool completed, platform::ErrorPtr error) {
    // Copied to a local so that the completion needs nothing from the controller, which may be
    // gone by then.
    auto handler = handler_;
    dismissViewController(true, [handler, type, completed, error] {
        if (handler) handler(type, completed, error);
    });
}

// Lets the same controller be presented again and take a new answer.
void ActivityViewController::viewWillAppear(bool) { answered_ = false; }

void ActivityViewController::loadView() {
    auto root = makeView<ActivitySheetView>(Application::shared().screen().bounds());
    root->setBackgroundColor(Color::white(0, 0.4));
    std::weak_ptr<ViewController> weak = weak_from_this();
    root->addTarget(TouchUpInside, [weak](Control&, unsigned) {
        if (auto s = weak.lock()) static_cast<ActivityViewController&>(*s).cancel();
    });
    setView(root);
    // Drops the buttons of an earlier load, so the list matches the new root.
    buttons_.clear();
    auto offered = availableActivities();
    const Rect b = root->bounds();
    const double width = std::max(0.0, b.size.width - 2 * kMargin);
    const double bottom = b.size.height - Application::shared().screen().safeAreaInsets.bottom - kMargin;
    // Rows are stacked up from the bottom, with an extra margin above Cancel. With height 800,
    // bottom inset 34 and two activities, bottom is 758 and y starts at 600: rows at 600 and 650,
    // Cancel at 708.
    double y = bottom - kRowHeight * static_cast<double>(offered.size() + 1) - kMargin;
    auto add = [&](std::shared_ptr<ItemButton> button, double top) {
        button->setBackgroundColor(Color::white(0.98));
        // One point less than the row pitch, which leaves a thin gap between neighbouring buttons.
        button->setFrame({kMargin, top, width, kRowHeight - 1});
        // The flexible top margin keeps the rows at the bottom edge when the root is resized.
        button->setAutoresizingMask(FlexibleWidth | FlexibleTopMargin);
        root->addSubview(button);
        buttons_.push_back(std::move(button));
    };
    for (auto& a : offered) {
        auto button = makeView<ItemButton>(a->activityTitle());
        button->setAccessibilityIdentifier("Activity." + a->activityType());
        auto type = a->activityType();
        // Captures the type, not the activity; chooseActivity looks it up again at the tap.
        button->addTarget(TouchUpInside, [weak, type](Control&, unsigned) {
            if (auto s = weak.lock()) static_cast<ActivityViewController&>(*s).chooseActivity(type);
        });
        add(button, y);
        y += kRowHeight;
    }
    auto cancelButton = makeView<ItemButton>("Cancel");
    cancelButton->setFont(Font::boldSystemFont(Font::kSystemFontSize));
    cancelButton->setAccessibilityIdentifier(kCancelButtonIdentifier);
    cancelButton->addTarget(TouchUpInside, [weak](Control&, unsigned) {
        if (auto s = weak.lock()) static_cast<ActivityViewController&>(*s).cancel();
    });
    // y has moved past the last activity row, so this adds the margin reserved above; with no
    // activities, Cancel is the only button.
    add(cancelButton, y + kMargin);
}

}  // namespace platform::ui
