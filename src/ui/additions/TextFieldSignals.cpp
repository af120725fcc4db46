#include "ui/additions/TextFieldSignals.h"

using namespace platform::ui;

platform::ObservationToken ORVOTextSignal::subscribe(std::function<void(const std::string&)> next) const {
    auto field = field_.lock();
    if (!field || !next) return {};
    auto sink = std::make_shared<std::function<void(const std::string&)>>(std::move(next));
    // The editing source: the current text, then the text after each editing event.
    (*sink)(field->text());
    std::weak_ptr<TextField> weakField = field;
    const int target =
        field->addTarget(EditingDidBegin | EditingChanged | EditingDidEnd | EditingDidEndOnExit,
                         [sink](Control& control, unsigned) { (*sink)(static_cast<TextField&>(control).text()); });
    // The assignment source: the current text, then every assigned text.
    auto assigned = std::make_shared<platform::ObservationToken>(
        field->observeAssignedText([sink](const std::string& text) { (*sink)(text); }, true));
    return platform::ObservationToken([weakField, target, assigned] {
        assigned->reset();
        if (auto f = weakField.lock()) f->removeTarget(target);
    });
}

ORVOTextSignal orvo_mergedTextSignals(const std::shared_ptr<TextField>& field) { return ORVOTextSignal(field); }
