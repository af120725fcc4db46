// A text field's text as one stream of values, for typed and assigned text
// alike: a subscriber hears the current text twice at once (from the
// editing source, then from the assignment source), then one value after
// each editing event (began, changed, ended, ended on exit) and one per
// assignment of the text. It ends with the field. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "CardServicesExport.h"
#include "platform/dispatch/ObservationToken.h"
#include "platform/ui/controls/TextField.h"

CARDSERVICES_API_BEGIN

class ORVOTextSignal {
public:
    explicit ORVOTextSignal(std::weak_ptr<platform::ui::TextField> field) : field_(std::move(field)) {}
    // Values go to `next` until the token is reset or the field is gone.
    [[nodiscard]] platform::ObservationToken subscribe(std::function<void(const std::string&)> next) const;

private:
    std::weak_ptr<platform::ui::TextField> field_;
};

ORVOTextSignal orvo_mergedTextSignals(const std::shared_ptr<platform::ui::TextField>& field);

CARDSERVICES_API_END
