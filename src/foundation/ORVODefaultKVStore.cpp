/*
 * Holds key-value pairs in memory and writes them to a property-list file when asked. Construction
 * runs in a fixed order: check the name, make the folder, set the path, then load or start empty.
 * Its outcome lives in storePath_ and storeData_, which the later methods test instead of a
 * separate status flag: without a dictionary, changes and saving are refused. Changes reach the
 * disk only through save().
 */
#include "foundation/ORVODefaultKVStore.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "foundation/detail/ErrorSummary.h"
#include "platform/core/Format.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/KeyedArchiver.h"
#include "platform/storage/PropertyList.h"

using orvo::detail::errorSummary;
using platform::AppFolders;
using platform::Dictionary;
using platform::ErrorPtr;
using platform::PropertyList;
using platform::Value;

const char* const KVStoreDirectoryName = "ORVOKVStore";

namespace {

// The message is passed as an argument and not as the format, so a "%" inside a path or error text
// is printed as it is.
void syslogWriter(const std::string& message) { syslog(LOG_ERR, "%s", message.c_str()); }

std::atomic<wdx::detail::SystemLogWriter> gSystemLogWriter{&syslogWriter};

template <class... Args>
void systemLog(std::string_view format, const Args&... args) {
    // The writer is loaded once, so the pointer that is tested is also the one called if another
    // thread swaps it.
    if (auto writer = gSystemLogWriter.load(std::memory_order_acquire)) writer(platform::format(format, args...));
}

// A store name becomes one file name: no path separators, no way up.
bool isAcceptableStoreName(const std::string& name) {
    // ".." is refused anywhere in the name, so "a..b" fails as well as "..".
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) return false;
    // The suffix is added before the check, so the name examined is the one the file will have.
    return AppFolders::isSafeFileName(name + ".plist");
}

ErrorPtr errnoError(long code, const std::string& path, const char* what, int errnum) {
    return AppFolders::fileError(code, path, what, errnum);
}

}  // namespace

namespace orvo::detail {
wdx::detail::SystemLogWriter setKVStoreSystemLogWriter(wdx::detail::SystemLogWriter writer) {
    return gSystemLogWriter.exchange(writer ? writer : &syslogWriter);
}
}  // namespace orvo::detail

ORVODefaultKVStore::ORVODefaultKVStore(std::string storeName) : storeName_(std::move(storeName)) {
    if (!isAcceptableStoreName(storeName_)) {
        WDXLogError("Refusing store name %@: it must be a plain file name", storeName_);
        // Returning here leaves the path unset and the content nil, which makes setValue(),
        // removeKey() and save() do nothing to any file.
        return;
    }
    createStore();
}

void ORVODefaultKVStore::createStore() {
    const std::filesystem::path folder = AppFolders::library() / KVStoreDirectoryName;
    ErrorPtr error;
    // The Library folder of a fresh application root may not exist yet, so
    // missing parents are made too.
    if (!AppFolders::createFolder(folder, &error)) {
        systemLog("Error while creating store directory at path %@: %@", folder.string(), error);
        return;
    }
    // The path is set only once the folder exists, and is built from the name held at this moment.
    // A later setStoreName() changes the name in log lines but not the file in use.
    storePath_ = (folder / (storeName_ + ".plist")).string();
    AppFolders::removeStaleTemporaryFiles(*storePath_);
    // This must follow the assignment of storePath_, which it dereferences without a test.
    checkIfStoreExists();
}

void ORVODefaultKVStore::checkIfStoreExists() {
    struct stat st {};
    // Only ENOENT means a new store. Any other failure goes on to the read, so a file that can't
    // be examined isn't mistaken for a missing one. lstat() doesn't follow links, so a link with a
    // missing target also counts as existing.
    if (::lstat(storePath_->c_str(), &st) != 0 && errno == ENOENT) {
        WDXLogInfo("Store doesn't exist at path %@", *storePath_);
        storeData_ = Value(Dictionary{});
        return;
    }
    ErrorPtr error;
    Value content = PropertyList::readFile(*storePath_, {}, nullptr, &error);
    if (content.isDictionary()) {
        storeData_ = std::move(content);
        return;
    }
    // A file can parse well and still hold, say, an array at its root. The read then reports no
    // error, so one is made here for the log line.
    if (!error) {
        error = platform::Error::withDescription(
            PropertyList::kErrorDomain, PropertyList::ReadCorrupt,
            std::string("the property list holds a ") + content.typeName() + ", not a dictionary");
    }
    moveAsideUnreadableStore(error);
}

void ORVODefaultKVStore::moveAsideUnreadableStore(const ErrorPtr& readError) {
    // An earlier unreadable copy is kept: the next one gets a name of its own.
    ErrorPtr moveError;
    const auto moved = AppFolders::moveAside(*storePath_, ".corrupt", &moveError);
    if (!moved) {
        WDXLogError("Store at path %@ is unreadable (%@) and could not be moved aside (%@); the store keeps nothing",
                    *storePath_, errorSummary(readError), errorSummary(moveError));
        // With the path gone, neither save() nor deleteStore() can touch the file that stayed in
        // place. The content is still nil at this point, so changes are refused too.
        storePath_.reset();
        return;
    }
    WDXLogError("Store at path %@ is unreadable (%@); moved it to %@ and starting empty", *storePath_,
                errorSummary(readError), moved->string());
    storeData_ = Value(Dictionary{});
}

bool ORVODefaultKVStore::setValue(const Value& value, const std::string& key) {
    if (!storeData_.isDictionary()) return false;
    // Checking a dictionary with just this entry tests key and value together without walking the
    // whole content. It also keeps an unsuitable value out of the dictionary that save() writes in
    // one piece.
    Dictionary entry;
    entry.set(key, value);
    if (!PropertyList::isValid(Value(entry), PropertyList::Format::XML)) {
        WDXLogError("Refusing to store a value of type %s under key %@ in store %@: not a property-list object",
                    value.typeName(), key, storeName_);
        return false;
    }
    Dictionary data = storeData_.dictionaryRef();
    data.set(key, value);
    storeData_ = Value(std::move(data));
    return true;
}

Value ORVODefaultKVStore::getValueForKey(const std::string& key) const { return storeData_[key]; }

bool ORVODefaultKVStore::setCodingCompliantData(const Value& object, const std::string& key) {
    ErrorPtr error;
    auto archive = platform::KeyedArchiver::archivedData(object, &error);
    if (!archive) {
        WDXLogError("Could not archive the object for key %@ in store %@: %@", key, storeName_, errorSummary(error));
        return false;
    }
    // The archive is kept as plain data under the key, so getValueForKey() returns its bytes and
    // codingCompliantDataForKey() is needed to get the object back.
    return setValue(Value(std::move(*archive)), key);
}

Value ORVODefaultKVStore::codingCompliantDataForKey(const std::string& key, const platform::KeyedClassList& classes) {
    const Value stored = getValueForKey(key);
    // A missing key is an ordinary result and returns before the error logging below.
    if (stored.isNil()) return Value::null();
    ErrorPtr error;
    Value object;
    if (const auto* bytes = stored.asData()) {
        object = platform::KeyedUnarchiver::unarchivedObjectOfClasses(classes, *bytes, &error);
    } else {
        // A value stored through setValue(), such as text, is not an archive. The object stays nil
        // and this error supplies the reason for the log line.
        error = platform::Error::withDescription(platform::KeyedArchiver::kErrorDomain,
                                                 platform::KeyedArchiver::CoderReadCorrupt,
                                                 std::string("the value is a ") + stored.typeName() + ", not data");
    }
    if (object.isNil())
        WDXLogError("Could not unarchive the value for key %@ in store %@: %@", key, storeName_, errorSummary(error));
    return object;
}

void ORVODefaultKVStore::removeKey(const std::string& key) {
    if (!storeData_.isDictionary()) return;
    Dictionary data = storeData_.dictionaryRef();
    data.remove(key);
    storeData_ = Value(std::move(data));
}

bool ORVODefaultKVStore::save() {
    ErrorPtr error;
    // The conditions run from left to right, so the path is dereferenced only when set, and
    // nothing is written unless the content is a dictionary.
    if (!storePath_ || !storeData_.isDictionary() ||
        !PropertyList::writeFile(*storePath_, storeData_, PropertyList::Format::XML, &error)) {
        systemLog("Error in saving store %@", storeName_);
        return false;
    }
    return true;
}

// Removes the file only. The content and path stay in memory, so a later save() writes the file
// again. A file that is already missing counts as a failure and returns false.
bool ORVODefaultKVStore::deleteStore() {
    ErrorPtr error;
    if (!storePath_) {
        error = errnoError(AppFolders::FileNoSuchFile, "", "The store has no path", 0);
    } else if (::unlink(storePath_->c_str()) != 0) {
        // errno is copied at once, because later calls may change it.
        const int e = errno;
        // ENOTDIR means that a parent in the path is not a folder, so the file can't exist; it is
        // reported like ENOENT.
        error = errnoError(e == ENOENT || e == ENOTDIR               ? AppFolders::FileNoSuchFile
                           : e == EACCES || e == EPERM || e == EROFS ? AppFolders::FileWriteNoPermission
                                                                     : AppFolders::FileWriteUnknown,
                           *storePath_, "Cannot remove", e);
    }
    if (error) {
        WDXLogError("Could not delete store at path %@ because of error %@", storePath_ ? Value(*storePath_) : Value(),
                    error);
        return false;
    }
    return true;
}
