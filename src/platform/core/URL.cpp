/*
 * Splits URL text into components, puts them back together and resolves relative references.
 * parseURL cuts the text from both ends, scheme first, then fragment and query, so that what
 * remains is authority and path, and it checks each piece before storing it. Escapes are checked
 * but not decoded, so components hold the text as written, apart from the lower-cased scheme.
 * resolveURL parses both inputs, mixes their components and recomposes the result through
 * URLComponents::string(). The functions share no state.
 */
#include "platform/core/URL.h"

#include <cctype>

#include "platform/core/Hex.h"

namespace platform {

namespace {

bool isUnreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(unsigned char c) {
    return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' || c == ',' ||
           c == ';' || c == '=';
}
bool isHex(unsigned char c) { return std::isxdigit(c) != 0; }

// Checks that every character is allowed in a component, with '%' only as
// the start of a two-digit escape.
bool validComponent(std::string_view s, std::string_view extra) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '%') {
            // Both digits must lie inside this component: "%4" is refused, while "%41" passes and
            // the loop moves on past the "1".
            if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
            i += 2;
            continue;
        }
        if (isUnreserved(c) || isSubDelim(c) || extra.find(static_cast<char>(c)) != std::string_view::npos) continue;
        return false;
    }
    return true;
}

}  // namespace

std::optional<URLComponents> parseURL(std::string_view text) {
    URLComponents u;
    std::string_view rest = text;
    // scheme
    auto colon = rest.find(':');
    auto firstDelim = rest.find_first_of("/?#");
    // A colon ends a scheme only when it comes before any '/', '?' or '#'. So "/a:b" has no scheme
    // and its colon stays in the path.
    if (colon != std::string_view::npos && (firstDelim == std::string_view::npos || colon < firstDelim) && colon > 0 &&
        std::isalpha(static_cast<unsigned char>(rest[0]))) {
        std::string_view scheme = rest.substr(0, colon);
        for (unsigned char c : scheme)
            if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
        u.scheme.reserve(scheme.size());
        for (unsigned char c : scheme) u.scheme += static_cast<char>(std::tolower(c));
        rest.remove_prefix(colon + 1);
    }
    // fragment and query
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        // The fragment goes first because it may contain '?': "a?b#c?d" gives query "b" and
        // fragment "c?d". A second '#' is refused, since the component check does not allow it.
        std::string_view frag = rest.substr(hash + 1);
        if (!validComponent(frag, ":@/?")) return std::nullopt;
        u.fragment = std::string(frag);
        rest = rest.substr(0, hash);
    }
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        std::string_view query = rest.substr(q + 1);
        if (!validComponent(query, ":@/?")) return std::nullopt;
        u.query = std::string(query);
        rest = rest.substr(0, q);
    }
    // authority
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        // Without a slash, substr(0, npos) takes all the rest as the authority and the path
        // becomes empty.
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        // Splitting at the last '@' leaves any earlier one in the user info, where validation
        // refuses it.
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            std::string_view userinfo = authority.substr(0, at);
            if (!validComponent(userinfo, ":")) return std::nullopt;
            // The first colon divides user from password, so later colons belong to the password.
            // "u:" gives an empty password, "u" none; string() keeps the two apart.
            auto c = userinfo.find(':');
            u.user = std::string(userinfo.substr(0, c));
            if (c != std::string_view::npos) u.password = std::string(userinfo.substr(c + 1));
            authority.remove_prefix(at + 1);
        }
        std::string_view hostPart = authority;
        std::string_view portPart;
        bool hasPort = false;
        // A bracketed host holds colons of its own, so the port is looked for only after the ']'.
        // The brackets stay part of the stored host, which lets string() write it back unchanged.
        if (!authority.empty() && authority[0] == '[') {
            auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            hostPart = authority.substr(0, close + 1);
            for (unsigned char c : hostPart.substr(1, hostPart.size() - 2))
                if (!(isHex(c) || c == ':' || c == '.')) return std::nullopt;
            std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') return std::nullopt;
                portPart = after.substr(1);
                hasPort = true;
            }
        } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
            // With two colons, as in "a:b:80", the host part is "a:b" and fails validation,
            // because a colon is not allowed outside brackets.
            hostPart = authority.substr(0, c);
            portPart = authority.substr(c + 1);
            hasPort = true;
            if (!validComponent(hostPart, "")) return std::nullopt;
        } else if (!validComponent(hostPart, "")) {
            return std::nullopt;
        }
        // An empty port, as in "host:", is accepted and left unset, so recomposing drops the
        // colon.
        if (hasPort && !portPart.empty()) {
            // Five digits keep the sum at 99999 or less, so the int cannot overflow before the
            // range check. Leading zeros count towards the five.
            if (portPart.size() > 5) return std::nullopt;
            int port = 0;
            for (unsigned char c : portPart) {
                if (!std::isdigit(c)) return std::nullopt;
                port = port * 10 + (c - '0');
            }
            if (port > 65535) return std::nullopt;
            u.port = port;
        }
        u.host = std::string(hostPart);
    }
    if (!validComponent(rest, ":@/")) return std::nullopt;
    u.path = std::string(rest);
    return u;
}

std::optional<Url> urlWithString(std::string_view text) {
    // The parse serves only as a check; the Url keeps the original text, including the case of its
    // scheme.
    if (!parseURL(text)) return std::nullopt;
    return Url{std::string(text)};
}

std::string URLComponents::string() const {
    std::string out;
    if (!scheme.empty()) out += scheme + ":";
    if (host) {
        out += "//";
        if (user) {
            out += *user;
            if (password) out += ":" + *password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::string removeDotSegments(std::string_view path) {
    // The input buffer of RFC 3986 §5.2.4 is the rest of `path` from `i`;
    // rules that rewrite its start to "/" move `i` onto a '/' of the path
    // instead, so the work stays linear in the length of the path.
    std::string output;
    output.reserve(path.size());
    // Drops the last segment together with its slash: "/a/b" becomes "/a". With no slash left the
    // output is emptied, so surplus ".." segments cannot climb above the root.
    auto popLastSegment = [&output] {
        auto last = output.rfind('/');
        output.erase(last == std::string::npos ? 0 : last);
    };
    std::size_t i = 0;
    while (i < path.size()) {
        std::string_view input = path.substr(i);
        if (input.starts_with("../")) {
            i += 3;
        } else if (input.starts_with("./")) {
            i += 2;
        } else if (input.starts_with("/./")) {
            // Skips "/." only, leaving `i` on the second slash, which starts the next segment.
            i += 2;
        } else if (input == "/.") {
            output += '/';
            break;
        } else if (input.starts_with("/../")) {
            i += 3;
            popLastSegment();
        } else if (input == "/..") {
            popLastSegment();
            output += '/';
            break;
        } else if (input == "." || input == "..") {
            break;
        } else {
            // Copies one segment with its leading slash, up to but not including the next slash.
            // "/a/b/../c" builds "/a", then "/a/b", falls back to "/a" and ends as "/a/c".
            std::size_t start = input[0] == '/' ? 1 : 0;
            auto next = input.find('/', start);
            if (next == std::string_view::npos) next = input.size();
            output.append(input.substr(0, next));
            i += next;
        }
    }
    return output;
}

std::optional<std::string> resolveURL(std::string_view baseText, std::string_view referenceText) {
    auto base = parseURL(baseText);
    auto ref = parseURL(referenceText);
    if (!base || !ref || base->scheme.empty()) return std::nullopt;
    URLComponents t;
    if (!ref->scheme.empty()) {
        t = *ref;
        t.path = removeDotSegments(ref->path);
    } else {
        if (ref->host) {
            // A reference with its own authority takes nothing from the base except the scheme,
            // set below.
            t = *ref;
            t.path = removeDotSegments(ref->path);
        } else {
            t.user = base->user;
            t.password = base->password;
            t.host = base->host;
            t.port = base->port;
            if (ref->path.empty()) {
                t.path = base->path;
                // An empty reference path keeps the base path as it stands, and the base query too
                // unless the reference has one. Even an empty query, "?", replaces it.
                t.query = ref->query ? ref->query : base->query;
            } else {
                if (ref->path[0] == '/') {
                    t.path = removeDotSegments(ref->path);
                } else {
                    std::string merged;
                    if (base->host && base->path.empty()) {
                        merged = "/" + ref->path;
                    } else {
                        // The reference replaces what follows the last slash of the base path:
                        // "/a/b" with "c" merges to "/a/c".
                        auto slash = base->path.rfind('/');
                        merged =
                            (slash == std::string::npos ? std::string() : base->path.substr(0, slash + 1)) + ref->path;
                    }
                    t.path = removeDotSegments(merged);
                }
                t.query = ref->query;
            }
        }
        t.scheme = base->scheme;
    }
    // The base's fragment is never inherited.
    t.fragment = ref->fragment;
    return t.string();
}

void appendPercentEscape(std::string& out, unsigned char byte) {
    out.push_back('%');
    appendHexByte(out, byte, HexCase::Upper);
}

std::string percentEncoded(std::string_view text, std::string_view kept) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool asciiAlnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // '%' is escaped too unless `kept` lists it, so text that is already escaped is escaped
        // again: "%20" becomes "%2520". Bytes from 0x80 up are escaped even if `kept` contains
        // them.
        if (asciiAlnum || (c < 0x80 && kept.find(ch) != std::string_view::npos)) {
            out.push_back(ch);
        } else {
            appendPercentEscape(out, c);
        }
    }
    return out;
}

}  // namespace platform
