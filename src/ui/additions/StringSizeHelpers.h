// Text measuring of the older widgets: the size a text takes on one line,
// or laid out inside a bounding size, rounded out to whole points. Main
// thread (as the widgets that lay themselves out with it).
#pragma once

#include <string_view>

#include "CardServicesExport.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/text/AttributedString.h"
#include "platform/ui/text/Font.h"

CARDSERVICES_API_BEGIN

// The text on one line in the font; width and height each rounded up to a
// whole point (a whole value stays).
platform::ui::Size wdx_supersededSizeWithFont(std::string_view text, const platform::ui::FontPtr& font);
// The text laid out (several lines) inside `size` with the font and the
// line-break mode; the bounding rectangle made integral (origin down, far
// edges up), its size.
platform::ui::Size wdx_supersededSizeWithFont(std::string_view text, const platform::ui::FontPtr& font,
                                              platform::ui::Size size, platform::ui::LineBreakMode lineBreakMode);
// The same with word wrapping.
platform::ui::Size wdx_supersededSizeWithFont(std::string_view text, const platform::ui::FontPtr& font,
                                              platform::ui::Size size);

CARDSERVICES_API_END
