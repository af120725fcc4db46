// Where a script message of a family of views goes, for an engine that is
// not told (WebKitGTK names neither the view nor the frame that posts a
// message). The engine feeds these rules what it does see, and they decide;
// none of it needs a display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"

namespace platform::ui::web {

// Places the messages a family's top documents post on the view that shows
// the document. Each top document posts in an envelope that names it by a
// random identity of its own; the engine asks its views which document each
// shows now (an "ask"), and a message goes to the one view whose shown
// document has its identity. Messages keep their order; one waits while an
// ask made after it came is out. A message is refused, with the reason, when
// no view or more than one view shows its document once an ask made after it
// came has been answered, or when too many wait. Views are named by numbers.
class MessagePlacement {
public:
    static constexpr std::size_t kMaxWaiting = 256;

    struct Message {
        std::string name;
        Value body;
        std::string document;
    };
    // What became of a message: placed on `view`, or refused because...
    struct Outcome {
        Message message;
        std::optional<int> view;
        std::string refusedBecause;
    };

    // A message came. The outcomes that are settled now (this one, when the
    // last answers place it, or a refusal when too many wait).
    std::vector<Outcome> post(Message message);
    // Whether the engine must ask its views now (a message waits, no ask is
    // out); the engine then calls asked() and, later, answered().
    bool needsAsk() const { return !asking_ && !waiting_.empty(); }
    void asked();
    // Each view's shown document (empty: it shows none that can post).
    std::vector<Outcome> answered(const std::map<int, std::string>& shownDocuments);
    // A view showed another document, or went: what was answered no longer holds.
    void forget();
    std::size_t waiting() const { return waiting_.size(); }

private:
    struct Waiting {
        Message message;
        std::uint64_t asksBefore;
    };
    std::vector<Outcome> settle();

    std::deque<Waiting> waiting_;
    std::map<int, std::string> shown_;
    bool known_ = false;
    bool asking_ = false;
    std::uint64_t asksStarted_ = 0;
    std::uint64_t answeredAsk_ = 0;
    std::uint64_t epoch_ = 0;
    std::uint64_t askEpoch_ = 0;
};

}  // namespace platform::ui::web
