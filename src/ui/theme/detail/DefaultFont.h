// The default font at any size, made at that size.
#pragma once

#include "platform/ui/text/Font.h"

namespace ui::detail {

platform::ui::FontPtr defaultFontOfSize(double size);

}  // namespace ui::detail
