/*
 * Binds the location payload's optional fields to their wire keys.
 */
#include "location/ORVOBasicLocationPayload.h"

// Changing a quoted key changes the wire format.
ORVO_MODEL_PROPERTIES(ORVOBasicLocationPayload, property("latitude", &ORVOBasicLocationPayload::latitude),
                      property("longitude", &ORVOBasicLocationPayload::longitude),
                      property("stateCode", &ORVOBasicLocationPayload::stateCode))
