/*
 * Decides whether a URL is one of the host's links and passes it on to the delegate. Link paths
 * are first joined to the scheme to form a URL. A URL is then cut into its host and decoded path
 * components, which are shortened from the end until they equal a listed entry. Opening a link and
 * building a flow share this matching but use separate lists, and both need a delegate that is
 * still alive. The shared opener lives in one static slot, which is empty until setup and again
 * after reset.
 */
#include "ui/navigation/ORVODeeplinkURLOpener.h"

#include "foundation/StringAdditions.h"
#include "foundation/WDXLog.h"
#include "platform/core/URL.h"

namespace {

std::shared_ptr<ORVODeeplinkURLOpener>& sharedSlot() {
    static std::shared_ptr<ORVODeeplinkURLOpener> shared;
    return shared;
}

// Gives 0 to 15, for example 11 for 'b' or 'B', and -1 for any other character, so the result must
// be tested before two digits are combined.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent escapes to their bytes; a '%' without two hexadecimal digits stays.
std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound keeps both digits inside the text. In "%41" the size is 3 and i is 0, so 2 < 3
        // holds and the digits 4 and 1 give 65, the letter 'A'. In "%4" the test fails and both
        // characters are copied as they stand.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                // Moves to the second digit, and the loop's ++i steps past it. Decoded output is
                // therefore not decoded again: "%2541" becomes "%41", not "A".
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// The host followed by the decoded, non-empty path components.
std::optional<std::vector<std::string>> candidateOf(const platform::Url& url) {
    auto parts = platform::parseURL(url.text);
    if (!parts || !parts->host || parts->host->empty()) return std::nullopt;
    std::vector<std::string> candidate{*parts->host};
    std::string_view path = parts->path;
    std::size_t start = 0;
    // Empty pieces are dropped, so leading, doubled and trailing slashes make no difference:
    // "/pay//now/" adds "pay" and "now". The path is split before decoding, so an escaped slash
    // does not start a new component.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) candidate.push_back(percentDecoded(path.substr(start, end - start)));
        start = end + 1;
    }
    return candidate;
}

std::string textOf(const std::optional<platform::Url>& url) { return url ? orvo_loggableURL(*url) : "(null)"; }

}  // namespace

std::string orvo_loggableURL(const platform::Url& url) {
    auto parts = platform::parseURL(url.text);
    // Text that cannot be parsed is described by its size alone, since there is no telling which
    // part of it would be a query or user name to keep out of the log.
    if (!parts) return "(unreadable URL of " + std::to_string(url.text.size()) + " bytes)";
    std::string out;
    if (!parts->scheme.empty()) out += parts->scheme + ":";
    if (parts->host) out += "//" + *parts->host;
    out += parts->path;
    return out;
}

void ORVODeeplinkURLOpener::setupSharedInstanceWithDeeplinkScheme(std::string scheme,
                                                                  std::vector<std::string> supportedPaths,
                                                                  std::vector<std::string> supportedFlowManagerPaths) {
    // A second setup replaces the opener in the slot. The new one starts without a delegate, so
    // setDelegate has to be called again; code still holding the old opener keeps it alive.
    sharedSlot() = std::make_shared<ORVODeeplinkURLOpener>(std::move(scheme), std::move(supportedPaths),
                                                           std::move(supportedFlowManagerPaths));
}

std::shared_ptr<ORVODeeplinkURLOpener> ORVODeeplinkURLOpener::sharedInstance() {
    auto shared = sharedSlot();
    if (!shared) WDXLogInfo("Attempt to access instance before setup.");
    return shared;
}

void ORVODeeplinkURLOpener::reset() { sharedSlot().reset(); }

ORVODeeplinkURLOpener::ORVODeeplinkURLOpener(std::string scheme, std::vector<std::string> supportedPaths,
                                             std::vector<std::string> supportedFlowManagerPaths)
    : scheme_(std::move(scheme)),
      supportedPaths_(std::move(supportedPaths)),
      supportedFlowManagerPaths_(std::move(supportedFlowManagerPaths)) {}

ORVODeeplinkURLOpener::~ORVODeeplinkURLOpener() { WDXLogInfo("Deallocated"); }

std::optional<std::string> ORVODeeplinkURLOpener::longestSupportedPathForURL(const platform::Url& url,
                                                                             const std::vector<std::string>& paths) {
    auto candidate = candidateOf(url);
    if (!candidate) return std::nullopt;
    while (!candidate->empty()) {
        std::string joined;
        for (std::size_t i = 0; i < candidate->size(); ++i) {
            if (i) joined += '/';
            joined += (*candidate)[i];
        }
        for (const auto& entry : paths) {
            if (wdx_caseInsensitiveEqual(entry, joined)) return entry;
        }
        candidate->pop_back();
    }
    return std::nullopt;
}

bool ORVODeeplinkURLOpener::isDeeplinkSupportedForURL(const std::optional<platform::Url>& url) const {
    // The test for an empty optional comes first, so callers may dereference the URL once this has
    // returned true.
    return url && longestSupportedPathForURL(*url, supportedPaths_).has_value();
}

bool ORVODeeplinkURLOpener::isFlowManagerSupportedForURL(const std::optional<platform::Url>& url) const {
    return url && longestSupportedPathForURL(*url, supportedFlowManagerPaths_).has_value();
}

bool ORVODeeplinkURLOpener::openDeeplinkURL(const std::optional<platform::Url>& url,
                                            ORVODeeplinkCompletion completion) {
    if (!isDeeplinkSupportedForURL(url)) {
        WDXLogError("Deeplink not supported for URL: %@", textOf(url));
        return false;
    }
    return navigateToURL(*url, std::move(completion));
}

bool ORVODeeplinkURLOpener::navigateToURL(const platform::Url& url, ORVODeeplinkCompletion completion) {
    // The scheme plays no part: a link is known by its host and path.
    auto path = longestSupportedPathForURL(url, supportedPaths_);
    if (!path) {
        WDXLogError("Deeplink not supported for URL: %@", orvo_loggableURL(url));
        return false;
    }
    WDXLogInfo("Deeplink URL received: %@  supportedPath: %@", orvo_loggableURL(url), *path);
    // The locked pointer keeps the delegate alive for the whole call below. When the delegate is
    // gone, the completion is dropped without being called and false is the only signal.
    auto delegate = delegate_.lock();
    if (!delegate) {
        WDXLogError("No delegate to open deeplink URL: %@", orvo_loggableURL(url));
        return false;
    }
    delegate->deeplinkURLOpenerHandleActionForURL(*this, url, *path, std::move(completion));
    return true;
}

std::string ORVODeeplinkURLOpener::stringURLForPath(std::string_view path) const {
    return scheme_ + "://" + std::string(path);
}

std::optional<platform::Url> ORVODeeplinkURLOpener::deeplinkURLForPath(std::string_view path) const {
    return platform::urlWithString(stringURLForPath(path));
}

bool ORVODeeplinkURLOpener::openDeeplinkPath(std::string_view path, ORVODeeplinkCompletion completion) {
    return openDeeplinkURL(deeplinkURLForPath(path), std::move(completion));
}

bool ORVODeeplinkURLOpener::openDeeplinkPathFragment(std::string_view path, std::string_view fragment) {
    auto parts = platform::parseURL(stringURLForPath(path));
    // An unparsable link still goes through openDeeplinkURL, as an empty URL, so that it fails
    // with the same log line and result as other unsupported links.
    if (!parts) return openDeeplinkURL(std::nullopt);
    // Replaces any fragment that the path text already carried. The other parts are kept and put
    // back together by string().
    parts->fragment = platform::percentEncoded(fragment, "-._~!$&'()*+,;=:@/?");
    return openDeeplinkURL(platform::urlWithString(parts->string()));
}

std::shared_ptr<ORVOFlowManagerProtocol> ORVODeeplinkURLOpener::flowManagerForPath(std::string_view path) {
    return flowManagerForURL(deeplinkURLForPath(path));
}

std::shared_ptr<ORVOFlowManagerProtocol> ORVODeeplinkURLOpener::flowManagerForURL(
    const std::optional<platform::Url>& url, ORVODeeplinkCompletion completion) {
    if (!isFlowManagerSupportedForURL(url)) {
        WDXLogError("FlowManager not supported for URL: %@", textOf(url));
        return nullptr;
    }
    // Both dereferences below rely on the check above: it has shown that the URL is present and
    // that this same list yields a match.
    auto path = longestSupportedPathForURL(*url, supportedFlowManagerPaths_);
    WDXLogInfo("Flowmanager URL received: %@ supportedPath: %@", orvo_loggableURL(*url), *path);
    auto delegate = delegate_.lock();
    if (!delegate) {
        WDXLogError("No delegate to build the flow for URL: %@", orvo_loggableURL(*url));
        return nullptr;
    }
    return delegate->deeplinkURLOpenerFlowManagerForURL(*this, *url, *path, std::move(completion));
}
