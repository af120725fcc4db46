// Exports a built container's constraint system in the form of the
// toolkit's kiwisolver reference (tests/ui_toolkit/support/kiwi_layout.py)
// (also used by the rendering benchmark).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/ui/View.h"

namespace rendertest {

// Names: the accessibility identifier, "wrap:<identifier of its subview>"
// for a wrapper, else "v<n>". The root is fixed at its frame.
struct ExportedLayout {
    std::string json;
    std::map<std::string, platform::ui::Rect> frames;  // the toolkit's, each in its parent's space
};
ExportedLayout exportLayout(const std::shared_ptr<platform::ui::View>& root);

// "name x y w h" lines, sorted by name, rounded to 0.01.
std::string frameDump(const std::map<std::string, platform::ui::Rect>& frames);

}  // namespace rendertest
