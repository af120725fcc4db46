/*
 * Finds a pad key by name and turns it into the window point at its centre, so tests touch the pad
 * by position, as a finger or pointer would.
 */
#include "support/PinTestSupport.h"

#include <stdexcept>

using namespace platform::ui;

namespace pintest {

Point keyCentre(const ORVONumberPadView& pad, const std::string& key) {
    std::shared_ptr<Button> button;
    if (key == "next") {
        button = pad.nextButton();
    } else if (key == "backspace") {
        button = pad.backspaceButton();
    } else {
        for (const auto& b : pad.allNumberButtons()) {
            if (b->titleForState(ControlStateNormal) == key) button = b;
        }
    }
    // An unknown name stops here with the key in the message, before the null button is used.
    if (!button) throw std::invalid_argument("no key " + key);
    Rect r = button->convertRectTo(button->bounds(), nullptr);
    return {r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2};
}

void tapDigits(EventInjector& inject, const ORVONumberPadView& pad, const std::string& digits) {
    for (char c : digits) inject.tap(keyCentre(pad, std::string(1, c)));
}

}  // namespace pintest
