// The rules that name where a navigation came from, for an engine that is
// not told (WebKitGTK does not name the frame that starts a navigation). The
// engine feeds them what it does see, and these rules decide; none of it
// needs a display.
//
// A family is one page and the windows it opened: its views share one set of
// scripts and message handlers. A script of the engine's own, run in a script
// world the page cannot see, reports each document of the family as it comes
// (its origin, and whether it is a view's top document or a frame's), each
// user input (click, key, touch, drop) that lands in a frame, and each
// activation by the user of a top document's own link or form. FamilyLedger
// keeps that count; nameNavigationSource decides from it, and from what the
// navigation's request says, whose document produced a navigation.
//
// Page scripts can fire events of their own at the engine's listeners and
// can make documents go whenever they like, so nothing a script can cause
// lowers the count: a document that went, or the input in it, stays counted
// until the engine itself sees the page's top document replaced (WebKit's
// commit of the main frame's load, which no script reports).
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace platform::ui::web {

// Whether two origins can be told to be of different sites without a list of
// public suffixes: their hosts differ, and one is an IP address or a single
// label, or their last two labels differ. Same-site origins, and those the
// rule cannot tell apart, answer false.
bool areProvablyCrossSite(const std::string& originA, const std::string& originB);

// The documents of one family since its page last showed a new top
// document, where the user's input landed, and which links and forms of
// top documents the user activated.
class FamilyLedger {
public:
    // At most this many distinct origins are counted; past it the ledger is
    // full, and a full ledger names no source (every document may be foreign).
    static constexpr std::size_t kMaxOrigins = 64;
    // At most this many activations are remembered (the oldest goes first).
    static constexpr std::size_t kMaxActivations = 16;

    // A document started (or came back from the back-forward cache); `origin`
    // as originOfURL writes it, "null" for an opaque one. It stays counted
    // until newTopDocument(), whether or not it goes meanwhile.
    void documentShown(const std::string& origin, bool top);
    // A user's input landed in a document. Input in a frame is remembered
    // until newTopDocument(): WebKit lets a frame the user has once used
    // navigate its top document to another site.
    void userInput(bool top);
    // The user activated a link or a form of a top document (`sourceURL`)
    // that goes to `url`.
    void activation(const std::string& url, const std::string& sourceURL);
    // The family's only view committed a new top document: every document
    // and input counted so far was in the one it replaced.
    void newTopDocument() { *this = FamilyLedger(); }

    bool isFull() const { return full_; }
    // Whether a top document (a view's) has an origin other than `origin`.
    bool hasTopDocumentOtherThan(const std::string& origin) const;
    // Whether a frame's document has an origin other than `origin`, and
    // whether each of those is provably of another site.
    bool hasFrameOtherThan(const std::string& origin) const;
    bool framesOtherThanAreCrossSite(const std::string& origin) const;
    bool frameHadInput() const { return frameInput_; }
    // The top documents whose link or form the user activated toward `url`
    // (fragments aside), oldest first.
    std::vector<std::string> activatedToward(const std::string& url) const;

private:
    void count(std::set<std::string>& seen, const std::string& origin);

    std::set<std::string> tops_;
    std::set<std::string> frameOrigins_;
    std::deque<std::pair<std::string, std::string>> activations_;
    bool frameInput_ = false;
    bool full_ = false;
};

// What the engine knows of one navigation of a view's top document.
struct NavigationFacts {
    std::string url;
    // The family's first view (the page), or a window it opened.
    bool isWindow = false;
    // How many views the family has.
    int views = 1;
    // The view's shown document (empty before its first commit).
    std::string shownURL;
    // A redirect of the view's own load, and the URL whose response
    // redirected (nullopt: a redirect the engine cannot place).
    bool redirect = false;
    std::optional<std::string> redirectingURL;
    // The request's Referer header, as WebKit wrote it for the document
    // that started the navigation.
    std::optional<std::string> referrer;
    // For a window that has shown nothing yet: the source named when it was
    // opened (its first navigation is its opener's).
    std::optional<std::string> openerSource;
    // WebKit processes the navigation as a user's gesture (in whichever
    // document the gesture landed).
    bool userGesture = false;
    // The navigation opens a new window (from a document of this view): a
    // frame needs no user input for that.
    bool opensWindow = false;
};

// The source named for a navigation: the URL of the document or response
// that produced it, or empty with the reason it cannot be named.
struct NavigationSource {
    std::string url;
    std::string unnamedBecause;
};

// The rules (in this order):
//  1. A redirect of the view's own load comes from the response that
//     redirected; any other redirect is unnamed.
//  2. A request with a Referer comes from the document WebKit wrote it for.
//  3. A window that has shown nothing yet: the source its opening was given.
//  4. A URL the user activated a top document's own link or form toward:
//     that document, when every such activation was of one origin's
//     documents (otherwise unnamed).
//  5. With no document of another origin than the shown one counted in the
//     family, the shown document (only it, or a document of its origin, can
//     have started the navigation).
//  6. The page (never a window), alone in its family, going (not in a new
//     window, not as a user's gesture) to a URL that is neither http nor
//     https, whose other-origin documents are all frames of provably other
//     sites and none of which the user has used: the shown document. WebKit
//     refuses such a frame a navigation of the top document to another site.
//  7. Otherwise unnamed: a full ledger, a window or a document of another
//     origin that may have started it.
NavigationSource nameNavigationSource(const NavigationFacts& facts, const FamilyLedger& ledger);

// Where a navigation to a page's callback URL (the sign-on callback, a hosted
// page's callback) may end the page: only when its source is the page's own
// origin. `ownOrigin` is the origin the page shows (the login origin for
// sign-on); a window counts only when a document of that origin opened it.
struct CallbackFacts {
    std::string ownOrigin;
    bool inWindow = false;
    bool windowOpenedByOwnOrigin = false;
    // The navigation's source (empty when unnamed).
    std::string sourceURL;
};

// Empty when the callback ends the page; otherwise why it is dropped.
std::string callbackRefusal(const CallbackFacts& facts);

}  // namespace platform::ui::web
