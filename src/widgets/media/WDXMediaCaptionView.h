// The media browser's caption strip: up to three centred lines of grey
// text on a light strip, 10 points in from each side.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/ui/View.h"
#include "platform/ui/controls/Label.h"

CARDSERVICES_API_BEGIN

class WDXMediaCaptionView : public platform::ui::View {
public:
    static constexpr int LabelNumberOfLines = 3;

    static std::shared_ptr<WDXMediaCaptionView> make(std::optional<std::string> caption);
    explicit WDXMediaCaptionView(std::optional<std::string> caption);

    const std::optional<std::string>& caption() const { return caption_; }
    // Also the label's text (empty clears it).
    void setCaption(std::optional<std::string> caption);
    const std::shared_ptr<platform::ui::Label>& label() const { return label_; }

    // The full width offered, and the text's height (at most three lines of
    // the font's leading) plus 20; the offered height plays no part.
    platform::ui::Size sizeThatFits(platform::ui::Size size) const override;
    std::string typeName() const override { return "WDXMediaCaptionView"; }

private:
    std::shared_ptr<platform::ui::Label> labelWithCaption(const std::optional<std::string>& caption);
    std::optional<std::string> caption_;
    std::shared_ptr<platform::ui::Label> label_;
};

CARDSERVICES_API_END
