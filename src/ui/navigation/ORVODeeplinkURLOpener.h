// The deep-link router: the host sets it up with its URL scheme and two
// lists of supported link paths ("host/path/components", no scheme, no
// leading slash). A URL is a link of the app when the longest leading part
// of its host and path equals an entry (without regard to case; the first
// such entry wins), whatever its scheme: the scheme only builds links from
// paths. The router hands a link's action to the host's delegate and asks
// the delegate for a link's flow; it opens no screen itself and never calls
// a completion closure. Log lines name a link's scheme, host and path only.
//
// Main thread only; the shared router is set up and reset on it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Value.h"
#include "ui/navigation/ORVOBaseFlowManager.h"

CARDSERVICES_API_BEGIN

class ORVODeeplinkURLOpener;

// The completion a caller hands through to the host's delegate; its
// argument is the host's choice.
using ORVODeeplinkCompletion = std::function<void(const platform::Value&)>;

class ORVODeeplinkURLOpenerDelegate {
public:
    virtual ~ORVODeeplinkURLOpenerDelegate() = default;
    // Performs the link's action; `supportedPath` as written in supportedPaths.
    virtual void deeplinkURLOpenerHandleActionForURL(ORVODeeplinkURLOpener& opener, const platform::Url& url,
                                                     const std::string& supportedPath,
                                                     ORVODeeplinkCompletion completion) = 0;
    // Builds (without starting) the link's flow; `supportedPath` as written
    // in supportedFlowManagerPaths.
    virtual std::shared_ptr<ORVOFlowManagerProtocol> deeplinkURLOpenerFlowManagerForURL(
        ORVODeeplinkURLOpener& opener, const platform::Url& url, const std::string& supportedPath,
        ORVODeeplinkCompletion completion) = 0;
};

class ORVODeeplinkURLOpener {
public:
    static void setupSharedInstanceWithDeeplinkScheme(std::string scheme, std::vector<std::string> supportedPaths,
                                                      std::vector<std::string> supportedFlowManagerPaths);
    // Empty (INFO line) before setup.
    static std::shared_ptr<ORVODeeplinkURLOpener> sharedInstance();
    static void reset();

    ORVODeeplinkURLOpener(std::string scheme, std::vector<std::string> supportedPaths,
                          std::vector<std::string> supportedFlowManagerPaths);
    ~ORVODeeplinkURLOpener();
    ORVODeeplinkURLOpener(const ORVODeeplinkURLOpener&) = delete;
    ORVODeeplinkURLOpener& operator=(const ORVODeeplinkURLOpener&) = delete;

    const std::string& deeplinkScheme() const { return scheme_; }
    void setDeeplinkScheme(std::string scheme) { scheme_ = std::move(scheme); }
    const std::vector<std::string>& supportedPaths() const { return supportedPaths_; }
    void setSupportedPaths(std::vector<std::string> paths) { supportedPaths_ = std::move(paths); }
    const std::vector<std::string>& supportedFlowManagerPaths() const { return supportedFlowManagerPaths_; }
    void setSupportedFlowManagerPaths(std::vector<std::string> paths) { supportedFlowManagerPaths_ = std::move(paths); }
    std::shared_ptr<ORVODeeplinkURLOpenerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ORVODeeplinkURLOpenerDelegate> delegate) { delegate_ = std::move(delegate); }

    // A URL (of any scheme) whose host and path match supportedPaths
    // (supportedFlowManagerPaths).
    bool isDeeplinkSupportedForURL(const std::optional<platform::Url>& url) const;
    bool isFlowManagerSupportedForURL(const std::optional<platform::Url>& url) const;
    // The matching entry as written in `paths`: host and path components
    // (percent-decoded), longest leading part first, without regard to case,
    // the first equal entry; the URL's scheme, port, query and fragment take
    // no part. Empty for a URL without a host.
    static std::optional<std::string> longestSupportedPathForURL(const platform::Url& url,
                                                                 const std::vector<std::string>& paths);

    // True when the link went to the delegate: supported, and a delegate is set.
    bool openDeeplinkURL(const std::optional<platform::Url>& url, ORVODeeplinkCompletion completion = {});
    // The hand-over step of openDeeplinkURL (the URL is checked again).
    bool navigateToURL(const platform::Url& url, ORVODeeplinkCompletion completion = {});
    // "<scheme>://<path>"
    std::string stringURLForPath(std::string_view path) const;
    std::optional<platform::Url> deeplinkURLForPath(std::string_view path) const;
    bool openDeeplinkPath(std::string_view path, ORVODeeplinkCompletion completion = {});
    // The link with `fragment` (percent-encoded as a fragment) appended.
    bool openDeeplinkPathFragment(std::string_view path, std::string_view fragment);
    std::shared_ptr<ORVOFlowManagerProtocol> flowManagerForPath(std::string_view path);
    std::shared_ptr<ORVOFlowManagerProtocol> flowManagerForURL(const std::optional<platform::Url>& url,
                                                               ORVODeeplinkCompletion completion = {});

private:
    std::string scheme_;
    std::vector<std::string> supportedPaths_;
    std::vector<std::string> supportedFlowManagerPaths_;
    std::weak_ptr<ORVODeeplinkURLOpenerDelegate> delegate_;
};

// "scheme://host/path" of a URL for log lines (no user, query or fragment).
std::string orvo_loggableURL(const platform::Url& url);

CARDSERVICES_API_END
