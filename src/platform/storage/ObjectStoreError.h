// The errors of the object store: the platform's Cocoa domain and codes, so
// that callers test them as they would the platform's (for example 133000
// for an object that was deleted). SQLite failures travel as the underlying
// error (domain "NSSQLiteErrorDomain", the SQLite result code).
//
// Error texts name entities, attributes and SQLite messages; they never hold
// stored values.
#pragma once
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

namespace platform {

inline constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* kSQLiteErrorDomain = "NSSQLiteErrorDomain";

namespace ObjectStoreError {
enum : long {
    ValidationValue = 1550,                     // a value of the wrong type, an unknown key
    ValidationMissingMandatoryProperty = 1570,  // a non-optional attribute without value at save
    ObjectDeleted = 133000,                     // the object's row is gone (referential integrity)
    MergeConflict = 133020,                     // an update of a row that another context deleted
    ConstraintConflict = 133021,                // a uniqueness constraint would be broken
    IncompatibleSchema = 134020,                // the file's tables do not fit the model
    SaveFailed = 134030,                        // the store could not write the changes
    CoreData = 134060,                          // invalid model, request or predicate; unreadable row
    OpenFailed = 134080,                        // the store file could not be opened
};
}  // namespace ObjectStoreError

}  // namespace platform

CARDSERVICES_API_END
