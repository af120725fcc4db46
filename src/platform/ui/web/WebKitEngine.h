// The WebKitGTK 4.1 engine behind WebEngine. Its source lives with the GTK
// window host (the only code that includes GTK); this header does not
// include GTK or WebKit.
//
// How the engine maps WebKitGTK: script messages arrive as JavaScriptCore
// values and are read as JSON. WebKitGTK names neither the view nor the
// frame that posted, and a window the page opens runs with its opener's
// scripts and message handlers (WebKit gives it the opener's user content
// manager): the page and its windows are one family, which hears each
// message once. A script of the engine's, first at the start of each top
// document, gives the document a random identity and wraps the handlers so
// that what the document posts names it; the engine asks its views which
// document each shows and delivers the message to the one view that shows
// it, as that view's main frame's (FrameInfo: main frame, the origin of the
// shown URL), in the order posted, whenever it came (before the document's
// load ended, while the document's server still sends it, after the
// back-forward cache gave it back). A message that no view, or more than
// one, shows the document of once the views answered, or one past 256
// waiting, is refused with a WARN line that says why; views have 3 s to
// answer. A message without the
// envelope (a frame's, or a handler named after the document began) is
// delivered unnamed to each view of the family that has a handler of that
// name. A name stays registered while any of those views uses it, and a
// child's own user scripts are not installed (its opener's run). A TLS
// failure of a load becomes a server-trust challenge for the navigation
// delegate, and an answer of UseCredential trusts that certificate for its
// host and loads the page again; window.open asks the UI delegate for a
// child engine made by makeChildEngine().
//
// Which frame a navigation targets: WebKitGTK's navigation policy does not
// say, so the engine decides from what WebKit does show, and a navigation it
// cannot place is a sub-frame's. Main-frame navigations are the ones the
// engine started (loadURL, reload, goBack); a navigation the page started,
// or a redirect, is first asked as a sub-frame's and asked again as the main
// frame's when WebKit flags the answer as the main frame's main resource
// (that answer then goes on or is refused); a URL of a scheme WebKit cannot
// show (anything but http, https, about, data and blob) is let through
// unasked: in the main frame WebKit's failure names it, the delegate is
// asked then (as the main frame's) and the load ends as cancelled; in a
// sub-frame it fails inside the frame, and the delegate is asked a task
// later in the page (as a sub-frame's; the frame's load is over whatever it
// answers). A redirect of the main frame's load (WebKit has then moved the
// view's URL to its target) is asked as the main frame's before it is
// followed. New windows are asked as sub-frame navigations. A URL the engine
// refuses by showing an empty document (a blocked port) ends the load as a
// failure.
//
// Which document started a navigation (NavigationAction::sourceURL):
// WebKitGTK does not say. The engine names it by the rules of
// detail/NavigationSource.h from what it is given: whether the navigation is a
// redirect, its request's Referer, whether WebKit processes it as a user's
// gesture, the view's shown document, and what a script in a script world of
// the engine's own (which page scripts can neither see nor call) reports from
// every frame of the family: each document's origin, each trusted user input
// that lands in a frame, and each trusted click or submit of a top document's
// own link or GET form. What it counts stays counted until the family's only
// view commits a new main-frame document: no event a page fires, and no
// document it removes, lowers it. The sources it can name:
//   - a redirect of the view's own load: the URL whose response redirected;
//   - an http(s) request with a Referer: the document WebKit wrote it for
//     (the one that started the navigation, whichever frame it is in);
//   - a window's first navigation: the source named when it was opened;
//   - a URL the user activated a top document's own link or form toward:
//     that document;
//   - with no document of another origin counted in the page and its
//     windows: the view's shown document (a no-referrer page, an https page
//     going to an http or custom-scheme URL);
//   - the page (not a window), alone in its family, going to a URL that is
//     not http(s), not as a user's gesture, beside frames of other sites
//     that the user has never used: the shown document (WebKit refuses such
//     a frame that navigation).
// When it cannot name one (a frame of another origin that the user used, a
// window or a window's document of another origin, a frame of the same
// site, a redirect of a load it cannot place, more than 64 origins), the
// source is empty: a receiver that needs a source drops the navigation and
// says so.
#pragma once

#include <memory>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/ui/web/WebEngine.h"

CARDSERVICES_API_BEGIN

namespace platform::ui::web {

// A WebKitGTK engine shown in a GTK window of `width` x `height` points.
// nullptr with an error when GTK cannot open the display. Main thread only.
std::shared_ptr<WebEngine> makeWebKitEngine(int width = 390, int height = 700, ErrorPtr* error = nullptr);

// Trusts the certificate (DER) for `host` in every WebKitGTK engine of the
// process, as if a challenge for it had been answered with UseCredential:
// for a host's own loopback or private servers whose certificate it holds.
// False when GTK cannot start or the bytes are no certificate.
bool allowWebKitCertificateForHost(const Bytes& certificateDER, const std::string& host);

}  // namespace platform::ui::web

CARDSERVICES_API_END
