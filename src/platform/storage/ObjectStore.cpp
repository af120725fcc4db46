/*
 * Keeps the objects of a model in one SQLite file, a table per entity and a row per object. open
 * checks the model, opens the connection and brings tables and indexes in line with the model
 * before handing out the store. Reads build SQL text, take a cached statement and step it under
 * the store's mutex; applyChanges writes a batch the same way in one transaction. A commit reports
 * the log size to a hook, which leaves copying the log to a second connection on its own thread,
 * or does it itself when the log is large.
 */
#include "platform/storage/ObjectStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <random>
#include <thread>

#include "platform/core/Hex.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/storage/ObjectStoreError.h"
#include "platform/storage/ObjectStoreQuery.h"
#include "platform/storage/ObjectStoreValues.h"
#include "platform/storage/detail/ObjectStoreVfs.h"
#include "platform/storage/detail/TextCompare.h"

namespace platform {

using detail::equalsIgnoringCase;

using objectstore::quoted;

namespace {

constexpr const char* kStoreTable = "_cs_store";
constexpr std::size_t kMaxCachedStatements = 128;
constexpr int kBusyTimeoutMilliseconds = 5000;
// Log pages after which the checkpoint thread is woken (SQLite's own
// automatic checkpoint threshold), and after which a save checkpoints itself
// because the thread has fallen behind (a reader may be holding the log).
constexpr int kCheckpointPages = 1000;
constexpr int kInlineCheckpointPages = 16 * kCheckpointPages;
// A checkpoint that could not copy the whole log is tried again this often.
constexpr std::chrono::milliseconds kCheckpointRetryDelay{100};
// Twenty retries at 100 ms each give a blocking reader about two seconds before the thread waits
// for the next request.
constexpr int kCheckpointRetries = 20;

std::string makeIdentifier() {
    std::random_device device;
    unsigned char bytes[16];
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
    return uuidV4String(bytes);
}

// Joins kind, entity and columns in order, so "_uq" on Card with a and b gives _uq:Card:a:b.
// prepareIndexes compares these names to tell wanted indexes from stale ones.
std::string indexName(const char* kind, const EntityDescription& entity, const std::vector<std::string>& columns) {
    // Names with ':' cannot clash with entity tables (identifiers have none).
    std::string name = std::string(kind) + ":" + entity.name();
    for (const auto& c : columns) name += ":" + c;
    return name;
}

// Only the names this store makes: "_uq:" or "_idx:" and identifier characters.
bool isOwnIndexName(std::string_view name) {
    // rfind with position 0 is a prefix test. Indexes SQLite makes itself, such as the
    // sqlite_autoindex ones, fail it, so prepareIndexes leaves them alone.
    if (name.rfind("_uq:", 0) != 0 && name.rfind("_idx:", 0) != 0) return false;
    for (char c : name) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':')) return false;
    }
    return true;
}

// SQL function of a text and its folding options, giving the folded text. NULL stays NULL, so a
// missing value does not turn into an empty text in comparisons or sorting.
void foldFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    int n = sqlite3_value_bytes(argv[0]);
    std::string folded = objectstore::foldText(std::string_view(text ? text : "", text ? n : 0),
                                               static_cast<unsigned>(sqlite3_value_int(argv[1])));
    sqlite3_result_text64(ctx, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// SQL function of text, pattern, operator and options. Just the text is folded here, so the
// pattern must arrive already folded with the same options.
void matchFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) != SQLITE_TEXT || sqlite3_value_type(argv[1]) != SQLITE_TEXT) {
        // A NULL or non-text operand gives 0 rather than NULL, so a NOT around the match is true
        // for it.
        sqlite3_result_int(ctx, 0);
        return;
    }
    auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    int n = sqlite3_value_bytes(argv[0]);
    auto* pattern = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    int m = sqlite3_value_bytes(argv[1]);
    auto op = static_cast<Predicate::Operator>(sqlite3_value_int(argv[2]));
    auto options = static_cast<unsigned>(sqlite3_value_int(argv[3]));
    std::string folded = objectstore::foldText(std::string_view(text, n), options);
    sqlite3_result_int(ctx, objectstore::textMatches(op, folded, std::string_view(pattern, m)) ? 1 : 0);
}

// Resets a cached statement when the use ends, so it holds no lock or values.
class StatementUse {
public:
    explicit StatementUse(sqlite3_stmt* stmt) : stmt_(stmt) {}
    // Runs on each way out of the scope, error returns included. Clearing the bindings matters
    // because bindValue may have bound pointers to the caller's memory, which reset alone would
    // keep.
    ~StatementUse() {
        if (stmt_) {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
        }
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

private:
    sqlite3_stmt* stmt_;
};

// Texts and bytes are copied by SQLite unless `lives` says the value outlives
// the statement's use.
int bindValue(sqlite3_stmt* stmt, int index, const Value& v, bool lives = false) {
    // STATIC passes SQLite the value's own memory, so it must stay unchanged until the statement
    // is reset or rebound.
    const auto destructor = lives ? SQLITE_STATIC : SQLITE_TRANSIENT;
    switch (v.type()) {
        case Value::Type::Int:
        case Value::Type::Bool:
            return sqlite3_bind_int64(stmt, index, v.int64Value());
        case Value::Type::UInt:
        case Value::Type::Double:
            return sqlite3_bind_double(stmt, index, v.doubleValue());
        case Value::Type::String:
            return sqlite3_bind_text64(stmt, index, v.stringRef().data(), v.stringRef().size(), destructor,
                                       SQLITE_UTF8);
        case Value::Type::Data:
            // An empty Bytes may have a null data pointer, which bind_blob64 would store as NULL;
            // the zero-length blob keeps empty data apart from no data.
            if (v.dataRef().empty()) return sqlite3_bind_zeroblob(stmt, index, 0);
            return sqlite3_bind_blob64(stmt, index, v.dataRef().data(), v.dataRef().size(), destructor);
        default:
            return sqlite3_bind_null(stmt, index);
    }
}

}  // namespace

// The checkpoint thread and its connection, both made when first needed.
class ObjectStore::Checkpointer {
public:
    explicit Checkpointer(std::string path) : path_(std::move(path)) {}
    // The flag is set under the mutex so the thread cannot miss it between testing it and going to
    // sleep. A pass in progress is waited for, and db_ is closed after the join because the thread
    // uses it until then.
    ~Checkpointer() {
        {
            platform::MutexLock lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        if (db_) sqlite3_close_v2(db_);
    }
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

    // Called from the commit hook, so it just sets a flag and returns; the copying happens later
    // on the thread. Several requests before the thread wakes count as one. The thread starts
    // under the mutex, so two callers cannot start two.
    void request() {
        {
            platform::MutexLock lock(mutex_);
            if (stopping_) return;
            wanted_ = true;
            if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        }
        wake_.notify_one();
    }

private:
    void run() {
        pthread_setname_np(pthread_self(), "ObjectStoreWAL");
        platform::UniqueLock lock(mutex_);
        int retries = 0;
        for (;;) {
            if (retries > 0) {
                // The last pass left pages behind (a reader was on them, or
                // the file was busy): try again shortly, sooner on a request.
                const auto deadline = std::chrono::steady_clock::now() + kCheckpointRetryDelay;
                while (!wanted_ && !stopping_ && lock.waitUntil(wake_, deadline)) {
                }
            } else {
                while (!wanted_ && !stopping_) lock.wait(wake_);
            }
            if (stopping_) return;
            if (wanted_) retries = 0;
            // Cleared before the mutex is released, so a request made during the checkpoint stays
            // set and brings another pass.
            wanted_ = false;
            // The copy runs unlocked; otherwise request(), and with it a commit, would wait for
            // it.
            lock.unlock();
            const bool complete = checkpoint();
            lock.lock();
            // An incomplete pass raises retries, a complete one clears it. With a reader that
            // stays, the requested pass sets 1, the next nineteen raise it to 20, and the
            // twentieth retry sets it to 0, which sends the thread back to waiting without a
            // deadline.
            retries = complete || retries >= kCheckpointRetries ? 0 : retries + 1;
        }
    }

    // A passive checkpoint takes no lock a save needs: what is still being
    // read or written stays in the log for the next one. True when the whole
    // log is in the file.
    bool checkpoint() {
        if (!db_) {
            // The connection finds the log at its first read.
            const bool opened = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                                nullptr) == SQLITE_OK &&
                                sqlite3_busy_timeout(db_, kBusyTimeoutMilliseconds) == SQLITE_OK &&
                                sqlite3_exec(db_, "PRAGMA schema_version", nullptr, nullptr, nullptr) == SQLITE_OK;
            // SQLite can hand back a connection even when opening fails, so it is closed here; the
            // null db_ makes the next pass open it afresh.
            if (!opened) {
                sqlite3_close_v2(db_);
                db_ = nullptr;
                return false;
            }
        }
        int logPages = 0;
        int copiedPages = 0;
        const int rc = sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_PASSIVE, &logPages, &copiedPages);
        // A passive checkpoint can return SQLITE_OK with pages left over, so the counts decide:
        // 1200 pages in the log and 900 copied is incomplete.
        return rc == SQLITE_OK && copiedPages >= logPages;
    }

    const std::string path_;
    platform::Mutex mutex_;
    std::condition_variable wake_;
    bool wanted_ CS_GUARDED_BY(mutex_) = false;
    bool stopping_ CS_GUARDED_BY(mutex_) = false;
    std::thread thread_ CS_GUARDED_BY(mutex_);
    sqlite3* db_ = nullptr;  // used by the thread only
};

// SQLite calls this after a commit to the log, with the number of pages now in it: 999 do nothing,
// 1000 wake the thread, 16000 are copied here on the saving thread.
int ObjectStore::walCommitted(void* context, sqlite3* db, const char* name, int pages) {
    auto* store = static_cast<ObjectStore*>(context);
    if (pages >= kInlineCheckpointPages) {
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } else if (pages >= kCheckpointPages) {
        store->checkpointer_->request();
    }
    // An error from here would make the COMMIT look failed although its changes are already
    // written, so the checkpoint's result is not passed on.
    return SQLITE_OK;
}

ObjectStore::ObjectStore(std::string path, ManagedObjectModel model)
    : path_(std::move(path)), model_(std::move(model)) {}

ObjectStore::~ObjectStore() {
    // The checkpoint thread ends before the connection it copies for closes.
    checkpointer_.reset();
    platform::MutexLock lock(mutex_);
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    statements_.clear();
    if (db_) sqlite3_close_v2(db_);
}

std::shared_ptr<ObjectStore> ObjectStore::open(const std::string& path, const ManagedObjectModel& model,
                                               ErrorPtr* error) {
    if (!model.validate(error)) return nullptr;
    std::shared_ptr<ObjectStore> store(new ObjectStore(path, model));
    // Declared after store so that it unlocks first: on failure the store's destructor takes the
    // same mutex. The two helpers below run with it held.
    platform::MutexLock lock(store->mutex_);
    if (!store->openDatabase(error) || !store->prepareSchema(error)) return nullptr;
    return store;
}

// Reads the connection's last error, so call it straight after the failure, before a ROLLBACK or
// another statement replaces it. The outer error carries the store's code, the underlying one
// SQLite's extended code and text.
ErrorPtr ObjectStore::sqliteError(long code, const std::string& what) const {
    int rc = db_ ? sqlite3_extended_errcode(db_) : SQLITE_CANTOPEN;
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    auto underlying = Error::withDescription(kSQLiteErrorDomain, rc, message);
    Dictionary info{{kLocalizedDescriptionKey, Value(what + ": " + message)},
                    {kUnderlyingErrorKey, Value(std::static_pointer_cast<Object>(underlying))}};
    return Error::make(kCocoaErrorDomain, code, Value(std::move(info)));
}

bool ObjectStore::openDatabase(ErrorPtr* error) {
    // Made here first so that the file, and the -wal and -shm files SQLite
    // gives the same mode, are readable by the owner only.
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        setError(error, Error::withDescription(kCocoaErrorDomain, ObjectStoreError::OpenFailed,
                                               "The store file could not be created at " + path_));
        return false;
    }
    ::close(fd);
    // The log's frames are written a transaction at a time (detail/ObjectStoreVfs.h).
    int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             objectstore::detail::gatheringVfsName());
    if (rc != SQLITE_OK) {
        setError(error, sqliteError(ObjectStoreError::OpenFailed, "The store could not be opened"));
        return false;
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMilliseconds);
    sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    // With this off, functions used by the stored schema itself must be flagged innocuous, as the
    // two registered below are.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);

    sqlite3_stmt* stmt = nullptr;
    rc = sqlite3_prepare_v2(db_, "PRAGMA journal_mode=WAL", -1, &stmt, nullptr);
    bool wal = false;
    if (rc == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
        auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        wal = mode && equalsIgnoringCase(mode, "wal");
    }
    sqlite3_finalize(stmt);
    if (!wal) {
        setError(error, sqliteError(ObjectStoreError::OpenFailed, "The store could not use write-ahead logging"));
        return false;
    }
    // NORMAL is durable across process crashes in WAL mode; a power loss may
    // lose the last transactions but never corrupts the file.
    if (!execute("PRAGMA synchronous=NORMAL", error, ObjectStoreError::OpenFailed)) return false;
    // Replaces SQLite's automatic checkpoint, which would run in the save.
    checkpointer_ = std::make_unique<Checkpointer>(path_);
    // Set after checkpointer_ exists, because the hook uses it without a test; the commit in
    // prepareSchema can already call it.
    sqlite3_wal_hook(db_, &ObjectStore::walCommitted, this);

    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    if (sqlite3_create_function_v2(db_, objectstore::kFoldFunction, 2, flags, nullptr, foldFunction, nullptr, nullptr,
                                   nullptr) != SQLITE_OK ||
        sqlite3_create_function_v2(db_, objectstore::kMatchFunction, 4, flags, nullptr, matchFunction, nullptr, nullptr,
                                   nullptr) != SQLITE_OK) {
        setError(error, sqliteError(ObjectStoreError::OpenFailed, "The store's functions could not be registered"));
        return false;
    }
    return true;
}

bool ObjectStore::execute(const std::string& sql, ErrorPtr* error, long code) {
    char* message = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    sqlite3_free(message);
    if (rc != SQLITE_OK) {
        setError(error, sqliteError(code, "The store could not run a statement"));
        return false;
    }
    return true;
}

// Finds a statement by its exact SQL text or prepares it. The cache owns it, so callers reset it
// but do not finalize it. Values are bound, not written into the text, so that queries differing
// just in values share an entry.
sqlite3_stmt* ObjectStore::statement(const std::string& sql, ErrorPtr* error, long code) {
    auto it = statements_.find(sql);
    if (it != statements_.end()) return it->second;
    // Emptying the cache finalizes each statement in it, so none from an earlier call may be in
    // use or kept across a call to this method.
    if (statements_.size() >= kMaxCachedStatements) {
        for (auto& [text, stmt] : statements_) sqlite3_finalize(stmt);
        statements_.clear();
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
        SQLITE_OK) {
        setError(error, sqliteError(code, "The store could not prepare a statement"));
        return nullptr;
    }
    statements_.emplace(sql, stmt);
    return stmt;
}

bool ObjectStore::prepareSchema(ErrorPtr* error) {
    const long code = ObjectStoreError::IncompatibleSchema;
    // IMMEDIATE takes the write lock at once, so two processes opening the same new file set it up
    // one after the other. Schema changes are transactional in SQLite: a failure in a later entity
    // also undoes the tables made for earlier ones.
    if (!execute("BEGIN IMMEDIATE", error, ObjectStoreError::OpenFailed)) return false;
    ErrorPtr e;
    bool ok = execute(std::string("CREATE TABLE IF NOT EXISTS ") + quoted(kStoreTable) +
                          " (\"key\" TEXT PRIMARY KEY, \"value\" TEXT)",
                      &e, code) &&
              prepareIdentifier(&e);
    for (const auto& entity : model_.entities()) {
        if (!ok) break;
        ok = prepareTable(*entity, &e) && prepareIndexes(*entity, &e);
    }
    if (ok && execute("COMMIT", &e, code)) return true;
    setError(error, std::move(e));
    execute("ROLLBACK", nullptr, 0);
    return false;
}

// Reads the store's identifier, or makes and writes one for a new store.
bool ObjectStore::prepareIdentifier(ErrorPtr* e) {
    const long code = ObjectStoreError::IncompatibleSchema;
    {
        auto* stmt =
            statement("SELECT \"value\" FROM " + quoted(kStoreTable) + " WHERE \"key\" = 'identifier'", e, code);
        if (!stmt) return false;
        StatementUse use(stmt);
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            identifier_ = text ? text : "";
        }
    }
    // A new store has no row, and a NULL value is treated alike; INSERT OR REPLACE covers both. An
    // identifier that is found is kept, since permanent object IDs contain it and would stop
    // matching.
    if (identifier_.empty()) {
        identifier_ = makeIdentifier();
        auto* stmt = statement(
            "INSERT OR REPLACE INTO " + quoted(kStoreTable) + " (\"key\", \"value\") VALUES ('identifier', ?)", e,
            code);
        if (!stmt) return false;
        StatementUse use(stmt);
        bindValue(stmt, 1, Value(identifier_));
        if (sqlite3_step(stmt) != SQLITE_DONE) {
            setError(e, sqliteError(code, "The store identifier could not be written"));
            return false;
        }
    }
    return true;
}

namespace {
bool schemaError(ErrorPtr* e, const std::string& text) {
    setError(e, Error::withDescription(kCocoaErrorDomain, ObjectStoreError::IncompatibleSchema, text));
    return false;
}
}  // namespace

// Creates the entity's table, or checks the stored one and adds the columns
// of attributes the model gained.
bool ObjectStore::prepareTable(const EntityDescription& entity, ErrorPtr* e) {
    const long code = ObjectStoreError::IncompatibleSchema;
    const std::string table = quoted(entity.name());
    // Existing columns: lower-case name -> declared type.
    std::vector<std::pair<std::string, std::string>> columns;
    bool primaryKeyOk = false;
    {
        // table_info yields no row for a table that does not exist. Its columns 1, 2 and 5 are the
        // name, the declared type and the position within the primary key, counted from 1.
        auto* stmt = statement("PRAGMA table_info(" + table + ")", e, code);
        if (!stmt) return false;
        StatementUse use(stmt);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
            auto* type = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2));
            std::string n = name ? name : "", t = type ? type : "";
            // A lone INTEGER primary key is SQLite's row id itself, which applyChanges relies on
            // when it reads a new row's key.
            if (n == objectstore::kPrimaryKeyColumn && equalsIgnoringCase(t, "INTEGER") &&
                sqlite3_column_int(stmt, 5) == 1) {
                primaryKeyOk = true;
            }
            columns.emplace_back(std::move(n), std::move(t));
        }
    }
    if (columns.empty()) {
        // AUTOINCREMENT: keys of deleted rows are never reused, so an old
        // object ID never names a newer object.
        std::string sql = "CREATE TABLE " + table + " (" + quoted(objectstore::kPrimaryKeyColumn) +
                          " INTEGER PRIMARY KEY AUTOINCREMENT";
        for (const auto& a : entity.attributes()) {
            sql += ", " + quoted(a.name) + " " + objectstore::columnType(a.type);
        }
        sql += ")";
        if (!execute(sql, e, code)) return false;
    } else {
        if (!primaryKeyOk) return schemaError(e, "The table of entity " + entity.name() + " has no usable primary key");
        // Walks the model's attributes, not the stored columns: a column the model dropped stays
        // in the table with its data.
        for (const auto& a : entity.attributes()) {
            const std::string* found = nullptr;
            for (const auto& [n, t] : columns) {
                if (equalsIgnoringCase(n, a.name)) found = &t;
            }
            if (!found) {
                // Existing rows hold NULL in the new column, which readRow returns as a default
                // Value.
                if (!execute("ALTER TABLE " + table + " ADD COLUMN " + quoted(a.name) + " " +
                                 objectstore::columnType(a.type),
                             e, code)) {
                    return false;
                }
            } else if (!equalsIgnoringCase(*found, objectstore::columnType(a.type))) {
                return schemaError(e, "The column " + a.name + " of entity " + entity.name() + " is of type " + *found +
                                          ", the model says " + attributeTypeName(a.type));
            }
        }
    }
    return true;
}

// The entity's indexes: the wanted ones by name, then drop our own that the model no longer names.
bool ObjectStore::prepareIndexes(const EntityDescription& entity, ErrorPtr* e) {
    const long code = ObjectStoreError::IncompatibleSchema;
    const std::string table = quoted(entity.name());
    std::vector<std::pair<std::string, std::string>> wanted;  // name, CREATE statement
    for (const auto& a : entity.attributes()) {
        if (!a.indexed) continue;
        auto name = indexName("_idx", entity, {a.name});
        wanted.emplace_back(
            name, "CREATE INDEX IF NOT EXISTS " + quoted(name) + " ON " + table + " (" + quoted(a.name) + ")");
    }
    for (const auto& constraint : entity.uniquenessConstraints()) {
        auto name = indexName("_uq", entity, constraint);
        std::string cols;
        for (const auto& c : constraint) cols += (cols.empty() ? "" : ", ") + quoted(c);
        // SQLite counts NULLs in a unique index as different from each other, so two objects
        // without a value do not clash.
        wanted.emplace_back(name,
                            "CREATE UNIQUE INDEX IF NOT EXISTS " + quoted(name) + " ON " + table + " (" + cols + ")");
    }
    std::vector<std::string> stale;
    {
        // The names are gathered first and dropped after the read is reset, because SQLite refuses
        // to drop an index while a SELECT is running.
        auto* stmt =
            statement("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ? COLLATE NOCASE", e, code);
        if (!stmt) return false;
        StatementUse use(stmt);
        bindValue(stmt, 1, Value(entity.name()));
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            auto* name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
            std::string n = name ? name : "";
            bool isWanted = false;
            for (const auto& w : wanted) isWanted = isWanted || w.first == n;
            if (!isWanted && isOwnIndexName(n)) stale.push_back(n);
        }
    }
    for (const auto& n : stale) {
        if (!execute("DROP INDEX IF EXISTS " + quoted(n), e, code)) return false;
    }
    for (const auto& w : wanted) {
        // IF NOT EXISTS compares names alone, so reopening with an unchanged model builds nothing.
        // A new unique index fails when stored rows already hold duplicates.
        if (!execute(w.second, e, code)) {
            // Kept before setError replaces *e, which must be non-null here; prepareSchema passes
            // the address of its local.
            ErrorPtr underlying = *e;
            setError(e,
                     Error::make(kCocoaErrorDomain, code,
                                 Value(Dictionary{
                                     {kLocalizedDescriptionKey, Value("The stored objects of entity " + entity.name() +
                                                                      " break its uniqueness constraint")},
                                     {kUnderlyingErrorKey, Value(std::static_pointer_cast<Object>(underlying))}})));
            return false;
        }
    }
    return true;
}

// The key comes first, then the attributes in model order. readRow reads by position, so both must
// change together.
std::string ObjectStore::selectList(const EntityDescription& entity) const {
    std::string sql = "SELECT " + quoted(objectstore::kPrimaryKeyColumn);
    for (const auto& a : entity.attributes()) sql += ", " + quoted(a.name);
    sql += " FROM " + quoted(entity.name());
    return sql;
}

void ObjectStore::readRow(sqlite3_stmt* stmt, const EntityDescription& entity, Row* row) const {
    row->primaryKey = sqlite3_column_int64(stmt, 0);
    const auto& attributes = entity.attributes();
    row->columns.assign(attributes.size(), Value());
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        // Column 0 is the key, so attribute 2 is read from column 3.
        int col = static_cast<int>(i) + 1;
        if (sqlite3_column_type(stmt, col) == SQLITE_NULL) continue;
        switch (attributes[i].type) {
            case AttributeType::String:
            case AttributeType::Transformable: {
                auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
                int n = sqlite3_column_bytes(stmt, col);
                row->columns[i] = Value(std::string(text ? text : "", text ? n : 0));
                break;
            }
            case AttributeType::Int64:
            case AttributeType::Bool:
                row->columns[i] = Value(static_cast<std::int64_t>(sqlite3_column_int64(stmt, col)));
                break;
            case AttributeType::Double:
            case AttributeType::Date:
                row->columns[i] = Value(sqlite3_column_double(stmt, col));
                break;
            case AttributeType::Data: {
                auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, col));
                int n = sqlite3_column_bytes(stmt, col);
                // A zero-length blob yields a null pointer, but NULL was ruled out above, so this
                // is stored empty data.
                row->columns[i] = Value(blob ? Bytes(blob, blob + n) : Bytes());
                break;
            }
        }
    }
}

bool ObjectStore::selectRows(const EntityDescription& entity, const objectstore::CompiledFetch& fetch,
                             std::size_t limit, std::size_t offset, std::vector<Row>* rows, ErrorPtr* error) {
    std::string sql = selectList(entity);
    if (!fetch.whereClause().empty()) sql += " WHERE " + fetch.whereClause();
    // Limit and offset are bound like other values, so pages of one query share a cached
    // statement.
    sql += " ORDER BY " + fetch.orderClause() + " LIMIT ? OFFSET ?";
    platform::MutexLock lock(mutex_);
    auto* stmt = statement(sql, error, ObjectStoreError::CoreData);
    if (!stmt) return false;
    StatementUse use(stmt);
    int index = 1;
    for (const auto& p : fetch.parameters()) bindValue(stmt, index++, p);
    // 0 means no limit here, while SQLite takes LIMIT 0 as no rows and a negative one as no limit.
    // A limit of 20 with offset 40 gives the 41st to 60th match.
    sqlite3_bind_int64(stmt, index++, limit == 0 ? -1 : static_cast<sqlite3_int64>(limit));
    sqlite3_bind_int64(stmt, index++, static_cast<sqlite3_int64>(offset));
    rows->clear();
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        rows->emplace_back();
        readRow(stmt, entity, &rows->back());
    }
    // The loop also ends on an error, and rows may then hold the part read so far; use it just
    // when this returns true.
    if (rc != SQLITE_DONE) {
        setError(error, sqliteError(ObjectStoreError::CoreData, "The store could not fetch " + entity.name()));
        return false;
    }
    return true;
}

bool ObjectStore::countRows(const EntityDescription& entity, const objectstore::CompiledFetch& fetch,
                            std::size_t* count, ErrorPtr* error) {
    std::string sql = "SELECT COUNT(*) FROM " + quoted(entity.name());
    if (!fetch.whereClause().empty()) sql += " WHERE " + fetch.whereClause();
    platform::MutexLock lock(mutex_);
    auto* stmt = statement(sql, error, ObjectStoreError::CoreData);
    if (!stmt) return false;
    StatementUse use(stmt);
    int index = 1;
    for (const auto& p : fetch.parameters()) bindValue(stmt, index++, p);
    // An ungrouped COUNT yields one row even when nothing matches, so no row is an error.
    if (sqlite3_step(stmt) != SQLITE_ROW) {
        setError(error, sqliteError(ObjectStoreError::CoreData, "The store could not count " + entity.name()));
        return false;
    }
    *count = static_cast<std::size_t>(sqlite3_column_int64(stmt, 0));
    return true;
}

// Returns true when the lookup worked, whether or not there is a row; found tells which. A missing
// row leaves row untouched, and on an error found is not set.
bool ObjectStore::selectRow(const EntityDescription& entity, std::int64_t primaryKey, Row* row, bool* found,
                            ErrorPtr* error) {
    std::string sql = selectList(entity) + " WHERE " + quoted(objectstore::kPrimaryKeyColumn) + " = ?";
    platform::MutexLock lock(mutex_);
    auto* stmt = statement(sql, error, ObjectStoreError::CoreData);
    if (!stmt) return false;
    StatementUse use(stmt);
    sqlite3_bind_int64(stmt, 1, primaryKey);
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        readRow(stmt, entity, row);
        *found = true;
        return true;
    }
    if (rc == SQLITE_DONE) {
        *found = false;
        return true;
    }
    setError(error, sqliteError(ObjectStoreError::CoreData, "The store could not fetch " + entity.name()));
    return false;
}

// True when both changes give the same SQL text. Values and primary keys are ignored, but column
// order counts: indexes 0, 2 and 2, 0 differ.
bool ObjectStore::sameShape(const Change& a, const Change& b) {
    if (a.entity != b.entity || a.kind != b.kind || a.columns.size() != b.columns.size()) return false;
    for (std::size_t i = 0; i < a.columns.size(); ++i)
        if (a.columns[i].first != b.columns[i].first) return false;
    return true;
}

// The text depends on what sameShape compares and on nothing else, which is what lets a run reuse
// it. Placeholders stand in the order applyChanges binds them: column values, then the key.
std::string ObjectStore::changeStatement(const Change& change) {
    const auto& entity = *change.entity;
    const std::string table = quoted(entity.name());
    switch (change.kind) {
        case Change::Kind::Insert: {
            // An empty column list is not valid in an INSERT, so an object without values takes
            // this form and gets a key with NULL columns.
            if (change.columns.empty()) return "INSERT INTO " + table + " DEFAULT VALUES";
            std::string names, marks;
            for (const auto& [index, value] : change.columns) {
                names += (names.empty() ? "" : ", ") + quoted(entity.attributes()[index].name);
                marks += marks.empty() ? "?" : ", ?";
            }
            return "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")";
        }
        case Change::Kind::Update: {
            std::string sets;
            for (const auto& [index, value] : change.columns)
                sets += (sets.empty() ? "" : ", ") + quoted(entity.attributes()[index].name) + " = ?";
            // Changing columns a and b gives SET a = ?, b = ? with the key as third parameter.
            // Columns not listed keep what others saved. An empty list would be invalid SQL, so
            // applyChanges skips such an update.
            return "UPDATE " + table + " SET " + sets + " WHERE " + quoted(objectstore::kPrimaryKeyColumn) + " = ?";
        }
        case Change::Kind::Delete:
            break;
    }
    return "DELETE FROM " + table + " WHERE " + quoted(objectstore::kPrimaryKeyColumn) + " = ?";
}

// Writes all changes or none. The keys in insertedKeys follow the order of the inserts: for
// insert, update, insert it holds two keys, the second for the third change. After a failure it is
// empty.
bool ObjectStore::applyChanges(const std::vector<Change>& changes, std::vector<std::int64_t>* insertedKeys,
                               ErrorPtr* error) {
    const long code = ObjectStoreError::SaveFailed;
    platform::MutexLock lock(mutex_);
    insertedKeys->clear();
    // Waiting for another writer happens here, up to the busy timeout; a plain BEGIN would defer
    // the lock and could fail at the first write.
    if (!execute("BEGIN IMMEDIATE", error, code)) return false;
    // The argument is built before the body runs, so SQLite's error text is read before the
    // ROLLBACK.
    auto fail = [&](ErrorPtr e) {
        mutex_.assertHeld();  // the lambda runs under the caller's lock
        setError(error, std::move(e));
        execute("ROLLBACK", nullptr, 0);
        insertedKeys->clear();
        return false;
    };
    ErrorPtr e;
    // A save writes runs of changes of one shape (entity, kind, columns): a
    // run shares one statement, whose text is made and looked up once.
    const Change* shape = nullptr;
    sqlite3_stmt* stmt = nullptr;
    for (const auto& change : changes) {
        const auto& entity = *change.entity;
        if (change.kind == Change::Kind::Update && change.columns.empty()) continue;
        if (!shape || !sameShape(*shape, change)) {
            stmt = statement(changeStatement(change), &e, code);
            if (!stmt) return fail(e);
            shape = &change;
        }
        StatementUse use(stmt);
        int index = 1;
        // The changes outlive each use of the statement: their texts are not copied.
        for (const auto& [attribute, value] : change.columns) bindValue(stmt, index++, value, true);
        if (change.kind != Change::Kind::Insert) sqlite3_bind_int64(stmt, index++, change.primaryKey);
        int rc = sqlite3_step(stmt);
        if (rc != SQLITE_DONE) {
            // The low byte is the general code: SQLITE_CONSTRAINT_UNIQUE, 2067, gives 19, which is
            // SQLITE_CONSTRAINT.
            int primary = rc & 0xff;
            if (primary == SQLITE_CONSTRAINT) {
                auto err = sqliteError(ObjectStoreError::ConstraintConflict,
                                       "A save would break a uniqueness constraint of entity " + entity.name());
                return fail(err);
            }
            return fail(sqliteError(code, "The store could not save objects of entity " + entity.name()));
        }
        if (change.kind == Change::Kind::Insert) {
            insertedKeys->push_back(sqlite3_last_insert_rowid(db_));
        } else if (change.kind == Change::Kind::Update && sqlite3_changes(db_) == 0) {
            // No row matched the key. An update that writes equal values still counts its row, so
            // this means the row is gone. A delete of a missing row is accepted, as the outcome is
            // the same.
            return fail(Error::withDescription(
                kCocoaErrorDomain, ObjectStoreError::MergeConflict,
                "An object of entity " + entity.name() + " was changed here but deleted from the store meanwhile"));
        }
    }
    // A failed COMMIT can leave the transaction open, so it is rolled back and the keys are
    // withdrawn.
    if (!execute("COMMIT", &e, code)) return fail(e);
    return true;
}

}  // namespace platform
