// UserDefaults: small settings of the application, kept as one property-list
// dictionary per domain in the application's Library/Preferences folder: the
// standard defaults in "<application identifier>.plist", a named suite in
// "<suite name>.plist".
//
// Values must be property-list objects (string, number, boolean, data, date,
// array, dictionary); anything else is refused and nothing changes. Every
// change is written to the file at once, atomically, so a change survives
// the process; reads come from memory. Registered defaults answer for keys
// that hold no value and are never written. One object serves each domain in
// the process, and it may be used from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

namespace platform {

class UserDefaults {
public:
    // The shared object of the standard domain (made on first use, for the
    // application folders current at that moment).
    static std::shared_ptr<UserDefaults> standardUserDefaults();
    // Drops the shared objects, so that the next use reads the files again
    // (for example after the host moved the application root).
    static void resetStandardUserDefaults();
    // The shared object of a named suite; nullptr with *error set when the
    // name is not a safe file name or is the application identifier itself.
    static std::shared_ptr<UserDefaults> suite(const std::string& name, ErrorPtr* error = nullptr);

    // A defaults object over an explicit file (not shared); used by hosts and
    // tests that keep settings elsewhere.
    explicit UserDefaults(std::filesystem::path file);

    const std::filesystem::path& path() const { return path_; }

    // The value of the key, else its registered default, else nil.
    Value objectForKey(std::string_view key) const;
    // Stores the value (nil removes the key). False, with nothing changed,
    // when the value is not a property-list object; false after a failed write
    // (the value stays in memory and goes to disk with the next write).
    bool setObject(const Value& value, std::string_view key, ErrorPtr* error = nullptr);
    bool removeObjectForKey(std::string_view key, ErrorPtr* error = nullptr);

    // Typed readers in the platform's manner: nullopt / 0 / false when the
    // value is missing or of another kind; numbers and "YES"/"true"/number
    // texts convert to numbers and booleans.
    std::optional<std::string> stringForKey(std::string_view key) const;
    std::optional<Bytes> dataForKey(std::string_view key) const;
    std::optional<Array> arrayForKey(std::string_view key) const;
    std::optional<Dictionary> dictionaryForKey(std::string_view key) const;
    std::int64_t integerForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    bool boolForKey(std::string_view key) const;

    bool setString(const std::string& value, std::string_view key) { return setObject(Value(value), key); }
    bool setInteger(std::int64_t value, std::string_view key) { return setObject(Value::integer(value), key); }
    bool setDouble(double value, std::string_view key) { return setObject(Value::real(value), key); }
    bool setBool(bool value, std::string_view key) { return setObject(Value(value), key); }

    // Defaults that answer for keys without a value (kept in memory only).
    void registerDefaults(const Dictionary& defaults);
    // The stored values merged over the registered defaults.
    Dictionary dictionaryRepresentation() const;

    // Writes any change a failed write left behind; true when the file holds
    // the current values.
    bool synchronize(ErrorPtr* error = nullptr);

    // Where the last load failed (an unreadable file starts the domain empty
    // and keeps the file untouched until the next change).
    ErrorPtr loadError() const;

private:
    bool writeLocked(ErrorPtr* error) CS_REQUIRES(mutex_);

    std::filesystem::path path_;
    mutable platform::Mutex mutex_;
    Dictionary values_ CS_GUARDED_BY(mutex_);
    Dictionary registered_ CS_GUARDED_BY(mutex_);
    bool dirty_ CS_GUARDED_BY(mutex_) = false;
    ErrorPtr loadError_ CS_GUARDED_BY(mutex_);
};

}  // namespace platform

CARDSERVICES_API_END
