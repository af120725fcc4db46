// The WebKitGTK 4.1 engine behind WebEngine. Its source lives with the GTK
// window host (the only code that includes GTK); this header does not
// include GTK or WebKit.
//
// How the engine maps WebKitGTK: script messages arrive as JavaScriptCore
// values and are read as JSON (FrameInfo stays unknown: WebKitGTK does not
// name the sending frame); a TLS failure of a load becomes a server-trust
// challenge for the navigation delegate, and an answer of UseCredential
// trusts that certificate for its host and loads the page again; window.open
// asks the UI delegate for a child engine made by makeChildEngine().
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
