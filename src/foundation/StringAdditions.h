// Operations on text: JSON parsing of text and related helpers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Value.h"

// The text parsed as JSON into a dictionary (or an array), else nil after an
// ERROR line naming the parse failure or the unexpected type.
platform::Value orvo_JSONDictionary(std::string_view text);
platform::Value orvo_JSONArray(std::string_view text);
