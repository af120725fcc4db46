/*
 * Implements the header list and the two derived views of a response, its media type and its URL
 * path. Setting, removing and looking up a field go through one case-insensitive name comparison,
 * so "content-type" finds "Content-Type". Nothing here locks, and field validity is a separate
 * check that the setter does not make.
 */
#include "platform/net/HTTPMessage.h"

#include <algorithm>
#include <cctype>

#include "platform/core/URL.h"

namespace platform {

namespace {
// The cast matters: std::tolower is undefined for negative char values other than EOF.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool isTokenChar(char c) {
    if (std::isalnum(static_cast<unsigned char>(c))) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}
}  // namespace

bool HTTPHeaders::equalNames(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool HTTPHeaders::isValidField(std::string_view name, std::string_view value) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenChar)) return false;
    // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void HTTPHeaders::set(std::string name, std::string value) {
    for (auto& f : fields_) {
        if (equalNames(f.first, name)) {
            // The field keeps its position and its first spelling.
            f.second = std::move(value);
            return;
        }
    }
    fields_.emplace_back(std::move(name), std::move(value));
}

void HTTPHeaders::remove(std::string_view name) {
    std::erase_if(fields_, [&](const Field& f) { return equalNames(f.first, name); });
}

std::optional<std::string> HTTPHeaders::get(std::string_view name) const {
    for (const auto& f : fields_)
        if (equalNames(f.first, name)) return f.second;
    return std::nullopt;
}

std::optional<std::string> HTTPResponse::mimeType() const {
    auto type = headers.get("Content-Type");
    if (!type) return std::nullopt;
    std::string t = type->substr(0, type->find(';'));
    auto begin = t.find_first_not_of(" \t");
    auto end = t.find_last_not_of(" \t");
    // Must precede the substr below, which would throw on npos. " Text/HTML ; charset=x" gives
    // "text/html".
    if (begin == std::string::npos) return std::nullopt;
    t = t.substr(begin, end - begin + 1);
    std::transform(t.begin(), t.end(), t.begin(), lower);
    return t;
}

std::string HTTPResponse::path() const {
    auto parts = parseURL(url);
    return parts ? parts->path : std::string();
}

}  // namespace platform
