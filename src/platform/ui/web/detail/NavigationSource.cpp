/*
 * Works out which document started a navigation, and whether a callback from that source may be
 * accepted. FamilyLedger gathers evidence as it is reported: origins shown in top documents and
 * frames, input in frames, and links the user activated. nameNavigationSource weighs that record
 * against the facts of one navigation and returns either a source URL or the reason there is none.
 * callbackRefusal then compares a source's origin with the page's own. Doubt ends in an unnamed
 * source, never in a guess.
 */
#include "platform/ui/web/detail/NavigationSource.h"

#include <cctype>
#include <vector>

#include "platform/core/URL.h"
#include "platform/ui/web/WebEngine.h"

namespace platform::ui::web {
namespace {

std::string hostOf(const std::string& origin) {
    auto parts = parseURL(origin);
    if (!parts || !parts->host) return {};
    std::string host = *parts->host;
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return host;
}

bool isIPAddress(const std::string& host) {
    if (host.find(':') != std::string::npos || (!host.empty() && host.front() == '[')) return true;
    if (host.empty()) return false;
    for (char c : host)
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') return false;
    return true;
}

std::vector<std::string> labelsOf(const std::string& host) {
    std::vector<std::string> labels;
    std::string label;
    for (char c : host) {
        if (c == '.') {
            labels.push_back(label);
            label.clear();
        } else {
            label += c;
        }
    }
    labels.push_back(label);
    return labels;
}

std::string withoutFragment(const std::string& url) { return url.substr(0, url.find('#')); }

bool isHTTP(const std::string& url) {
    const auto colon = url.find(':');
    if (colon == std::string::npos) return false;
    std::string scheme = url.substr(0, colon);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "http" || scheme == "https";
}

}  // namespace

bool areProvablyCrossSite(const std::string& originA, const std::string& originB) {
    const std::string a = hostOf(originA), b = hostOf(originB);
    if (a.empty() || b.empty() || a == b) return false;
    if (isIPAddress(a) || isIPAddress(b)) return true;
    auto la = labelsOf(a), lb = labelsOf(b);
    if (la.size() < 2 || lb.size() < 2) return true;
    // A registrable domain has at least two labels: hosts whose last two
    // differ cannot share one.
    return la[la.size() - 1] != lb[lb.size() - 1] || la[la.size() - 2] != lb[lb.size() - 2];
}

void FamilyLedger::count(std::set<std::string>& seen, const std::string& origin) {
    if (seen.count(origin)) return;
    // Both sets share one limit. An origin that no longer fits is lost, so full_ records that the
    // sets are incomplete; an origin already in this set returns earlier and cannot raise it.
    if (tops_.size() + frameOrigins_.size() >= kMaxOrigins) {
        full_ = true;
        return;
    }
    seen.insert(origin);
}

void FamilyLedger::documentShown(const std::string& origin, bool top) {
    count(top ? tops_ : frameOrigins_, origin.empty() ? "null" : origin);
}

void FamilyLedger::userInput(bool top) {
    if (!top) frameInput_ = true;
}

void FamilyLedger::activation(const std::string& url, const std::string& sourceURL) {
    if (url.empty() || sourceURL.empty()) return;
    // Entries go in at the back and the oldest is dropped first, so activatedToward lists sources
    // from oldest to newest.
    if (activations_.size() >= kMaxActivations) activations_.pop_front();
    activations_.emplace_back(withoutFragment(url), sourceURL);
}

std::vector<std::string> FamilyLedger::activatedToward(const std::string& url) const {
    std::vector<std::string> sources;
    const std::string target = withoutFragment(url);
    for (const auto& [to, source] : activations_)
        if (to == target) sources.push_back(source);
    return sources;
}

bool FamilyLedger::hasTopDocumentOtherThan(const std::string& origin) const {
    for (const auto& o : tops_)
        if (o != origin) return true;
    return false;
}

bool FamilyLedger::hasFrameOtherThan(const std::string& origin) const {
    for (const auto& o : frameOrigins_)
        if (o != origin) return true;
    return false;
}

bool FamilyLedger::framesOtherThanAreCrossSite(const std::string& origin) const {
    for (const auto& o : frameOrigins_)
        if (o != origin && !areProvablyCrossSite(o, origin)) return false;
    return true;
}

// The order matters: direct evidence (a redirect, a Referer, the window's opener, an activated
// link) is used before any inference from the shown document, and the first kind that applies
// decides.
NavigationSource nameNavigationSource(const NavigationFacts& facts, const FamilyLedger& ledger) {
    if (facts.redirect) {
        if (facts.redirectingURL && !facts.redirectingURL->empty()) return {*facts.redirectingURL, {}};
        return {{}, "a redirect of a load the engine cannot place"};
    }
    if (facts.referrer && !facts.referrer->empty()) return {*facts.referrer, {}};
    if (facts.isWindow && facts.shownURL.empty()) {
        if (facts.openerSource && !facts.openerSource->empty()) return {*facts.openerSource, {}};
        return {{}, "the document that opened the window cannot be named"};
    }
    if (const auto activated = ledger.activatedToward(facts.url); !activated.empty()) {
        for (const auto& source : activated)
            if (originOfURL(source) != originOfURL(activated.back()))
                return {{}, "the user activated links toward it in documents of more than one origin"};
        return {activated.back(), {}};
    }
    const std::string shown = originOfURL(facts.shownURL);
    if (shown.empty()) return {{}, "the view shows no document of an origin"};
    // Past the limit, finding no other origin in the ledger proves nothing, so the checks below
    // could not be relied on.
    if (ledger.isFull()) return {{}, "too many origins have had documents in the page"};
    const bool otherTop = ledger.hasTopDocumentOtherThan(shown);
    const bool otherFrame = ledger.hasFrameOtherThan(shown);
    if (!otherTop && !otherFrame) return {facts.shownURL, {}};
    if (!facts.isWindow && !facts.opensWindow && facts.views == 1 && !otherTop && !facts.userGesture &&
        !isHTTP(facts.url) && ledger.framesOtherThanAreCrossSite(shown) && !ledger.frameHadInput())
        return {facts.shownURL, {}};
    if (otherTop || facts.isWindow || facts.views > 1)
        return {{}, "a window or a document of another origin may have started it"};
    if (ledger.frameHadInput()) return {{}, "the user used a frame of another origin"};
    if (facts.userGesture) return {{}, "a user's gesture that a frame of another origin may hold"};
    return {{}, "a frame of another origin may have started it"};
}

// An empty result means the callback is accepted; other text is the reason for refusing it.
std::string callbackRefusal(const CallbackFacts& facts) {
    if (facts.ownOrigin.empty()) return "the page shows no origin";
    if (facts.inWindow && !facts.windowOpenedByOwnOrigin) return "a window that the page's own origin did not open";
    if (facts.sourceURL.empty()) return "a source that cannot be named";
    const std::string source = originOfURL(facts.sourceURL);
    if (source != facts.ownOrigin) return "origin " + (source.empty() ? std::string("(none)") : source);
    return {};
}

}  // namespace platform::ui::web
