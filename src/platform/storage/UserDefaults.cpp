/*
 * Keeps a settings domain as two in-memory dictionaries, stored values and registered fallbacks,
 * and rewrites the whole property-list file when the stored ones change. Reads go through
 * objectForKey, which looks up both under the object's mutex; the typed readers convert the
 * returned value after the lock is released. Changes pass through setObject or removeObjectForKey
 * into writeLocked, which records in dirty_ whether memory is ahead of the file. A separate global
 * mutex guards the table of shared objects.
 */
#include "platform/storage/UserDefaults.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>

#include "platform/core/NumberText.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/PropertyList.h"

namespace platform {

namespace {

constexpr std::size_t kMaxFileBytes = 16u << 20;

// Held while a shared object is built, loading of its file included, so two threads asking for one
// domain at once cannot each create an object.
platform::Mutex gSharedMutex;
std::shared_ptr<UserDefaults> gStandard CS_GUARDED_BY(gSharedMutex);
std::map<std::string, std::shared_ptr<UserDefaults>> gSuites CS_GUARDED_BY(gSharedMutex);

// A scalar of a property-list kind, or a container the binary writer takes.
bool isPropertyListValue(const Value& v) {
    if (!PropertyList::hasPropertyListKinds(v, false, PropertyList::kMaxDepthLimit)) return false;
    const bool container = v.type() == Value::Type::Array || v.type() == Value::Type::Dictionary;
    // Scalars are accepted on their kind alone; only arrays and dictionaries go on to the binary
    // format's check.
    return !container || PropertyList::isValid(v, PropertyList::Format::Binary);
}

// The number a text starts with, in the C locale; hexadecimal, "inf" and
// "nan" are not numbers.
std::optional<double> numberFromText(const std::string& s) {
    auto n = leadingDecimalNumber(s);
    // A number flagged as out of range counts as no number, so the readers below answer 0 or false
    // for it instead of a clamped value.
    if (!n || n->outOfRange) return std::nullopt;
    return n->value;
}

}  // namespace

std::shared_ptr<UserDefaults> UserDefaults::standardUserDefaults() {
    platform::MutexLock lock(gSharedMutex);
    if (!gStandard)
        gStandard = std::make_shared<UserDefaults>(AppFolders::preferences() /
                                                   (AppFolders::applicationIdentifier() + ".plist"));
    return gStandard;
}

void UserDefaults::resetStandardUserDefaults() {
    platform::MutexLock lock(gSharedMutex);
    // A caller that still holds a pointer keeps its old object alive, with values separate from
    // those of the object made next, so the pointer must be fetched again after a reset.
    gStandard.reset();
    gSuites.clear();
}

std::shared_ptr<UserDefaults> UserDefaults::suite(const std::string& name, ErrorPtr* error) {
    // The application identifier is refused because its file belongs to the standard object: a
    // second object over it would hold its own values and overwrite the other's changes.
    if (!AppFolders::isSafeFileName(name) || name == AppFolders::applicationIdentifier() || name[0] == '.') {
        setError(error, Error::withDescription(AppFolders::kErrorDomain, AppFolders::FileWriteInvalidFileName,
                                               "Invalid user-defaults suite name."));
        return nullptr;
    }
    platform::MutexLock lock(gSharedMutex);
    // A new name inserts a null entry, and the reference lets the next line fill it in place.
    auto& entry = gSuites[name];
    if (!entry) entry = std::make_shared<UserDefaults>(AppFolders::preferences() / (name + ".plist"));
    return entry;
}

UserDefaults::UserDefaults(std::filesystem::path file) : path_(std::move(file)) {
    AppFolders::removeStaleTemporaryFiles(path_);
    std::error_code ec;
    // With no file yet, the domain starts empty and loadError_ stays null.
    if (!std::filesystem::exists(path_, ec)) return;
    ErrorPtr error;
    PropertyList::ReadOptions options;
    options.maxBytes = kMaxFileBytes;
    Value v = PropertyList::readFile(path_, options, nullptr, &error);
    if (v.isDictionary()) {
        values_ = v.dictionaryRef();
    } else {
        // Reached by an unreadable file and by one whose root is not a dictionary; the reader's
        // own error is preferred. dirty_ stays false, so synchronize alone does not overwrite that
        // file.
        loadError_ = error ? error
                           : Error::withDescription(PropertyList::kErrorDomain, PropertyList::ReadCorrupt,
                                                    "The user-defaults file does not hold a dictionary.");
    }
}

ErrorPtr UserDefaults::loadError() const {
    platform::MutexLock lock(mutex_);
    // Set only while constructing, so it still reports the failed load after later writes succeed.
    return loadError_;
}

Value UserDefaults::objectForKey(std::string_view key) const {
    platform::MutexLock lock(mutex_);
    // The stored value wins over the registered one. find returns a pointer into the dictionary,
    // so the result is made while the lock is held.
    if (const Value* v = values_.find(key)) return *v;
    if (const Value* v = registered_.find(key)) return *v;
    return Value();
}

// Writes all of values_, not one key, so a successful write also carries the changes that earlier
// failed writes left in memory.
bool UserDefaults::writeLocked(ErrorPtr* error) {
    ErrorPtr e;
    // Settings may lag a power loss (as the platform's do) but never tear:
    // the rename keeps the file whole without waiting for the disk.
    auto bytes = PropertyList::write(Value(values_), PropertyList::Format::Binary, &e);
    // The steps run in order and stop at the first failure, whose error is left in e. Mode 0600
    // gives access to the file's owner only.
    if (!bytes || !AppFolders::createFolder(path_.parent_path(), &e) ||
        !AppFolders::writeFileAtomically(path_, *bytes, 0600, &e, false)) {
        dirty_ = true;
        setError(error, e);
        return false;
    }
    dirty_ = false;
    return true;
}

bool UserDefaults::setObject(const Value& value, std::string_view key, ErrorPtr* error) {
    // Handled before the lock is taken, because removeObjectForKey locks mutex_ itself.
    if (value.isNil()) return removeObjectForKey(key, error);
    if (!isPropertyListValue(value)) {
        setError(error, Error::withDescription(PropertyList::kErrorDomain, PropertyList::WriteInvalid,
                                               "Attempt to store a value that is not a property-list object in user "
                                               "defaults for key " +
                                                   std::string(key) + "."));
        return false;
    }
    platform::MutexLock lock(mutex_);
    values_.set(std::string(key), value);
    return writeLocked(error);
}

bool UserDefaults::removeObjectForKey(std::string_view key, ErrorPtr* error) {
    platform::MutexLock lock(mutex_);
    // Removing an absent key needs no write unless an earlier one failed; then the call retries
    // it. A registered default still answers for a removed key.
    if (!values_.remove(key) && !dirty_) return true;
    return writeLocked(error);
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
    Value v = objectForKey(key);
    if (v.isString()) return v.stringRef();
    // Booleans are left out, so a stored true gives nullopt, not "1".
    if (v.isNumber() && !v.isBool()) {
        if (auto i = v.asInt64()) return std::to_string(*i);
        if (auto u = v.asUInt64()) return std::to_string(*u);
        return v.description();
    }
    return std::nullopt;
}

std::optional<Bytes> UserDefaults::dataForKey(std::string_view key) const {
    Value v = objectForKey(key);
    // No conversion here, nor in the array and dictionary readers. A stored value of another kind
    // gives nullopt even if a registered default has the right kind, since the lookup stops at the
    // stored one.
    if (v.isData()) return v.dataRef();
    return std::nullopt;
}

std::optional<Array> UserDefaults::arrayForKey(std::string_view key) const {
    Value v = objectForKey(key);
    if (v.isArray()) return v.arrayRef();
    return std::nullopt;
}

std::optional<Dictionary> UserDefaults::dictionaryForKey(std::string_view key) const {
    Value v = objectForKey(key);
    if (v.isDictionary()) return v.dictionaryRef();
    return std::nullopt;
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
    Value v = objectForKey(key);
    if (v.isDouble()) {
        double d = v.doubleValue();
        // Casting a double outside the int64 range is undefined, so NaN, infinities and anything
        // at or beyond 2^63 in size read as 0. The cast drops the fraction: 2.9 gives 2 and -2.9
        // gives -2.
        if (!std::isfinite(d) || d <= -9223372036854775808.0 || d >= 9223372036854775808.0) return 0;
        return static_cast<std::int64_t>(d);
    }
    if (v.isNumber()) return v.int64Value();
    if (v.isString()) {
        auto d = numberFromText(v.stringRef());
        if (!d || !std::isfinite(*d) || *d <= -9223372036854775808.0 || *d >= 9223372036854775808.0) return 0;
        return static_cast<std::int64_t>(*d);
    }
    return 0;
}

double UserDefaults::doubleForKey(std::string_view key) const {
    Value v = objectForKey(key);
    if (v.isNumber()) return v.doubleValue();
    if (v.isString()) return numberFromText(v.stringRef()).value_or(0);
    return 0;
}

bool UserDefaults::boolForKey(std::string_view key) const {
    Value v = objectForKey(key);
    // Any nonzero number is true, so 0.5 is true here although integerForKey reads it as 0.
    if (v.isNumber()) return v.doubleValue() != 0;
    if (v.isString()) {
        const std::string& s = v.stringRef();
        if (s == "YES" || s == "yes" || s == "Y" || s == "y" || s == "true" || s == "TRUE" || s == "True") return true;
        // Other texts count by their leading number: "2" is true, "0" and "NO" are false.
        return numberFromText(s).value_or(0) != 0;
    }
    return false;
}

void UserDefaults::registerDefaults(const Dictionary& defaults) {
    platform::MutexLock lock(mutex_);
    // Merges into earlier registrations: a repeated key takes the new default, and the other keys
    // stay.
    for (const auto& [k, v] : defaults) registered_.set(k, v);
}

Dictionary UserDefaults::dictionaryRepresentation() const {
    platform::MutexLock lock(mutex_);
    Dictionary out = registered_;
    // Same precedence as objectForKey: registered {a: 1, b: 2} with stored {b: 3} gives {a: 1, b:
    // 3}.
    for (const auto& [k, v] : values_) out.set(k, v);
    return out;
}

bool UserDefaults::synchronize(ErrorPtr* error) {
    platform::MutexLock lock(mutex_);
    if (!dirty_) return true;
    return writeLocked(error);
}

}  // namespace platform
