/*
 * Builds the origin strings that other code compares, and supplies delegate defaults that answer
 * their completion once, before returning.
 */
#include "platform/ui/web/WebEngine.h"

#include <cctype>

#include "platform/core/URL.h"

namespace platform::ui::web {

std::string originOfURL(const std::string& url) {
    auto parts = parseURL(url);
    // Without a scheme or a host there is no origin, and the empty result has to be read that way
    // rather than compared as one.
    if (!parts || parts->scheme.empty() || !parts->host || parts->host->empty()) return {};
    std::string host = *parts->host;
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    int port = 0;
    if (parts->port)
        port = *parts->port;
    else if (parts->scheme == "https")
        port = 443;
    else if (parts->scheme == "http")
        port = 80;
    std::string origin = parts->scheme + "://" + host;
    if (port > 0) origin += ":" + std::to_string(port);
    return origin;
}

void NavigationDelegate::decidePolicyForNavigationAction(WebEngine&, const NavigationAction&,
                                                         std::function<void(NavigationActionPolicy)> decisionHandler) {
    decisionHandler(NavigationActionPolicy::Allow);
}

void NavigationDelegate::didReceiveAuthenticationChallenge(WebEngine&, const AuthenticationChallenge&,
                                                           ChallengeCompletion completion) {
    completion(AuthChallengeDisposition::PerformDefaultHandling);
}

std::shared_ptr<WebEngine> UIDelegate::createWebView(WebEngine&, const NavigationAction&) { return nullptr; }

}  // namespace platform::ui::web
