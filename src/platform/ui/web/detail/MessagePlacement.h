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
// document has its identity. Views are named by numbers that are never
// reused. Any script of the page or of its frames can post an envelope that
// names any identity, so what one document posts must never hold up
// another's messages:
//  - A view's answer holds until the view shows another document (or goes).
//    A message that names the document of a view whose answer holds is
//    placed at once; one that names a document no view shows, while every
//    view's answer holds, is refused at once.
//  - Otherwise (a view that is new, shows another document since it last
//    answered, or did not name a document in time at the last ask: its
//    document may not have run its first script yet) the message waits
//    for an ask made after it came. An ask during which no view changed
//    settles it: placed, or refused when no view or more than one view shows
//    its document. After kMaxAsksWaited asks it is refused whatever they
//    answered, so none waits longer than that many of the engine's bounded
//    asks.
//  - Each document's messages keep their order. At most
//    kMaxWaitingPerDocument messages of one document wait, and messages of
//    at most kMaxWaitingDocuments documents; what comes past either bound is
//    refused at once, and leaves the room of the documents already waiting.
class MessagePlacement {
public:
    static constexpr std::size_t kMaxWaitingPerDocument = 256;
    static constexpr std::size_t kMaxWaitingDocuments = 8;
    static constexpr std::uint64_t kMaxAsksWaited = 4;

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

    // A view joined the family, or shows another document: what it shows
    // is not known until it answers an ask made after this.
    void viewChanged(int view);
    // A view went.
    void viewGone(int view);
    // A message came. The outcome when it is settled now (placed or refused);
    // empty when it waits.
    std::vector<Outcome> post(Message message);
    // Whether the engine must ask its views now (no ask is out, and a
    // message waits or a view changed since the last ask started: a view
    // is asked as soon as it shows a document, before any frame of that
    // document can post); the engine then calls asked() and, later,
    // answered().
    bool needsAsk() const { return !asking_ && (!waiting_.empty() || unasked_); }
    void asked();
    // The views that answered the ask, each with its shown document (empty:
    // none, or none yet); a view that did not answer in time is left out.
    // The outcomes of the messages this settles, in the order they came.
    std::vector<Outcome> answered(const std::map<int, std::string>& shownDocuments);
    std::size_t waiting() const { return waiting_.size(); }
    // The waiting messages that may be the view's: its shown document's, or
    // all of them while what it shows is not known.
    std::size_t waitingFor(int view) const;

private:
    struct View {
        // The answer that holds; nullopt while it is not known.
        std::optional<std::string> shown;
        std::uint64_t changedAt = 0;
    };
    struct Waiting {
        Message message;
        // Asks started before the message came.
        std::uint64_t asksBefore;
    };
    // The outcome of a message now, or nullopt when it waits.
    std::optional<Outcome> settle(Message& message, std::uint64_t asksBefore) const;
    void remove(const std::string& document);

    std::map<int, View> views_;
    std::deque<Waiting> waiting_;
    std::map<std::string, std::size_t> waitingOf_;
    bool asking_ = false;
    bool unasked_ = false;
    std::uint64_t asksStarted_ = 0;
    // The number of the last ask answered.
    std::uint64_t lastAnswered_ = 0;
    // The last ask answered with no view changing while it was out.
    std::uint64_t settlingAsk_ = 0;
    // Counts the views' changes; the count when the ask out started.
    std::uint64_t changes_ = 0;
    std::uint64_t changesAtAsk_ = 0;
};

}  // namespace platform::ui::web
