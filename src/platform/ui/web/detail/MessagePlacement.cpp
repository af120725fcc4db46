#include "platform/ui/web/detail/MessagePlacement.h"

namespace platform::ui::web {

std::vector<MessagePlacement::Outcome> MessagePlacement::post(Message message) {
    if (waiting_.size() >= kMaxWaiting)
        return {Outcome{std::move(message), std::nullopt, "too many messages wait to be placed"}};
    waiting_.push_back(Waiting{std::move(message), asksStarted_});
    return settle();
}

void MessagePlacement::asked() {
    asking_ = true;
    ++asksStarted_;
    askEpoch_ = epoch_;
}

std::vector<MessagePlacement::Outcome> MessagePlacement::answered(const std::map<int, std::string>& shownDocuments) {
    asking_ = false;
    // Asked before a view changed its document: the answers may name the
    // old one. The engine asks again.
    if (askEpoch_ != epoch_) return {};
    answeredAsk_ = asksStarted_;
    shown_ = shownDocuments;
    known_ = true;
    return settle();
}

void MessagePlacement::forget() {
    known_ = false;
    shown_.clear();
    ++epoch_;
}

std::vector<MessagePlacement::Outcome> MessagePlacement::settle() {
    std::vector<Outcome> settled;
    while (!waiting_.empty()) {
        Waiting& head = waiting_.front();
        std::vector<int> views;
        if (known_)
            for (const auto& [view, document] : shown_)
                if (!document.empty() && document == head.message.document) views.push_back(view);
        if (views.size() == 1) {
            settled.push_back(Outcome{std::move(head.message), views.front(), {}});
        } else if (known_ && answeredAsk_ > head.asksBefore) {
            settled.push_back(Outcome{std::move(head.message), std::nullopt,
                                      views.empty() ? "no view of the page shows the document that posted it"
                                                    : "more than one view claims the document that posted it"});
        } else {
            break;
        }
        waiting_.pop_front();
    }
    return settled;
}

}  // namespace platform::ui::web
