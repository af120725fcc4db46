// URL parsing and reference resolution (RFC 3986), for the places where the
// platform parses text into URLs or resolves end points against a base.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "CardServicesExport.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

namespace platform {

struct URLComponents {
    std::string scheme;  // lower-cased; empty for a relative reference
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> host;  // present when the reference has an authority
    std::optional<int> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // Recomposes the reference (RFC 3986 §5.3).
    std::string string() const;
};

// Parses an absolute URL or a relative reference. Text with characters that
// RFC 3986 does not allow (blanks, non-ASCII, '<', '"', ...) or with a broken
// percent escape or port is refused, as the platform refuses it.
std::optional<URLComponents> parseURL(std::string_view text);

// A URL value from text, or nullopt as parseURL.
std::optional<Url> urlWithString(std::string_view text);

// Resolves a reference against a base URL (RFC 3986 §5.2); nullopt when either
// does not parse or the base is not absolute.
std::optional<std::string> resolveURL(std::string_view base, std::string_view reference);

// Removes "." and ".." segments (RFC 3986 §5.2.4).
std::string removeDotSegments(std::string_view path);

// Appends the byte as a percent escape: '%' and two upper-case hexadecimal digits.
void appendPercentEscape(std::string& out, unsigned char byte);

// The text with every byte percent-escaped except the ASCII letters and
// digits and the characters of `kept`; a UTF-8 character becomes one escape
// a byte.
std::string percentEncoded(std::string_view text, std::string_view kept);

}  // namespace platform

CARDSERVICES_API_END
