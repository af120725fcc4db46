// Standard base64 (RFC 4648, padded, no line breaks) and its URL-safe form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "CardServicesExport.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

namespace platform {

std::string base64Encode(const Bytes& data);
std::string base64Encode(std::string_view data);
// nullopt for text that is not canonical standard base64 (padding required;
// line breaks and other characters refused).
std::optional<Bytes> base64Decode(std::string_view text);

// base64url without padding (RFC 7515 §2).
std::string base64UrlEncode(const Bytes& data);
std::string base64UrlEncode(std::string_view data);
std::optional<Bytes> base64UrlDecode(std::string_view text);

}  // namespace platform

CARDSERVICES_API_END
