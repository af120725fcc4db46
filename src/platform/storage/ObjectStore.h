// ObjectStore: the persistent store of a model, one SQLite file in WAL mode
// (the stand-in for the platform's store coordinator and SQLite store).
//
// Each entity is a table named after it, with the primary-key column "_pk"
// and one column per attribute, named after it (see ObjectStoreValues.h for
// the column types). The tables are plain: the sqlite3 command line reads
// them. Opening creates the file (mode 0600), the tables and the indexes the
// model asks for, or checks that an existing file fits the model: tables and
// columns for new entities and attributes are added, indexes of constraints
// the model dropped are removed; a column of another type, or stored rows
// that break a uniqueness constraint, are refused
// (ObjectStoreError::IncompatibleSchema). Keys of deleted rows are never
// reused. A small table "_cs_store" keeps the store's identifier, which
// object IDs carry.
//
// Contexts (ManagedObjectContext) do all reading and writing. The store owns
// one connection, used under its lock by one statement or transaction at a
// time, so any number of contexts on any threads may share it; other
// processes (or the sqlite3 tool) may read the file meanwhile. A second
// connection, on a thread of its own, copies the write-ahead log back into
// the file once it has grown (a passive checkpoint), off the saving thread.
// The store's connection writes each transaction's log frames together
// (detail/ObjectStoreVfs.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"
#include "platform/storage/EntityDescription.h"
#include "platform/storage/ManagedObjectModel.h"

CARDSERVICES_API_BEGIN

struct sqlite3;
struct sqlite3_stmt;

namespace platform {

namespace objectstore {
class CompiledFetch;
}

class ObjectStore : public std::enable_shared_from_this<ObjectStore> {
public:
    // Opens (or creates) the store at `path` for the model; the folder must
    // exist. nullptr with an error when the model is invalid
    // (ObjectStoreError::CoreData), the file cannot be opened or put in WAL
    // mode (OpenFailed), or its tables do not fit (IncompatibleSchema).
    static std::shared_ptr<ObjectStore> open(const std::string& path, const ManagedObjectModel& model,
                                             ErrorPtr* error = nullptr);
    ~ObjectStore();
    ObjectStore(const ObjectStore&) = delete;
    ObjectStore& operator=(const ObjectStore&) = delete;

    const std::string& path() const { return path_; }
    // A random UUID made when the file was created.
    const std::string& identifier() const { return identifier_; }
    const ManagedObjectModel& model() const { return model_; }
    std::shared_ptr<const EntityDescription> entity(std::string_view name) const { return model_.entity(name); }

private:
    friend class ManagedObjectContext;

    // A stored row: its key and its column values by attribute index.
    struct Row {
        std::int64_t primaryKey = 0;
        std::vector<Value> columns;
    };
    // One write of a save.
    struct Change {
        enum class Kind { Insert, Update, Delete } kind = Kind::Insert;
        const EntityDescription* entity = nullptr;
        std::int64_t primaryKey = 0;                         // Update, Delete
        std::vector<std::pair<std::size_t, Value>> columns;  // Insert, Update: attribute index, column value
    };

    ObjectStore(std::string path, ManagedObjectModel model);

    bool selectRows(const EntityDescription& entity, const objectstore::CompiledFetch& fetch, std::size_t limit,
                    std::size_t offset, std::vector<Row>* rows, ErrorPtr* error);
    bool countRows(const EntityDescription& entity, const objectstore::CompiledFetch& fetch, std::size_t* count,
                   ErrorPtr* error);
    // found is false (and true returned) when the row does not exist.
    bool selectRow(const EntityDescription& entity, std::int64_t primaryKey, Row* row, bool* found, ErrorPtr* error);
    // Runs the changes in one transaction; on success the keys of the
    // inserted rows, in order. On failure nothing is written.
    bool applyChanges(const std::vector<Change>& changes, std::vector<std::int64_t>* insertedKeys, ErrorPtr* error);
    // Whether two changes write with one statement, and that statement's text.
    static bool sameShape(const Change& a, const Change& b);
    static std::string changeStatement(const Change& change);

    bool openDatabase(ErrorPtr* error) CS_REQUIRES(mutex_);
    bool prepareSchema(ErrorPtr* error) CS_REQUIRES(mutex_);
    bool prepareIdentifier(ErrorPtr* e) CS_REQUIRES(mutex_);
    bool prepareTable(const EntityDescription& entity, ErrorPtr* e) CS_REQUIRES(mutex_);
    bool prepareIndexes(const EntityDescription& entity, ErrorPtr* e) CS_REQUIRES(mutex_);
    bool execute(const std::string& sql, ErrorPtr* error, long code) CS_REQUIRES(mutex_);
    // A cached prepared statement for SQL made by the store; nullptr with an error.
    sqlite3_stmt* statement(const std::string& sql, ErrorPtr* error, long code) CS_REQUIRES(mutex_);
    ErrorPtr sqliteError(long code, const std::string& what) const CS_REQUIRES(mutex_);
    std::string selectList(const EntityDescription& entity) const;
    void readRow(sqlite3_stmt* stmt, const EntityDescription& entity, Row* row) const;

    const std::string path_;
    const ManagedObjectModel model_;
    std::string identifier_;

    mutable platform::Mutex mutex_;
    sqlite3* db_ CS_GUARDED_BY(mutex_) = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> statements_ CS_GUARDED_BY(mutex_);

    // Copies the write-ahead log back into the file on a thread of its own,
    // so that saves do not wait for it.
    class Checkpointer;
    static int walCommitted(void* store, sqlite3* db, const char* name, int pages);
    std::unique_ptr<Checkpointer> checkpointer_;
};

}  // namespace platform

CARDSERVICES_API_END
