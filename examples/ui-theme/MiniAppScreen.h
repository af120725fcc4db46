// The mini-app page of the example host: a hosted web page whose document
// asks the native "EchoService" plug-in, through the web-page bridge, and
// shows its reply. The example serves the document itself, over HTTPS on
// 127.0.0.1, with a self-signed certificate it makes at start and trusts
// for that host in the web engine, so it needs no file from outside.
//
// The document: a green "Ping" block; a tap on it posts an "echo" request
// (callback ID "1") to the bridge; the reply's argument is written as JSON
// text into the element "reply", and the block below it turns blue.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/ui/Window.h"
#include "webapps/page/ORVOGenericWebViewController.h"

namespace theme_example {

// A one-page HTTPS server on 127.0.0.1 (a port of the system's choosing),
// answering every GET of "/" or "/mini-app" with the page and anything else
// with 404, one connection at a time, on a thread of its own.
class LoopbackPageServer {
public:
    // Empty, with an error, when the certificate or the socket cannot be made.
    static std::unique_ptr<LoopbackPageServer> start(std::string page, platform::ErrorPtr* error = nullptr);
    ~LoopbackPageServer();
    LoopbackPageServer(const LoopbackPageServer&) = delete;
    LoopbackPageServer& operator=(const LoopbackPageServer&) = delete;

    std::string url(const std::string& path) const;
    const platform::Bytes& certificateDER() const { return certificate_; }

    struct Impl;

private:
    explicit LoopbackPageServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    platform::Bytes certificate_;
};

class MiniAppPage : public ORVOGenericWebViewControllerDelegate,
                    public ORVOGenericWebViewControllerJSPluginDataSource,
                    public std::enable_shared_from_this<MiniAppPage> {
public:
    // The themed window (360 × 640 points at `scale`) with the page in a
    // navigation controller, the server started and its certificate trusted.
    static std::shared_ptr<MiniAppPage> build(double scale = 1, platform::ErrorPtr* error = nullptr);

    std::shared_ptr<platform::ui::Window> window;
    std::shared_ptr<ORVOGenericWebViewController> page;
    std::unique_ptr<LoopbackPageServer> server;
    // Where the page's cancel button leads (the example closes its window).
    std::function<void()> onClose;

    // The plug-ins of the page: "EchoService".
    std::optional<std::vector<ORVOJSPluginPtr>> pluginsForWebViewController(ORVOGenericWebViewController&) override;
    void genericWebViewControllerCloseButtonTapped(ORVOGenericWebViewController&) override;
    void genericWebViewControllerBackButtonTapped(ORVOGenericWebViewController&) override;
};

// The document the server serves.
std::string miniAppDocument();

}  // namespace theme_example
