// ObjectStoreValues: how attribute values become column values and back, for
// the object store's own files (ManagedObject, ManagedObjectContext,
// ObjectStore). Not part of the public surface.
//
// A column value is what SQLite keeps: nil (NULL), an Int (INTEGER), a
// Double (REAL), a String (TEXT) or Data (BLOB). Booleans are 0/1, dates
// seconds since 1970, transformable values JSON text (below).
#pragma once

#include <string>
#include <string_view>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/storage/EntityDescription.h"

CARDSERVICES_API_BEGIN

namespace platform::objectstore {

// The declared SQL type of an attribute's column.
const char* columnType(AttributeType type);

// A value assigned to an attribute, in the attribute's own form (String,
// Int, Double, Bool, Date, Data; anything for Transformable); false with a
// reason when it does not fit.
bool coerceAttributeValue(const AttributeDescription& attribute, const Value& value, Value* out, std::string* reason);

// The column value of an attribute value (through the attribute's
// transformer and the JSON form for transformable attributes).
bool columnValue(const AttributeDescription& attribute, const Value& value, Value* out, ErrorPtr* error);

// The attribute value of a column value read from the store.
bool attributeValue(const AttributeDescription& attribute, const Value& column, Value* out, ErrorPtr* error);

// The column value a predicate constant compares as, for the attribute; false
// when the constant cannot be compared with the attribute (a text with a
// number attribute, anything but nil with a transformable one).
bool constantColumnValue(const AttributeDescription& attribute, const Value& constant, Value* out);

// The JSON form of a plain value. Dates, bytes, URLs and non-finite doubles
// become {"$date": seconds}, {"$data": "base64"}, {"$url": "text"} and
// {"$double": "nan"|"inf"|"-inf"}; dictionary keys that begin with "$" get
// one more "$", so the form reads back unchanged. Model objects cannot be
// written (false).
bool encodeJson(const Value& value, std::string* out);
// Reads that form back; false for anything else or nesting deeper than 256.
bool decodeJson(std::string_view text, Value* out);

}  // namespace platform::objectstore

CARDSERVICES_API_END
