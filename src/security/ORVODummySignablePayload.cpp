/*
 * Describes the dummy payload's single property to the model, under ORVOSignablePayload.
 */
#include "security/ORVODummySignablePayload.h"

ORVO_MODEL_PROPERTIES_DERIVED(ORVODummySignablePayload, ORVOSignablePayload,
                              property("dummyProperty", &ORVODummySignablePayload::dummyProperty))
