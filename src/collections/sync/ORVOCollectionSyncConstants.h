// The names shared by the collection manager, its readers and the stored
// items: sync modes, the initial collection version, and the notifications
// (with their user-info keys) that announce applied changes and finished
// diff runs. Every text equals its constant's name.
#pragma once
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

// How a registration is kept in step with the server.
enum ORVOCollectionSyncMode : unsigned long {
    // Every app-configuration change runs a diff.
    ORVOCollectionSyncModeComplete = 0,
    // Diffs run until the first run that ended successfully.
    ORVOCollectionSyncModeLazy = 1,
    // The newest items first, page by page; diffs from then on.
    ORVOCollectionSyncModeLatestItemsFirst = 2,
};

// The version of a collection of which nothing has been applied yet; as the
// oldest paged version it means that no older items exist.
extern const char* const ORVOInitialCollectionVersion;  // "19700101000000_000000"

// Posted (no sender) once for every applied diff, fetched or pushed, after it
// was committed: ORVOCollectionIDKey, ORVOCollectionItemIDKey,
// ORVOCollectionItemLastUpdateTimeKey.
extern const char* const ORVOCollectionDidUpdateNotification;
// Posted (the manager as sender) at the end of every diff run that sent a
// request: ORVOCollectionIDKey and ORVOStatusKey (a boolean).
extern const char* const ORVOCollectionFetchCompletionNotification;
extern const char* const ORVOCollectionIDKey;
extern const char* const ORVOCollectionItemIDKey;
extern const char* const ORVOCollectionItemLastUpdateTimeKey;
extern const char* const ORVOStatusKey;

CARDSERVICES_API_END
