// Small payload models that several subsystems send.
#pragma once

#include <string>

#include "CardServicesExport.h"
#include "foundation/ORVOModel.h"

CARDSERVICES_API_BEGIN

// A model whose JSON is the empty object.
class ORVOEmptyPayload : public ORVOModel {
public:
    ORVO_MODEL(ORVOEmptyPayload)
};

// Wraps a raw dictionary that is written unchanged as the model's JSON.
class ORVODictionaryPayload : public ORVOModel {
public:
    ORVO_MODEL(ORVODictionaryPayload)
    ORVODictionaryPayload() = default;
    explicit ORVODictionaryPayload(platform::Value dictionaryPayload)
        : dictionaryPayload(std::move(dictionaryPayload)) {}
    platform::Value dictionaryPayload;
};

// A record carried in a URL query: a type and a dictionary that travels as
// JSON text.
class ORVOSerializedURLQueryParams : public ORVOModel {
public:
    ORVO_MODEL(ORVOSerializedURLQueryParams)
    ORVOSerializedURLQueryParams() = default;
    ORVOSerializedURLQueryParams(std::string type, platform::Value value)
        : type(std::move(type)), value(std::move(value)) {}
    std::optional<std::string> type;
    platform::Value value;  // a dictionary
};

CARDSERVICES_API_END
