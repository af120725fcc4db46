// Names of the foundation layer's registered value transformers. Each name's
// text equals the constant's name.
#pragma once
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

extern const char* const ORVOStringValueTransformerName;
extern const char* const ORVONumberValueTransformerName;
extern const char* const ORVOBooleanValueTransformerName;
extern const char* const ORVOTimestampValueTransformerName;
extern const char* const ORVOReferenceDateValueTransformerName;
extern const char* const ORVOURLJSONTransformerName;
extern const char* const ORVODictionaryValueTransformerName;
extern const char* const ORVOArrayValueTransformerName;
extern const char* const ORVOBase64EncodedDataValueTransformerName;
extern const char* const ORVOEscapedJSONStringTransfomerName;  // spelled so on the wire of every peer

CARDSERVICES_API_END
