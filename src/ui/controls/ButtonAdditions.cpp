/*
 * Builds styled buttons and ties completion closures to alerts and button presses. A closure is
 * wrapped in a shared object that the alert calls as its delegate, or the button through a
 * registered target. Two static side tables remember what is attached to which object, so that a
 * later attach can find and replace it. No lock guards the tables.
 */
#include "ui/controls/ButtonAdditions.h"

#include <map>

#include "platform/core/AssertionHandler.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/text/Font.h"
#include "ui/controls/detail/ButtonImages.h"
#include "ui/theme/ColorAdditions.h"

using namespace platform::ui;

namespace {
// Wrappers attached to alerts and buttons, keyed by the object; entries of
// released objects are dropped at the next attach.
template <class Object, class Attached>
struct SideTable {
    struct Entry {
        // Tells whether the key still stands for the object it was made for: a released object's
        // address may be given to a new one, and the pointer alone could not tell them apart.
        std::weak_ptr<const Object> object;
        Attached attached;
    };
    std::map<const Object*, Entry> entries;
    void purge() {
        std::erase_if(entries, [](const auto& e) { return e.second.object.expired(); });
    }
};

SideTable<AlertView, std::shared_ptr<WDXAlertViewDataWrapper>>& alertWrappers() {
    static SideTable<AlertView, std::shared_ptr<WDXAlertViewDataWrapper>> table;
    return table;
}
SideTable<View, int>& buttonTargets() {
    static SideTable<View, int> table;
    return table;
}
}  // namespace

void WDXAlertViewDataWrapper::clickedButtonAtIndex(AlertView& alert, long index) {
    // An empty closure is allowed; calling it unchecked would throw.
    if (completionBlock) completionBlock(alert, index);
}

bool WDXAlertViewDataWrapper::alertViewCancel(AlertView& alert) {
    // A cancel is reported like a click on the cancel button, so the closure has a single kind of
    // answer to handle.
    if (completionBlock) completionBlock(alert, alert.cancelButtonIndex());
    return true;
}

void WDXButtonDataWrapper::buttonPressed(Button& button) const {
    if (completionBlock) completionBlock(button);
}

void wdx_showWithCompletion(const std::shared_ptr<AlertView>& alert, WDXAlertViewDataWrapper::Completion completion) {
    if (!alert) return;
    auto wrapper = std::make_shared<WDXAlertViewDataWrapper>(std::move(completion));
    alert->setDelegate(wrapper);
    auto& table = alertWrappers();
    table.purge();
    // The table shares ownership of the wrapper, which therefore lives until it is replaced or
    // purged after the alert's release. A closure that itself holds the alert by shared pointer
    // keeps the entry from ever expiring.
    table.entries[alert.get()] = {alert, wrapper};
    alert->show();
}

std::shared_ptr<WDXAlertViewDataWrapper> wdx_attachedWrapper(const AlertView& alert) {
    auto& table = alertWrappers();
    auto it = table.entries.find(&alert);
    // Expiry is checked here too, because purging happens only on attach and a stale entry may
    // still sit under this address.
    return it == table.entries.end() || it->second.object.expired() ? nullptr : it->second.attached;
}

void wdx_buttonPressedWithCompletion(Button& button, WDXButtonDataWrapper::Completion completion) {
    auto& table = buttonTargets();
    table.purge();
    // After the purge, an entry found here belongs to this living button, so its token is valid
    // for it. Without the removal both the old and the new closure would run on each press.
    if (auto it = table.entries.find(&button); it != table.entries.end()) button.removeTarget(it->second.attached);
    auto wrapper = std::make_shared<WDXButtonDataWrapper>(std::move(completion));
    // The target's closure owns the wrapper; the table keeps only the token needed to remove the
    // target.
    int token = button.addTarget(TouchUpInside, [wrapper](Control& sender, unsigned) {
        if (auto* b = dynamic_cast<Button*>(&sender)) wrapper->buttonPressed(*b);
    });
    // The button must be owned by a shared pointer. Otherwise the weak pointer is empty, the next
    // purge drops the entry and the earlier target can no longer be found.
    table.entries[&button] = {std::weak_ptr<const View>(button.weak_from_this()), token};
}

std::shared_ptr<Button> wdx_buttonWithType(ButtonType type, const Rect& frame, const std::string& title,
                                           std::uint32_t textColor, double textAlpha, const std::string& fontName,
                                           double fontSize) {
    auto button = Button::make(type, frame);
    button->setTitle(title, ControlStateNormal);
    Color colour = wdx_colorWithIntegerValue(textColor, textAlpha);
    button->setTitleColor(colour, ControlStateSelected);
    button->setTitleColor(colour, ControlStateNormal);
    button->titleLabel()->setFont(Font::withName(fontName, fontSize));
    return button;
}

std::shared_ptr<Button> wdx_buttonWithFrame(const Rect& frame, const std::string* title, std::uint32_t textColor,
                                            const std::string* imageName, const std::string* activeImageName) {
    if (!PLATFORM_ASSERT_PARAM(title)) return nullptr;
    if (!PLATFORM_ASSERT_PARAM(imageName)) return nullptr;
    if (!PLATFORM_ASSERT_PARAM(activeImageName)) return nullptr;
    auto button = wdx_buttonWithType(ButtonType::Custom, frame, *title, textColor, 1, "HelveticaNeue-Bold", 19);
    button->setBackgroundImage(ui::detail::buttonImageWithImageName(*imageName), ControlStateNormal);
    button->setBackgroundImage(ui::detail::buttonImageWithImageName(*activeImageName), ControlStateHighlighted);
    return button;
}

std::shared_ptr<Button> buttonWithImageName(const std::string& imageName) {
    auto button = Button::make(ButtonType::Custom);
    auto image = Image::named(imageName);
    button->setImage(image, ControlStateNormal);
    button->setImage(ui::detail::imageWithAlpha(image, 0.2), ControlStateHighlighted);
    return button;
}

void wdx_placeImageAboveTextWithPadding(Button& button, double padding) {
    // Both sizes come from the current frames, so set the title and image and lay the button out
    // first. With an image of 24 by 24, a title of 60 by 18 and padding 6, the title gets left -24
    // and bottom -30, the image top -24 and right -60. In centred content an inset shifts by half:
    // the title moves down 15 and the image up 12, which puts their centres 27 apart, or 12 + 6 +
    // 9.
    Size image = button.imageView()->frame().size;
    Size title = button.titleLabel()->frame().size;
    button.setTitleEdgeInsets(EdgeInsets{0, -image.width, -(image.height + padding), 0});
    button.setImageEdgeInsets(EdgeInsets{-(title.height + padding), 0, 0, -title.width});
}
