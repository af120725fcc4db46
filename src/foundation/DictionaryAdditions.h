// The newer dictionary operations: merging, deep merging, key removal and
// JSON text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

// A new dictionary with the receiver's entries, then the argument's (the
// argument wins on an equal key). A receiver that is not a dictionary gives nil.
platform::Value orvo_dictionaryByMergingDictionary(const platform::Value& receiver, const platform::Value& other);

// Keeps exactly the receiver's keys: for a key present in both, two
// dictionaries merge recursively, two arrays of equal length merge element by
// element, arrays of different lengths keep the receiver's, any other pair
// takes the argument's value. An empty receiver gives the argument; a nil or
// empty argument gives the receiver.
platform::Value orvo_dictionaryByDeepMergingDictionary(const platform::Value& receiver, const platform::Value& other);

// Compact JSON text of a dictionary (or an array), or nullopt after the ERROR
// line "Could not convert JSON dictionary [...] into data.".
std::optional<std::string> orvo_JSONString(const platform::Value& collection);
