// The WebKitGTK 4.1 engine behind WebEngine. Its source lives with the GTK
// window host (the only code that includes GTK); this header does not
// include GTK or WebKit.
//
// How the engine maps WebKitGTK: script messages arrive as JavaScriptCore
// values and are read as JSON. WebKitGTK names neither the view nor the
// frame that posted, and a window the page opens runs with its opener's
// scripts and message handlers (WebKit gives it the opener's user content
// manager); so the engine wraps the handlers in each view's top document and
// hands every committed document a key of its view, and a message that comes
// with the current key is delivered to that view alone, as its main frame's
// (FrameInfo: main frame, the origin of the shown URL). Any other message
// (a frame's) is delivered unnamed to each view of the family that has a
// handler of that name. A name stays registered while any of those views
// uses it, and a child's own user scripts are not installed (its opener's
// run). A TLS failure of a load becomes a server-trust
// challenge for the navigation delegate, and an answer of UseCredential
// trusts that certificate for its host and loads the page again; window.open
// asks the UI delegate for a child engine made by makeChildEngine().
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
// followed. New windows are
// asked as sub-frame navigations. A URL the engine refuses by showing an
// empty document (a blocked port) ends the load as a failure.
//
// NavigationAction::sourceURL: for the main frame's redirect, the URL of the
// main frame's resource that redirected; for a navigation a document
// started, the referrer WebKit gives its http(s) request (none under a
// no-referrer policy, nor from https to http); for a URL WebKit cannot show,
// asked when the main frame's load of it fails, the shown document (if
// every navigation to that URL still remembered says so; a frame of another
// origin cannot send the main frame to such a URL without a user gesture).
// Empty otherwise.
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
