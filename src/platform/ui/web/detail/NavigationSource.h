// The rules that name where a navigation came from, for an engine that is
// not told (WebKitGTK does not name the frame that starts a navigation). The
// engine feeds them what it does see, and these rules decide; none of it
// needs a display.
//
// A family is one page and the windows it opened: its views share one set of
// scripts and message handlers. A script of the engine's own, run in a script
// world the page cannot see, reports each document of the family as it comes
// and goes (its origin, and whether it is a view's top document or a frame's)
// and each user input (click, key, touch) that lands in it. FamilyLedger
// keeps that count; nameNavigationSource decides from it, and from what the
// navigation's request says, whose document produced a navigation.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace platform::ui::web {

// Whether two origins can be told to be of different sites without a list of
// public suffixes: their hosts differ, and one is an IP address or a single
// label, or their last two labels differ. Same-site origins, and those the
// rule cannot tell apart, answer false.
bool areProvablyCrossSite(const std::string& originA, const std::string& originB);

// The live documents of one family and where the user's input landed.
class FamilyLedger {
public:
    // At most this many distinct origins are counted; past it the ledger is
    // full, and a full ledger names no source (every document may be foreign).
    static constexpr std::size_t kMaxOrigins = 64;

    // A document started (or came back from the back-forward cache); `origin`
    // as originOfURL writes it, "null" for an opaque one.
    void documentShown(const std::string& origin, bool top);
    // A document went (unloaded, or into the back-forward cache).
    void documentGone(const std::string& origin, bool top);
    // A user's input landed in a document. Input in a frame is remembered
    // until no frame is left in the family: WebKit lets a frame the user has
    // once used navigate its top document to another site.
    void userInput(bool top);

    bool isFull() const { return full_; }
    // Whether a live top document (a view's) has an origin other than `origin`.
    bool hasTopDocumentOtherThan(const std::string& origin) const;
    // Whether a live frame's document has an origin other than `origin`, and
    // whether each of those is provably of another site.
    bool hasFrameOtherThan(const std::string& origin) const;
    bool framesOtherThanAreCrossSite(const std::string& origin) const;
    bool hasLiveFrames() const { return frames_ > 0; }
    bool frameHadInput() const { return frameInput_; }

private:
    void count(std::map<std::string, int>& live, const std::string& origin, int delta);

    std::map<std::string, int> tops_;
    std::map<std::string, int> frameOrigins_;
    int frames_ = 0;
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
//  4. With no live document of another origin than the shown one in the
//     family, the shown document (only it, or a document of its origin, can
//     have started the navigation).
//  5. The page (never a window), alone in its family, going (not in a new
//     window) to a URL that is
//     neither http nor https, whose other-origin documents are all frames of
//     provably other sites and none of which the user has used: the shown
//     document. WebKit refuses such a frame a navigation of the top document
//     to another site.
//  6. Otherwise unnamed: a full ledger, a window or a document of another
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
