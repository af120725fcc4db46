// Setters of buttons (normal state) and labels used by screens and widgets.
// Main thread.
#pragma once

#include <functional>
#include <string>

#include "CardServicesExport.h"
#include "platform/ui/Color.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/image/Image.h"
#include "platform/ui/text/Font.h"

CARDSERVICES_API_BEGIN

// Image (only when given: empty keeps the current one), title colour, the
// title label's font and the title, for the normal state.
void orvo_setImage(platform::ui::Button& button, const platform::ui::ImagePtr& image, const std::string& title,
                   const platform::ui::FontPtr& font, const platform::ui::Color& color);
void orvo_setTitle(platform::ui::Button& button, const std::string& title, const platform::ui::FontPtr& font,
                   const platform::ui::Color& color);
void orvo_setTitle(platform::ui::Button& button, const std::string& title);
// The action for touch-up-inside; the token removes it.
int orvo_addTarget(platform::ui::Button& button, std::function<void()> action);

// Font, text colour and text, in that order.
void orvo_setFont(platform::ui::Label& label, const platform::ui::FontPtr& font, const platform::ui::Color& textColor,
                  const std::string& text);

CARDSERVICES_API_END
