#include "platform/ui/web/detail/MessagePlacement.h"

#include <set>

namespace platform::ui::web {

void MessagePlacement::viewChanged(int view) {
    View& v = views_[view];
    v.shown.reset();
    v.changedAt = ++changes_;
    unasked_ = true;
}

void MessagePlacement::viewGone(int view) {
    views_.erase(view);
    ++changes_;
}

std::optional<MessagePlacement::Outcome> MessagePlacement::settle(Message& message, std::uint64_t asksBefore) const {
    std::vector<int> claims;
    bool allKnown = true;
    for (const auto& [number, view] : views_) {
        if (!view.shown)
            allKnown = false;
        else if (!message.document.empty() && *view.shown == message.document)
            claims.push_back(number);
    }
    if (claims.size() == 1) return Outcome{std::move(message), claims.front(), {}};
    if (claims.size() > 1)
        return Outcome{std::move(message), std::nullopt, "more than one view claims the document that posted it"};
    if (allKnown || settlingAsk_ > asksBefore || lastAnswered_ >= asksBefore + kMaxAsksWaited)
        return Outcome{std::move(message), std::nullopt, "no view of the page shows the document that posted it"};
    return std::nullopt;
}

std::vector<MessagePlacement::Outcome> MessagePlacement::post(Message message) {
    auto queued = waitingOf_.find(message.document);
    if (queued == waitingOf_.end()) {
        // Nothing of its document waits before it: it may be settled now.
        if (auto outcome = settle(message, asksStarted_)) return {std::move(*outcome)};
        if (waitingOf_.size() >= kMaxWaitingDocuments)
            return {Outcome{std::move(message), std::nullopt, "messages of too many documents wait to be placed"}};
        queued = waitingOf_.emplace(message.document, 0).first;
    } else if (queued->second >= kMaxWaitingPerDocument) {
        return {Outcome{std::move(message), std::nullopt, "too many messages of its document wait to be placed"}};
    }
    ++queued->second;
    waiting_.push_back(Waiting{std::move(message), asksStarted_});
    return {};
}

void MessagePlacement::asked() {
    asking_ = true;
    unasked_ = false;
    ++asksStarted_;
    changesAtAsk_ = changes_;
}

std::vector<MessagePlacement::Outcome> MessagePlacement::answered(const std::map<int, std::string>& shownDocuments) {
    asking_ = false;
    lastAnswered_ = asksStarted_;
    // An answer holds only for a view that has not changed since the ask
    // started (it may name the document the view showed before). A view
    // that did not answer is not known, nor one that named no document: its
    // document may not have run its first script yet.
    for (auto& [number, view] : views_) {
        auto answer = shownDocuments.find(number);
        if (view.changedAt <= changesAtAsk_ && answer != shownDocuments.end() && !answer->second.empty())
            view.shown = answer->second;
        else
            view.shown.reset();
    }
    if (changes_ == changesAtAsk_) settlingAsk_ = lastAnswered_;

    std::vector<Outcome> settled;
    std::deque<Waiting> still;
    // A message waits while one of its document before it does.
    std::set<std::string> held;
    for (Waiting& w : waiting_) {
        std::optional<Outcome> outcome;
        if (!held.count(w.message.document)) outcome = settle(w.message, w.asksBefore);
        if (!outcome) {
            held.insert(w.message.document);
            still.push_back(std::move(w));
            continue;
        }
        remove(outcome->message.document);
        settled.push_back(std::move(*outcome));
    }
    waiting_ = std::move(still);
    return settled;
}

void MessagePlacement::remove(const std::string& document) {
    auto it = waitingOf_.find(document);
    if (it != waitingOf_.end() && --it->second == 0) waitingOf_.erase(it);
}

std::size_t MessagePlacement::waitingFor(int view) const {
    auto it = views_.find(view);
    if (it == views_.end() || !it->second.shown) return waiting_.size();
    auto queued = waitingOf_.find(*it->second.shown);
    return queued == waitingOf_.end() ? 0 : queued->second;
}

}  // namespace platform::ui::web
